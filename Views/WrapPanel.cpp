/*
 * Lays out the visible children in lines that wrap at the panel's width. Setters, child changes
 * and width changes only call polish(), so several of them end in one pass of updatePolish. That
 * pass collects the sizes, lets Place work out the corners, then moves the children and sets the
 * implicit size.
 */
#include "Views/WrapPanel.h"

#include <algorithm>

namespace qm {

WrapPanel::WrapPanel(QQuickItem* parent) : QQuickItem(parent) {}

void WrapPanel::setItemSpacing(double v) {
    if (itemSpacing_ == v) return;
    itemSpacing_ = v;
    emit itemSpacingChanged();
    polish();
}

void WrapPanel::setLineSpacing(double v) {
    if (lineSpacing_ == v) return;
    lineSpacing_ = v;
    emit lineSpacingChanged();
    polish();
}

// Works on sizes alone and touches no item. Three items of 40 x 20 in width 100 with gaps 10 and 5
// go to (0, 0), (50, 0) and (0, 25), since 100 + 40 passes 100; the size is 90 x 45. The gap after
// a line's last item is not counted in either check or size.
WrapPanel::Placement WrapPanel::Place(const std::vector<QSizeF>& sizes, double width, double itemSpacing, double lineSpacing) {
    Placement out;
    const bool bounded = width > 0;
    double x = 0, y = 0, lineHeight = 0, widest = 0;
    bool lineEmpty = true;
    for (const QSizeF& size : sizes) {
        // An item wider than the panel still gets a line of its own rather than none.
        if (!lineEmpty && bounded && x + size.width() > width) {
            y += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
        }
        out.Positions.emplace_back(x, y);
        widest = std::max(widest, x + size.width());
        x += size.width() + itemSpacing;
        lineHeight = std::max(lineHeight, size.height());
        lineEmpty = false;
    }
    out.Size = QSizeF(widest, lineEmpty ? 0 : y + lineHeight);
    return out;
}

void WrapPanel::Watch(QQuickItem* child) {
    // The child as context: its connections go when it is destroyed.
    for (auto signal : {&QQuickItem::widthChanged, &QQuickItem::heightChanged, &QQuickItem::visibleChanged})
        connect(child, signal, this, &QQuickItem::polish);
}

void WrapPanel::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange && value.item) {
        Watch(value.item);
        polish();
    } else if (change == ItemChildRemovedChange && value.item) {
        // A removed child may live on under another parent, and its signals would otherwise keep
        // polishing this panel.
        disconnect(value.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void WrapPanel::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height plays no part in the placement, and the pass itself sets the implicit height, so a
    // height change needs no new pass.
    if (newGeometry.width() != oldGeometry.width()) polish();
}

void WrapPanel::updatePolish() {
    std::vector<QQuickItem*> shown;
    std::vector<QSizeF> sizes;
    for (QQuickItem* child : childItems()) {
        // Skipped children keep their old position. Both vectors grow together, so index i means
        // the same child in shown, sizes and Positions.
        if (!child->isVisible() || child->width() <= 0 || child->height() <= 0) continue;
        shown.push_back(child);
        sizes.emplace_back(child->width(), child->height());
    }
    const Placement placement = Place(sizes, width(), itemSpacing_, lineSpacing_);
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i]->setPosition(placement.Positions[i]);
    // The one-line width is what the panel would like; the height follows the width it got.
    double natural = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) natural += sizes[i].width() + (i > 0 ? itemSpacing_ : 0);
    setImplicitWidth(natural);
    setImplicitHeight(placement.Size.height());
}

}  // namespace qm
