/*
 * Flattens the tree into a vector of rows that the model's queries read directly. Changes to the
 * source list or to a watched node's expanded state rebuild the whole vector inside a model reset,
 * instead of patching single rows. The rows hold plain node pointers, so they must be dropped
 * before the nodes are deleted.
 */
#include "Views/RailTreeModel.h"

namespace qm {

int RailTreeModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant RailTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Line& line = shown_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case NodeRole: return QVariant::fromValue<QObject*>(line.Node);
        case DepthRole: return line.Depth;
        case LabelRole: return line.Node->Label();
        case IsFolderRole: return line.Node->IsFolder();
        case HasChildrenRole: return !line.Node->Children().empty();
        default: return {};
    }
}

void RailTreeModel::setSource(RailNodeListModel* source) {
    if (source_ == source) return;
    if (source_) disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source) {
        // The view model replaces the rail as a whole, and the old nodes go during its reset:
        // our lines let go of them first.
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, &RailTreeModel::Clear);
        connect(source, &QAbstractItemModel::modelReset, this, &RailTreeModel::Rebuild);
        connect(source, &QAbstractItemModel::rowsInserted, this, &RailTreeModel::Rebuild);
        connect(source, &QAbstractItemModel::rowsRemoved, this, &RailTreeModel::Rebuild);
        // The QPointer is already null when destroyed is emitted, so this rebuild just empties the
        // list.
        connect(source, &QObject::destroyed, this, &RailTreeModel::Rebuild);
    }
    Rebuild();
    emit sourceChanged();
}

void RailTreeModel::Watch(RailNode* node) {
    // Queued, so the reset runs after the node's own change signal has returned and not in the
    // middle of it.
    watched_.push_back(connect(node, &RailNode::isExpandedChanged, this, &RailTreeModel::Rebuild, Qt::QueuedConnection));
}

void RailTreeModel::Rebuild() {
    const int before = count();
    beginResetModel();
    for (const auto& c : watched_) disconnect(c);
    watched_.clear();
    shown_.clear();
    if (source_) {
        // Depth first, parents before children; a collapsed node's children are not listed but
        // are watched, so expanding a node lists them at once.
        std::vector<Line> pending;
        const auto& top = source_->Nodes();
        // The stack hands back the last entry first, so siblings go on in reverse. An expanded
        // first root with two children, then a second root, come out with depths 0, 1, 1, 0.
        for (auto it = top.rbegin(); it != top.rend(); ++it) pending.push_back({it->get(), 0});
        while (!pending.empty()) {
            const Line line = pending.back();
            pending.pop_back();
            shown_.push_back(line);
            if (line.Node->Children().empty()) continue;
            // The watch comes before the expanded test, or a collapsed node could never report
            // that it was opened.
            Watch(line.Node);
            if (!line.Node->IsExpanded()) continue;
            const auto& children = line.Node->Children();
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({it->get(), line.Depth + 1});
        }
    }
    endResetModel();
    // Compared with the count before the reset; after a clear that is 0, so refilling the list
    // signals again.
    if (count() != before) emit countChanged();
}

void RailTreeModel::Clear() {
    // Watches are only added for listed nodes, so an empty list has none to disconnect.
    if (shown_.empty()) return;
    beginResetModel();
    for (const auto& c : watched_) disconnect(c);
    watched_.clear();
    shown_.clear();
    endResetModel();
    emit countChanged();
}

int RailTreeModel::indexOf(QObject* node) const {
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (shown_[i].Node == node) return static_cast<int>(i);
    return -1;
}

}  // namespace qm
