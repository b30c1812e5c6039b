/*
 * Turns a finished SessionReport into a single QJsonObject by reading its getters. The main method
 * first gathers frames, filters with their segments, and meridian flips into arrays, then sets
 * them beside the single values, with small helpers shaping colours, optional numbers and times.
 * Whether the report knows UTC decides for the times and the offset alike whether they are written
 * or null.
 */
#include "report/ReportJson.h"

#include <QJsonArray>

#include "report/SessionReport.h"

namespace qm {

namespace {

// An absent value becomes an explicit null, so the key stays in the object and a reader can tell
// unknown from 0.
QJsonValue Optional(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

// QColor::name gives lower-case hex digits, hence toUpper; HexRgb leaves the alpha out.
QJsonArray Legend(const std::vector<LegendItem>& items) {
    QJsonArray out;
    for (const LegendItem& i : items)
        out.append(QJsonObject{{"Text", i.Text}, {"Brush", i.Brush.name(QColor::HexRgb).toUpper()}});
    return out;
}

}  // namespace

QString ReportJson::IsoUtc(Ticks utc) {
    const CivilTime c = CivilFromTicks(utc);
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                       .arg(c.Year, 4, 10, QLatin1Char('0'))
                       .arg(c.Month, 2, 10, QLatin1Char('0'))
                       .arg(c.Day, 2, 10, QLatin1Char('0'))
                       .arg(c.Hour, 2, 10, QLatin1Char('0'))
                       .arg(c.Minute, 2, 10, QLatin1Char('0'))
                       .arg(c.Second, 2, 10, QLatin1Char('0'));
    if (c.SubTicks != 0) {
        // Padded to seven digits before the trailing zeros go: 5000000 ends as ".5", and 1200 as
        // "0001200" and then ".00012", where unpadded it would read ".12". The trimming stops at a
        // non-zero digit, which SubTicks != 0 guarantees.
        QString fraction = QStringLiteral("%1").arg(c.SubTicks, 7, 10, QLatin1Char('0'));
        while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
        text += QLatin1Char('.') + fraction;
    }
    return text + QLatin1Char('Z');
}

QJsonObject ReportJson::Of(const SessionReport& r) {
    // Times on a clock whose offset from UTC is unknown are no UTC times.
    const auto utc = [&r](Ticks t) { return r.UtcKnown() ? QJsonValue(IsoUtc(t)) : QJsonValue(QJsonValue::Null); };
    QJsonArray frames;
    for (const ReportFrame* f : r.Frames()) {
        // Loss::Of is asked only about a rejected frame; a kept one carries null.
        frames.append(QJsonObject{
            {"Name", f->Row()->Name()},
            {"Utc", utc(f->Utc())},
            {"Kept", f->Kept()},
            {"Loss", f->Kept() ? QJsonValue(QJsonValue::Null) : QJsonValue(Loss::Name(Loss::Of(*f->Row())))},
            {"Filter", f->Filter()},
            {"Exposure", f->Exposure()},
        });
    }
    QJsonArray filters;
    for (const FilterKept* f : r.Filters()) {
        // An array of pairs rather than an object keyed by colour, which keeps the segments' order
        // and lets two of one colour stand apart.
        QJsonArray segments;
        for (const auto& [brush, seconds] : f->Segments())
            segments.append(QJsonObject{{"Brush", brush.name(QColor::HexRgb).toUpper()}, {"Seconds", seconds}});
        filters.append(QJsonObject{{"Filter", f->Filter()},
                                   {"Segments", segments},
                                   {"Shot", f->Shot()},
                                   {"Kept", f->Kept()},
                                   {"Max", f->Max()},
                                   {"KeptText", f->KeptText()},
                                   {"ShotText", f->ShotText()}});
    }
    QJsonArray flips;
    for (const MeridianFlip& flip : r.Flips())
        flips.append(QJsonObject{{"From", flip.From}, {"To", flip.To}, {"Utc", utc(flip.Utc)}});
    // QJsonObject holds its keys sorted, so the order of this list does not show in the output.
    return QJsonObject{
        {"Target", r.Target()},
        {"NightKey", r.NightKey()},
        {"Frames", frames},
        {"Flips", flips},
        {"Rig", r.Rig()},
        {"Summary", r.Summary()},
        {"Filters", filters},
        {"Losses", Legend(r.Losses())},
        {"RejectKinds", Legend(r.RejectKinds())},
        {"AllNights", r.AllNights()},
        {"SamplingText", r.SamplingText()},
        {"HasPierSides", r.HasPierSides()},
        {"UtcOffset", r.UtcKnown() ? QJsonValue(r.UtcOffsetMinutes()) : QJsonValue(QJsonValue::Null)},
        {"SkyNote", r.SkyNote()},
        {"SiteLatitude", Optional(r.SiteLatitude())},
        {"SiteLongitude", Optional(r.SiteLongitude())},
        {"Ra", Optional(r.Ra())},
        {"Dec", Optional(r.Dec())},
        {"PixelScale", Optional(r.PixelScale())},
        {"HasLosses", r.HasLosses()},
        {"HasSampling", r.HasSampling()},
    };
}

}  // namespace qm
