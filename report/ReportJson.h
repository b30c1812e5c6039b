#pragma once
// The night report as JSON, member for member, for headless tools and their checks.
#include <QJsonObject>
#include <QString>

#include "engine/DateTime.h"

namespace qm {

class SessionReport;

class ReportJson {
public:
    // Every member of the report; optional values as null; colours as "#RRGGBB"; times as
    // ISO 8601 UTC, or null with the offset when the frames give local time only; the offset in
    // minutes; per frame its file name, time, kept flag and loss kind.
    static QJsonObject Of(const SessionReport& report);
    // "2024-03-09T21:00:00Z", with the fraction of a second when there is one.
    static QString IsoUtc(Ticks utc);
};

}  // namespace qm
