/*
 * Holds id and name pairs for QML as a flat list that Reset swaps as a whole.
 */
#include "sync/AccountListModel.h"

namespace qm {

int AccountListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant AccountListModel::data(const QModelIndex& index, int role) const {
    // A row outside the list gives an empty QVariant, so items_ is not indexed out of range.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Item& item = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case ItemIdRole: return QVariant::fromValue<qint64>(item.first);
    case NameRole:
    case Qt::DisplayRole: return item.second;
    default: return {};
    }
}

void AccountListModel::Reset(std::vector<Item> items) {
    // Compared before the move empties `items`; countChanged then follows endResetModel, when
    // rowCount gives the new number.
    const bool countChanges = items.size() != items_.size();
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    if (countChanges) emit countChanged();
}

}  // namespace qm
