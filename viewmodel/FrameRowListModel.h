#pragma once
// An observable list of frame rows for the layout: the shown rows, the frames of the upload
// surface. Roles are the rows' bound members by their property names, plus "row" for the row
// itself; a row's change notifications become dataChanged for exactly the roles that changed.
#include <QAbstractListModel>
#include <QHash>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "viewmodel/FrameRow.h"

namespace qm {

class FrameRowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Row lists are made by the view models.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    static constexpr int RowRole = Qt::UserRole + 1 + FrameRow::CellCount;
    static constexpr int RoleOf(FrameRow::Cell cell) { return Qt::UserRole + 1 + cell; }

    explicit FrameRowListModel(QObject* parent = nullptr);
    ~FrameRowListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        for (int cell = 0; cell < FrameRow::CellCount; ++cell)
            names.insert(RoleOf(static_cast<FrameRow::Cell>(cell)), FrameRow::CellName(static_cast<FrameRow::Cell>(cell)));
        names.insert(RowRole, "row");
        return names;
    }

    int count() const { return static_cast<int>(rows_.size()); }
    const std::vector<FrameRowPtr>& Rows() const { return rows_; }
    const FrameRowPtr& At(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
    Q_INVOKABLE qm::FrameRow* get(int index) const;
    // -1 when the row is not in the list.
    int IndexOf(const FrameRow* row) const;
    Q_INVOKABLE int indexOf(qm::FrameRow* row) const { return IndexOf(row); }

    void Insert(int index, FrameRowPtr row);
    void Append(FrameRowPtr row) { Insert(count(), std::move(row)); }
    void RemoveAt(int index);
    // Removes the row when present; true when it was.
    bool Remove(const FrameRow* row);
    // Replaces the whole contents at once. The same rows in another order (a re-sort) are a
    // layout change rather than a reset: views keep their place and rebuild only what they show.
    void Reset(std::vector<FrameRowPtr> rows);
    void Clear() { Reset({}); }

signals:
    void countChanged();

private:
    void Reorder(std::vector<FrameRowPtr> rows);
    void Watch(const FrameRow* row);
    void Unwatch(const FrameRow* row);
    void OnCellsChanged(const FrameRow* row, const QList<int>& cells);

    std::vector<FrameRowPtr> rows_;
    // Row positions, rebuilt on the first look-up after the list changed shape.
    mutable QHash<const FrameRow*, int> positions_;
    mutable bool positionsValid_ = true;
};

}  // namespace qm
