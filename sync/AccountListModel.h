#pragma once
// One of the account's lists (locations, equipment or projects) as the layout repeats it: each
// row's service id and the name it is shown by.
#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <utility>
#include <vector>

namespace qm {

class AccountListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the sign-in panel.")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { ItemIdRole = Qt::UserRole + 1, NameRole };
    using Item = std::pair<std::int64_t, QString>;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override {
        return {{ItemIdRole, "itemId"}, {NameRole, "name"}, {Qt::DisplayRole, "display"}};
    }

    void Reset(std::vector<Item> items);
    const std::vector<Item>& Items() const { return items_; }

signals:
    void countChanged();

private:
    std::vector<Item> items_;
};

}  // namespace qm
