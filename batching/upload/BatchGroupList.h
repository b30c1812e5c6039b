#pragma once
// The upload grid's rows as a list model: one role, the row object itself.
#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "batching/upload/BatchGroupRow.h"

namespace qm {

class BatchGroupList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the upload view model.")
    Q_PROPERTY(int count READ Count NOTIFY countChanged)

public:
    enum Role { RowRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : Count();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != RowRole || !index.isValid() || index.row() >= Count()) return {};
        return QVariant::fromValue<QObject*>(rows_[static_cast<std::size_t>(index.row())]);
    }
    QHash<int, QByteArray> roleNames() const override { return {{RowRole, "row"}}; }

    int Count() const { return static_cast<int>(rows_.size()); }
    const std::vector<BatchGroupRow*>& Rows() const { return rows_; }
    Q_INVOKABLE QObject* at(int index) const { return index >= 0 && index < Count() ? rows_[static_cast<std::size_t>(index)] : nullptr; }
    int IndexOf(const BatchGroupRow* row) const {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i] == row) return static_cast<int>(i);
        return -1;
    }

    // The list does not own the rows: the view model parents them and deletes replaced ones later.
    void Reset(std::vector<BatchGroupRow*> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        emit countChanged();
    }

signals:
    void countChanged();

private:
    std::vector<BatchGroupRow*> rows_;
};

}  // namespace qm
