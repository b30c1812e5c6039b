#pragma once
// The night ribbon at the head of the night report. Bind `report` to the main view model's
// nightReport and `selectedFrame` two-way to its reportFrame. A click selects the frame under
// the pointer and takes the keyboard; Left and Right step the selection; a double click or Enter
// raises frameOpened.
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "report/NightRibbonChart.h"
#include "report/SessionReport.h"

namespace qm {

class NightRibbon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // Properties take plain objects so bindings need no registered report types.
    Q_PROPERTY(QObject* report READ reportObject WRITE setReportObject NOTIFY reportChanged)
    Q_PROPERTY(QObject* selectedFrame READ selectedFrameObject WRITE setSelectedFrameObject NOTIFY selectedFrameChanged)
    // Rounds the drawing's corners, for a frame with round corners around the ribbon.
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
public:
    explicit NightRibbon(QQuickItem* parent = nullptr);

    SessionReport* report() const { return report_; }
    void setReport(SessionReport* value);
    ReportFrame* selectedFrame() const { return selected_; }
    void setSelectedFrame(ReportFrame* value);
    QObject* reportObject() const { return report_.data(); }
    void setReportObject(QObject* value) { setReport(qobject_cast<SessionReport*>(value)); }
    QObject* selectedFrameObject() const { return selected_.data(); }
    void setSelectedFrameObject(QObject* value) { setSelectedFrame(qobject_cast<ReportFrame*>(value)); }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double value);
    // The bars of the last drawing.
    const std::vector<NightRibbonChart::Hit>& Hits() const { return hits_; }

    void paint(QPainter* painter) override;

signals:
    void reportChanged();
    void selectedFrameChanged();
    void cornerRadiusChanged();
    void frameOpened(QObject* frame);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ReportFrame* FrameAt(QPointF point);

    QPointer<SessionReport> report_;
    QPointer<ReportFrame> selected_;
    std::vector<NightRibbonChart::Hit> hits_;
    double cornerRadius_ = 0;
};

}  // namespace qm
