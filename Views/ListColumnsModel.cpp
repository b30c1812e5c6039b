/*
 * Forwards reads and change signals between a flat source model and a table that repeats column 0
 * of that source across each row. No rows are stored here: counts, data and role names are asked
 * of the source at call time. The source's paired before/after signals are therefore turned into
 * the matching begin/end calls, so views learn of a change in step with it. A new source or column
 * count is announced as a full reset.
 */
#include "Views/ListColumnsModel.h"

namespace qm {

void ListColumnsModel::setSource(QAbstractItemModel* v) {
    if (source_ == v) return;
    beginResetModel();
    // The old source's connections go first, or its later changes would still be announced as
    // changes of this table.
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    source_ = v;
    if (v) {
        connections_ << connect(v, &QAbstractItemModel::rowsAboutToBeInserted, this,
                                [this](const QModelIndex&, int first, int last) { beginInsertRows({}, first, last); })
                     << connect(v, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); })
                     << connect(v, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                [this](const QModelIndex&, int first, int last) { beginRemoveRows({}, first, last); })
                     << connect(v, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); })
                     << connect(v, &QAbstractItemModel::rowsAboutToBeMoved, this,
                                [this](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                                    beginMoveRows({}, first, last, {}, to);
                                })
                     << connect(v, &QAbstractItemModel::rowsMoved, this, [this] { endMoveRows(); })
                     << connect(v, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); })
                     << connect(v, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); })
                     << connect(v, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { BeginLayout(); })
                     << connect(v, &QAbstractItemModel::layoutChanged, this, [this] { EndLayout(); })
                     << connect(v, &QAbstractItemModel::dataChanged, this,
                                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                                    // A source change touches every column: with 4 columns, source
                                    // rows 3 to 5 become cells (3,0) to (5,3).
                                    emit dataChanged(index(from.row(), 0), index(to.row(), columns_ - 1), roles);
                                })
                     << connect(v, &QObject::destroyed, this, [this] { setSource(nullptr); });
    }
    endResetModel();
    emit sourceChanged();
}

// The signal goes out before the snapshot, because listeners may create persistent indexes in
// response and those must be remapped too.
void ListColumnsModel::BeginLayout() {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    layoutFrom_ = persistentIndexList();
    layoutRows_.clear();
    layoutRows_.reserve(layoutFrom_.size());
    // The source updates these persistent indexes itself while it reorders, which is how EndLayout
    // learns the new rows.
    for (const QModelIndex& cell : layoutFrom_) layoutRows_ << QPersistentModelIndex(source_->index(cell.row(), 0));
}

// Only the row is remapped: if source row 2 moves to row 0, cell (2,1) becomes (0,1). A cell whose
// source row is gone becomes invalid. The remap must precede layoutChanged, when views read their
// indexes again.
void ListColumnsModel::EndLayout() {
    QModelIndexList to;
    to.reserve(layoutFrom_.size());
    for (qsizetype i = 0; i < layoutFrom_.size(); ++i)
        to << (layoutRows_[i].isValid() ? index(layoutRows_[i].row(), layoutFrom_[i].column()) : QModelIndex());
    if (!layoutFrom_.isEmpty()) changePersistentIndexList(layoutFrom_, to);
    layoutFrom_.clear();
    layoutRows_.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ListColumnsModel::setColumns(int v) {
    // Clamping comes before the comparison, so 0 on a one-column table causes no reset.
    if (v < 1) v = 1;
    if (columns_ == v) return;
    beginResetModel();
    columns_ = v;
    endResetModel();
    emit columnsChanged();
}

int ListColumnsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children.
    return parent.isValid() || !source_ ? 0 : source_->rowCount();
}

int ListColumnsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant ListColumnsModel::data(const QModelIndex& index, int role) const {
    if (!source_ || !index.isValid()) return {};
    return source_->data(source_->index(index.row(), 0), role);
}

QHash<int, QByteArray> ListColumnsModel::roleNames() const {
    return source_ ? source_->roleNames() : QAbstractTableModel::roleNames();
}

}  // namespace qm
