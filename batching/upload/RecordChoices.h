#pragma once
// A list of the account's records as the layout's choice boxes show them: display text and id.
// One list per kind, shared by every row of the upload grid and by the bulk bar.
#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <vector>

namespace qm {

class RecordChoices : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the upload view model.")
    Q_PROPERTY(int count READ Count NOTIFY countChanged)

public:
    enum Role { TextRole = Qt::UserRole + 1, RecordIdRole };
    struct Choice {
        std::int64_t Id = 0;
        QString Text;
        bool operator==(const Choice&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return {{TextRole, "label"}, {RecordIdRole, "recordId"}}; }

    int Count() const { return static_cast<int>(choices_.size()); }
    const std::vector<Choice>& Choices() const { return choices_; }
    // Replaces the list; a list equal to the current one changes nothing.
    void Set(std::vector<Choice> choices);
    // Index of the record with `id`, -1 when absent.
    Q_INVOKABLE int indexOfId(qint64 id) const;
    Q_INVOKABLE QString textAt(int index) const;

signals:
    void countChanged();

private:
    std::vector<Choice> choices_;
};

}  // namespace qm
