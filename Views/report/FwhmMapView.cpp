/*
 * Paints a field map and derives the item's implicit height from its width. Both setters store the
 * map, remeasure, schedule a repaint and signal; paint builds the scene anew from map_ at the
 * current size.
 */
#include "Views/report/FwhmMapView.h"

#include <QPainter>

#include "report/FwhmMapChart.h"

namespace qm {

FwhmMapView::FwhmMapView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitWidth(240);
    Remeasure();
}

void FwhmMapView::setMap(const QVariant& value) {
    if (mapValue_ == value && value.isValid() == mapValue_.isValid()) return;
    mapValue_ = value;
    map_ = FwhmMapChart::FromVariant(value);
    Remeasure();
    update();
    emit mapChanged();
}

void FwhmMapView::SetFieldMap(std::optional<FwhmMap> map) {
    map_ = std::move(map);
    // The old variant no longer describes map_, so the property reads as invalid until setMap is
    // called again.
    mapValue_ = QVariant();
    Remeasure();
    update();
    emit mapChanged();
}

bool FwhmMapView::hasMap() const { return map_ && FwhmMapChart::Drawable(*map_); }

void FwhmMapView::Remeasure() {
    // Before the item has a width, the implicit one stands in.
    const double w = width() > 0 ? width() : implicitWidth();
    setImplicitHeight(FwhmMapChart::Measure(w, map_).height());
}

void FwhmMapView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) Remeasure();
}

void FwhmMapView::paint(QPainter* painter) {
    FwhmMapChart::Scene(map_, width(), height()).Paint(*painter);
}

}  // namespace qm
