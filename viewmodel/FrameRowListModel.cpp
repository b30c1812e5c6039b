/*
 * Keeps an ordered list of shared frame rows and turns changes to the list, and to the rows
 * themselves, into the notifications that views rely on. A listed row's cellsChanged signal is
 * connected to a handler that finds the row's position and emits dataChanged for the matching
 * roles. Positions come from a hash that a structural change marks stale and the next look-up
 * rebuilds, so a run of edits costs one rebuild. Reset chooses between a layout change, for the
 * same rows in a new order, and a full model reset.
 */
#include "viewmodel/FrameRowListModel.h"

#include <QMetaProperty>
#include <algorithm>
#include <array>
#include <unordered_set>

namespace qm {

namespace {

// The row's meta-property of every cell, looked up once.
const std::array<QMetaProperty, FrameRow::CellCount>& CellProperties() {
    static const std::array<QMetaProperty, FrameRow::CellCount> properties = [] {
        std::array<QMetaProperty, FrameRow::CellCount> p;
        const QMetaObject& meta = FrameRow::staticMetaObject;
        for (int cell = 0; cell < FrameRow::CellCount; ++cell)
            p[static_cast<std::size_t>(cell)] = meta.property(meta.indexOfProperty(FrameRow::CellName(static_cast<FrameRow::Cell>(cell))));
        return p;
    }();
    return properties;
}

}  // namespace

FrameRowListModel::FrameRowListModel(QObject* parent) : QAbstractListModel(parent) {}

FrameRowListModel::~FrameRowListModel() {
    // Rows are shared and may outlive the list. QObject's own clean-up would disconnect them only
    // after rows_ and positions_ were destroyed.
    for (const auto& row : rows_) Unwatch(row.get());
}

int FrameRowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant FrameRowListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    FrameRow* row = rows_[static_cast<std::size_t>(index.row())].get();
    if (role == RowRole) return QVariant::fromValue(static_cast<QObject*>(row));
    // Cell roles start at UserRole + 1 in cell order. DisplayRole, for example, is 0 and UserRole
    // 256, so it gives -257 and an empty value.
    const int cell = role - (Qt::UserRole + 1);
    if (cell < 0 || cell >= FrameRow::CellCount) return {};
    return CellProperties()[static_cast<std::size_t>(cell)].read(row);
}

FrameRow* FrameRowListModel::get(int index) const {
    return index >= 0 && index < count() ? rows_[static_cast<std::size_t>(index)].get() : nullptr;
}

int FrameRowListModel::IndexOf(const FrameRow* row) const {
    if (!positionsValid_) {
        positions_.clear();
        positions_.reserve(count());
        // A row listed twice would map to its last position, since insert overwrites.
        for (int i = 0; i < count(); ++i) positions_.insert(rows_[static_cast<std::size_t>(i)].get(), i);
        positionsValid_ = true;
    }
    return positions_.value(row, -1);
}

void FrameRowListModel::Insert(int index, FrameRowPtr row) {
    if (!row) return;
    // Out-of-range positions are pulled in rather than refused: with 3 rows, -1 becomes 0 and 99
    // becomes 3, an append.
    index = std::clamp(index, 0, count());
    beginInsertRows(QModelIndex(), index, index);
    Watch(row.get());
    rows_.insert(rows_.begin() + index, std::move(row));
    // Marked stale before endInsertRows, because a view may call back into IndexOf from that
    // signal.
    positionsValid_ = false;
    endInsertRows();
    emit countChanged();
}

void FrameRowListModel::RemoveAt(int index) {
    if (index < 0 || index >= count()) return;
    beginRemoveRows(QModelIndex(), index, index);
    // Kept alive until the views have let go of it.
    const FrameRowPtr removed = rows_[static_cast<std::size_t>(index)];
    Unwatch(removed.get());
    rows_.erase(rows_.begin() + index);
    positionsValid_ = false;
    endRemoveRows();
    emit countChanged();
}

bool FrameRowListModel::Remove(const FrameRow* row) {
    const int index = IndexOf(row);
    if (index < 0) return false;
    RemoveAt(index);
    return true;
}

void FrameRowListModel::Reset(std::vector<FrameRowPtr> rows) {
    const int before = count();
    const auto samePlace = [](const FrameRowPtr& a, const FrameRowPtr& b) { return a.get() == b.get(); };
    // An identical list does not count as a reorder and goes through the full reset, as does an
    // empty one.
    if (!rows.empty() && rows.size() == rows_.size() && !std::equal(rows.begin(), rows.end(), rows_.begin(), samePlace)) {
        std::unordered_set<const FrameRow*> now;
        now.reserve(rows.size());
        for (const auto& row : rows)
            if (row) now.insert(row.get());
        // Equal set and list sizes rule out nulls and duplicates in the new list. From [A, B, C],
        // the list [C, A, B] is a reorder; [A, A, B] has a set of 2 and resets.
        const bool sameRows = now.size() == rows.size() &&
                              std::all_of(rows_.begin(), rows_.end(), [&](const FrameRowPtr& row) { return now.count(row.get()) > 0; });
        if (sameRows) return Reorder(std::move(rows));
    }
    beginResetModel();
    // Holds the departing rows until the function returns, so pointers that views still have stay
    // valid through endResetModel.
    const std::vector<FrameRowPtr> old = std::move(rows_);
    // Rows that stay keep their connection: the same 10,000 rows in a new order would otherwise
    // cost as many disconnects and connects.
    std::unordered_set<const FrameRow*> staying;
    staying.reserve(rows.size());
    for (const auto& row : rows)
        if (row) staying.insert(row.get());
    std::unordered_set<const FrameRow*> watched;
    watched.reserve(old.size());
    for (const auto& row : old) {
        if (staying.count(row.get())) watched.insert(row.get());
        else Unwatch(row.get());
    }
    rows_.clear();
    rows_.reserve(rows.size());
    for (auto& row : rows) {
        if (!row) continue;
        // The insert succeeds only for a row not yet connected. Going from [A, B] to [B, C], A is
        // disconnected, B is left alone and C is connected.
        if (watched.insert(row.get()).second) Watch(row.get());
        rows_.push_back(std::move(row));
    }
    positionsValid_ = false;
    endResetModel();
    if (count() != before) emit countChanged();
}

void FrameRowListModel::Reorder(std::vector<FrameRowPtr> rows) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    std::vector<const FrameRow*> held;
    held.reserve(static_cast<std::size_t>(from.size()));
    // Read before rows_ is replaced, since the persistent indexes still carry old row numbers.
    for (const QModelIndex& index : from) held.push_back(rows_[static_cast<std::size_t>(index.row())].get());
    rows_ = std::move(rows);
    positionsValid_ = false;
    if (!from.isEmpty()) {
        QModelIndexList to;
        to.reserve(from.size());
        // With [A, B, C] becoming [C, A, B], an index that was at row 0 held A and moves to row 1.
        for (std::size_t i = 0; i < held.size(); ++i) to << index(IndexOf(held[i]), from[static_cast<qsizetype>(i)].column());
        changePersistentIndexList(from, to);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FrameRowListModel::Watch(const FrameRow* row) {
    // The raw pointer keeps the connection from owning the row; naming this as context ends it
    // with either object.
    connect(row, &FrameRow::cellsChanged, this, [this, row](const QList<int>& cells) { OnCellsChanged(row, cells); });
}

void FrameRowListModel::Unwatch(const FrameRow* row) { disconnect(row, &FrameRow::cellsChanged, this, nullptr); }

void FrameRowListModel::OnCellsChanged(const FrameRow* row, const QList<int>& cells) {
    const int index = IndexOf(row);
    if (index < 0) return;
    QList<int> roles;
    roles.reserve(cells.size());
    // An empty cell list gives an empty role list, which Qt takes to mean that every role changed.
    for (int cell : cells) roles << Qt::UserRole + 1 + cell;
    const QModelIndex at = this->index(index);
    emit dataChanged(at, at, roles);
}

}  // namespace qm
