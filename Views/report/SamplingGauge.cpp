/*
 * Paints two report items through the chart code: a gauge for a report and a bar for one filter.
 * Neither caches its drawing; each paint reads the object afresh at the current size.
 */
#include "Views/report/SamplingGauge.h"

#include <QPainter>

#include "report/SamplingChart.h"

namespace qm {

SamplingGauge::SamplingGauge(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitWidth(500);
    setImplicitHeight(150);
}

void SamplingGauge::setReport(SessionReport* value) {
    // Only a different pointer gets past this, so a change inside the same report causes no
    // repaint here.
    if (report_ == value) return;
    report_ = value;
    update();
    emit reportChanged();
}

void SamplingGauge::paint(QPainter* painter) {
    // The guarded pointer turns null once the report is destroyed.
    if (!report_) return;
    const SamplingChart::Data data = SamplingChart::From(*report_);
    SamplingChart::Gauge(&data, width(), height()).Paint(*painter);
}

SegmentBar::SegmentBar(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitWidth(200);
    setImplicitHeight(16);
}

void SegmentBar::setItem(FilterKept* value) {
    if (item_ == value) return;
    item_ = value;
    update();
    emit itemChanged();
}

void SegmentBar::paint(QPainter* painter) { SamplingChart::Bar(item_.data(), width(), height()).Paint(*painter); }

}  // namespace qm
