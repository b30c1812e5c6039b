#pragma once
// The star-sampling gauge of the night report; bind `report` to the main view model's
// nightReport. The width it is given (500 by itself) by 150.
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "report/SessionReport.h"

namespace qm {

class SamplingGauge : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* report READ reportObject WRITE setReportObject NOTIFY reportChanged)
public:
    explicit SamplingGauge(QQuickItem* parent = nullptr);
    SessionReport* report() const { return report_; }
    void setReport(SessionReport* value);
    QObject* reportObject() const { return report_.data(); }
    void setReportObject(QObject* value) { setReport(qobject_cast<SessionReport*>(value)); }
    void paint(QPainter* painter) override;

signals:
    void reportChanged();

private:
    QPointer<SessionReport> report_;
};

// One filter's kept and lost time as a bar, all bars of a report on one scale. The width it is
// given (200 by itself) by 16.
class SegmentBar : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* item READ itemObject WRITE setItemObject NOTIFY itemChanged)
public:
    explicit SegmentBar(QQuickItem* parent = nullptr);
    FilterKept* item() const { return item_; }
    void setItem(FilterKept* value);
    QObject* itemObject() const { return item_.data(); }
    void setItemObject(QObject* value) { setItem(qobject_cast<FilterKept*>(value)); }
    void paint(QPainter* painter) override;

signals:
    void itemChanged();

private:
    QPointer<FilterKept> item_;
};

}  // namespace qm
