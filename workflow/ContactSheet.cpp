/*
 * Presents the sheet's lines to views as a flat model with a single role, and folds repeated
 * requests for an action into one posted run. The model changes by clearing or appending, each
 * with its own notification. The scheduler raises a flag with the first request and lowers it when
 * the event arrives.
 */
#include "workflow/ContactSheet.h"

#include <QCoreApplication>

namespace qm {

namespace {
const QEvent::Type kSheetEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

int SheetRowListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant SheetRowListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count() || role != FramesRole) return {};
    QList<QObject*> frames;
    for (const FrameRowPtr& row : lines_[static_cast<std::size_t>(index.row())].Frames()) frames << row.get();
    return QVariant::fromValue(frames);
}

void SheetRowListModel::Clear() {
    beginResetModel();
    lines_.clear();
    endResetModel();
    emit countChanged();
}

void SheetRowListModel::Append(SheetRow line) {
    const int at = count();
    beginInsertRows(QModelIndex(), at, at);
    lines_.push_back(std::move(line));
    endInsertRows();
    emit countChanged();
}

void SheetScheduler::Post() {
    if (pending_) return;
    pending_ = true;
    QCoreApplication::postEvent(this, new QEvent(kSheetEvent), Qt::LowEventPriority);
}

bool SheetScheduler::event(QEvent* event) {
    if (event->type() != kSheetEvent) return QObject::event(event);
    // Lowered before the action runs, so a request made from inside it posts another run instead
    // of being swallowed.
    pending_ = false;
    if (action_) action_();
    return true;
}

}  // namespace qm
