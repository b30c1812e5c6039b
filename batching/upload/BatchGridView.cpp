/*
 * Sorts the shown rows on request and maps shown positions back to source rows. A header click
 * stores the key and direction, then sort calls lessThan, which reads the key.
 */
#include "batching/upload/BatchGridView.h"

namespace qm {

BatchGridView::BatchGridView(BatchGroupList* rows, QObject* parent) : QSortFilterProxyModel(parent), rows_(rows) {
    setSourceModel(rows);
    // With dynamic sorting on, sort would return early for an unchanged column and order, and a
    // new key would not take effect, since the column is always 0.
    setDynamicSortFilter(false);
}

void BatchGridView::headerClicked(int key) {
    if (key <= None || key > Gear) return;
    // Must run before key_ is overwritten, or every click would look like a repeat.
    descending_ = key == key_ ? !descending_ : false;
    key_ = key;
    sort(0, descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
    emit sortChanged();
}

QObject* BatchGridView::rowAt(int index) const {
    const int source = SourceIndex(index);
    return source >= 0 ? rows_->at(source) : nullptr;
}

int BatchGridView::SourceIndex(int shownIndex) const {
    if (shownIndex < 0 || shownIndex >= rowCount()) return -1;
    return mapToSource(index(shownIndex, 0)).row();
}

bool BatchGridView::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const auto* a = qobject_cast<const BatchGroupRow*>(rows_->at(left.row()));
    const auto* b = qobject_cast<const BatchGroupRow*>(rows_->at(right.row()));
    // Rows of another type fall back to source order.
    if (!a || !b) return left.row() < right.row();
    int c = 0;
    switch (key_) {
    case Target: c = a->TargetLabel().compare(b->TargetLabel(), Qt::CaseInsensitive); break;
    case Frames: c = a->FrameCount() - b->FrameCount(); break;
    case Rejected: c = a->RejectedCount() - b->RejectedCount(); break;
    case Gear: c = a->GearLabel().compare(b->GearLabel(), Qt::CaseInsensitive); break;
    default: break;
    }
    // Equal keys keep the rows' own order.
    return c != 0 ? c < 0 : left.row() < right.row();
}

}  // namespace qm
