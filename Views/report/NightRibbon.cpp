/*
 * Draws a report's frames as a ribbon and turns mouse and keys into a selection. Each paint stores
 * the drawing's hit areas in hits_, and FrameAt looks pointer positions up there, so the mouse
 * works against the last painted picture. Clicks and arrow keys go through setSelectedFrame, which
 * repaints and signals.
 */
#include "Views/report/NightRibbon.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace qm {

NightRibbon::NightRibbon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // With all buttons accepted, a right or middle click selects as well.
    setAcceptedMouseButtons(Qt::AllButtons);
    setActiveFocusOnTab(true);
    setImplicitWidth(800);
    setImplicitHeight(300);
}

void NightRibbon::setReport(SessionReport* value) {
    if (report_ == value) return;
    report_ = value;
    update();
    emit reportChanged();
}

void NightRibbon::setSelectedFrame(ReportFrame* value) {
    if (selected_ == value) return;
    selected_ = value;
    update();
    emit selectedFrameChanged();
}

void NightRibbon::setCornerRadius(double value) {
    if (cornerRadius_ == value) return;
    cornerRadius_ = value;
    update();
    emit cornerRadiusChanged();
}

void NightRibbon::paint(QPainter* painter) {
    const SessionReport* report = report_.data();
    const int selected = report ? report->IndexOf(selected_.data()) : -1;
    std::optional<NightRibbonChart::Data> data;
    if (report) data = NightRibbonChart::From(*report);
    NightRibbonChart::Drawing drawing = NightRibbonChart::Draw(data ? &*data : nullptr, width(), height(), selected);
    hits_ = std::move(drawing.Hits);
    if (cornerRadius_ > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, width(), height()), cornerRadius_, cornerRadius_);
        painter->setClipPath(clip);
    }
    drawing.Scene.Paint(*painter);
}

ReportFrame* NightRibbon::FrameAt(QPointF point) {
    if (!report_) return nullptr;
    const int i = NightRibbonChart::FrameAt(hits_, point);
    // hits_ can still belong to the previous report until the next paint, hence the check against
    // the present count: hit 30 in a report that now has 20 frames gives null.
    return i >= 0 && i < report_->FrameCount() ? report_->Frames()[std::size_t(i)] : nullptr;
}

void NightRibbon::mousePressEvent(QMouseEvent* event) {
    ReportFrame* frame = FrameAt(event->position());
    if (!frame) {
        // An ignored press is offered to the items below.
        event->ignore();
        return;
    }
    setSelectedFrame(frame);
    forceActiveFocus(Qt::MouseFocusReason);
    event->accept();
}

void NightRibbon::mouseDoubleClickEvent(QMouseEvent* event) {
    // Guarded, because handlers of selectedFrameChanged run inside setSelectedFrame and may delete
    // the frame; it is tested again before frameOpened.
    QPointer<ReportFrame> frame = FrameAt(event->position());
    if (!frame) {
        event->ignore();
        return;
    }
    setSelectedFrame(frame);
    forceActiveFocus(Qt::MouseFocusReason);
    event->accept();
    if (frame) emit frameOpened(frame);
}

void NightRibbon::keyPressEvent(QKeyEvent* event) {
    if (!report_ || report_->FrameCount() == 0) {
        event->ignore();
        return;
    }
    const int count = report_->FrameCount();
    // An index of -1 makes both arrows choose frame 0: min(0, count - 1) and max(-2, 0). At either
    // end the selection stays, and the key still counts as handled.
    const int i = report_->IndexOf(selected_.data());
    switch (event->key()) {
    case Qt::Key_Right:
        setSelectedFrame(report_->Frames()[std::size_t(std::min(i + 1, count - 1))]);
        event->accept();
        return;
    case Qt::Key_Left:
        setSelectedFrame(report_->Frames()[std::size_t(std::max(i - 1, 0))]);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (i >= 0) {
            event->accept();
            emit frameOpened(selected_.data());
            return;
        }
        // Enter without a selected frame falls through to ignore(), so a parent item can use it.
        break;
    default: break;
    }
    event->ignore();
}

}  // namespace qm
