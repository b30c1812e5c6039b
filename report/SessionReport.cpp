/*
 * Gathers one target's frames of one night into a SessionReport and words everything the report
 * page shows. Build does the work in a fixed order: it picks the night's rows, settles the clock
 * offset, places and sorts the rows in time, wraps each in a ReportFrame, and only then derives
 * totals, filters, losses, flips and texts from the sorted frames. ReportFrame reads its values
 * from the shared row on each call, while the report's own figures are stored once by Build.
 * Missing or unusable measurements end as an empty optional, a dash or 0, so they add nothing to
 * sums or medians.
 */
#include "report/SessionReport.h"

#include <QDate>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <set>

#include "engine/Numbers.h"
#include "engine/SessionKeys.h"
#include "engine/SkyGeometry.h"
#include "engine/Stats.h"
#include "viewmodel/DisplayFormat.h"

namespace qm {

namespace {

// An exposure longer than a day is no exposure: it would overflow time arithmetic downstream.
constexpr double kMaxExposureSec = 86'400;

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString Fixed(double value, int decimals) { return FormatDecimals(value, decimals, CurrentCulture()); }

// "0.#": one decimal, none when it is zero.
QString UpToOne(double value) {
    const NumberCulture culture = CurrentCulture();
    QString text = FormatDecimals(value, 1, culture);
    // The separator belongs to the text that is cut, so "300.0" becomes "300" while "2.5" stays.
    // Testing for the zero alone would leave a bare separator behind.
    const QString zero = Q(culture.DecimalSeparator) + QLatin1Char('0');
    if (text.endsWith(zero)) text.chop(zero.size());
    return text;
}

// Trimmed, apostrophes at both ends removed when it starts or ends with one, trimmed again.
QString Unquote(const std::string& value) {
    QString text = Q(value).trimmed();
    // The second trim after this block is needed because header strings are often padded inside
    // their quotes: 'M31   ' loses its quotes first and the spaces afterwards.
    if (text.startsWith(QLatin1Char('\'')) || text.endsWith(QLatin1Char('\''))) {
        while (text.startsWith(QLatin1Char('\''))) text.remove(0, 1);
        while (text.endsWith(QLatin1Char('\''))) text.chop(1);
    }
    return text.trimmed();
}

// Null when the header has no such card, which callers must tell apart from a card with an empty
// value.
const std::string* Card(const FrameRow& row, const char* name) {
    const HeaderCards& header = row.Result().Header.get();
    const auto it = header.find(name);
    return it == header.end() ? nullptr : &it->second;
}

// Half-way between two moments, to the tick; a tie goes to the even tick.
Ticks Midpoint(Ticks from, Ticks to) {
    const Ticks diff = to - from;
    Ticks half = diff / 2;
    // Division truncates toward zero, so for an odd negative difference half lies above the true
    // middle and 1 comes off to reach the tick below it. From 10 to 13 the middle is 11.5, low is
    // 11 and the even neighbour 12 is returned; from 13 to 10 half is -1, low is again 11 and the
    // result again 12.
    if (diff % 2 != 0) {
        const Ticks low = from + (diff < 0 ? half - 1 : half);
        return low % 2 == 0 ? low : low + 1;
    }
    return from + half;
}

}  // namespace

// ---- FilterKept ----

FilterKept::FilterKept(QString filter, std::vector<Segment> segments, double shot, double kept, QObject* parent)
    : QObject(parent), filter_(std::move(filter)), segments_(std::move(segments)), shot_(shot), kept_(kept) {}

QString FilterKept::KeptText() const { return SessionReport::Duration(kept_); }
QString FilterKept::ShotText() const { return QStringLiteral("of ") + SessionReport::Duration(shot_); }

// ---- ReportFrame ----

double ReportFrame::ParseExposure(const std::optional<std::string>& text) {
    // 0 stands for an unknown exposure: no card, no number, zero, negative, NaN or more than a
    // day. Callers add it to their sums without a test of their own, so an unreadable exposure
    // leaves the time totals unchanged while its frame still counts as a frame.
    if (!text) return 0;
    const std::optional<double> v = ParseDouble(*text);
    return v && *v > 0 && *v <= kMaxExposureSec ? *v : 0;
}

// The row must not be null, as its result is read right here; Build drops null rows before it gets
// this far.
ReportFrame::ReportFrame(FrameRowPtr row, Ticks utc, QObject* parent)
    : QObject(parent), row_(std::move(row)), utc_(utc) {
    const FrameResult& r = row_->Result();
    const QString filter = r.Filter ? Q(*r.Filter) : QString();
    // A blank filter becomes "-", which Title looks for to leave the filter out and Build groups
    // like a name. Other names are kept exactly as written, since only the test for blank is made
    // on trimmed text.
    filter_ = filter.trimmed().isEmpty() ? QStringLiteral("-") : filter;
    exposure_ = ParseExposure(r.ExpTime);
}

std::optional<double> ReportFrame::FwhmArcsec() const {
    // A size of zero, a negative one or NaN counts as not measured, so callers need only test
    // whether there is a value.
    const std::optional<double> v = row_->Result().FwhmArcsec();
    return v && *v > 0 ? v : std::nullopt;
}

std::optional<double> ReportFrame::FwhmPx() const {
    const FrameResult& r = row_->Result();
    // Without Measured the star width says nothing about the frame, so it is not read at all.
    if (!r.Measured) return std::nullopt;
    const double v = r.StarFwhm();
    return v > 0 ? std::optional<double>(v) : std::nullopt;
}

std::optional<QString> ReportFrame::PierSide() const {
    const auto& side = row_->Result().PierSide;
    if (!side) return std::nullopt;
    // Searching for the word inside the lower-cased text accepts "East" as well as "pierEast". A
    // text with neither word counts as an unknown side, which is what the flip search in Build
    // relies on.
    const std::string lower = ToLowerAscii(*side);
    if (lower.find("east") != std::string::npos) return QStringLiteral("East");
    if (lower.find("west") != std::string::npos) return QStringLiteral("West");
    return std::nullopt;
}

QString ReportFrame::Number() const {
    const QString name = row_->Name();
    // "M31_L_0042.fits" gives the stem "M31_L_0042" and the number "0042", leading zeros kept. If
    // the last part holds anything but digits, as in "M31_L", the whole stem is returned. A dot in
    // first place does not start an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString last = stem.split(QLatin1Char('_')).last();
    for (const QChar c : last)
        if (!c.isDigit()) return stem;
    return last;
}

QString ReportFrame::Title() const {
    // For instance "Frame 0042, L, 300 s, pier east"; the filter and the pier side drop out when
    // unknown.
    QString title = QStringLiteral("Frame ") + Number() + QStringLiteral(", ");
    if (filter_ != QStringLiteral("-")) title += filter_ + QStringLiteral(", ");
    title += UpToOne(exposure_) + QStringLiteral(" s");
    if (const auto side = PierSide()) title += QStringLiteral(", pier ") + side->toLower();
    return title;
}

QString ReportFrame::BigValue() const {
    const auto v = FwhmArcsec();
    // The invariant culture writes a decimal point whatever the user's culture, unlike StarSize,
    // which follows the user's.
    return v ? Q(FormatFixed(*v, 2, NumberCulture::Invariant())) : QStringLiteral("-");
}

QString ReportFrame::StarSize() const {
    const auto v = FwhmPx();
    return v ? Fixed(*v, 1) + QStringLiteral(" px") : QStringLiteral("-");
}

QString ReportFrame::StarsFound() const {
    const int n = row_->Result().NStars;
    return n > 0 ? FormatGrouped(n, NumberCulture::Invariant()) : QStringLiteral("-");
}

QString ReportFrame::Altitude() const {
    const auto& a = row_->Result().Altitude;
    return a ? Fixed(*a, 0) + QStringLiteral("°") : QStringLiteral("-");
}

QString ReportFrame::Brightness() const {
    const auto& t = row_->Result().Transparency;
    // Transparency is a fraction here: 0.87 shows as "87%".
    return t ? Fixed(*t * 100, 0) + QStringLiteral("%") : QStringLiteral("-");
}

QString ReportFrame::Elongation() const {
    const FrameResult& r = row_->Result();
    return r.Measured ? Q(FormatFixed(r.CoherentEllip, 2, NumberCulture::Invariant())) : QStringLiteral("-");
}

QString ReportFrame::Halo() const {
    const auto& h = row_->Result().HaloRatio;
    return h ? Fixed(*h, 2) + QStringLiteral("×") : QStringLiteral("-");
}

QString ReportFrame::Sentence(const QString& text) {
    QString s = text;
    // The reasons are worded for a session and the report speaks of a night: "stars dimmer than
    // the session's median" becomes "Stars dimmer than the night's median."
    s.replace(QStringLiteral("this session's"), QStringLiteral("the night's"));
    s.replace(QStringLiteral("the session's"), QStringLiteral("the night's"));
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    if (!s.endsWith(QLatin1Char('?')) && !s.endsWith(QLatin1Char('.'))) s += QLatin1Char('.');
    return s;
}

std::vector<ReportReason> ReportFrame::Reasons() const {
    const FrameResult& r = row_->Result();
    const bool kept = Kept();
    // Reasons on a kept frame did not cost it its place, so they get the amber of warnings; on a
    // rejected frame they take the colour of its loss, the same one its time has in the filter
    // bars and the legend.
    const QColor reasonBrush = kept ? kWarningAmber : Loss::Brush(Loss::Of(*row_));
    std::vector<ReportReason> out;
    for (const std::string& reason : r.Reasons) out.push_back({Sentence(Q(reason)), reasonBrush});
    // Warnings follow the reasons and stay amber even on a rejected frame. One that contains "not
    // checked" is left out of the list.
    for (const std::string& warning : r.Warnings)
        if (warning.find("not checked") == std::string::npos) out.push_back({Sentence(Q(warning)), kWarningAmber});
    return out;
}

// The same list as plain maps; the keys "text" and "brush" are what its readers look up, as in
// LegendValue.
QVariantList ReportFrame::ReasonsValue() const {
    QVariantList list;
    for (const ReportReason& r : Reasons())
        list.append(QVariantMap{{QStringLiteral("text"), r.Text}, {QStringLiteral("brush"), r.Brush}});
    return list;
}

// ---- SessionReport ----

SessionReport::SessionReport(QString target, QString nightKey)
    : target_(std::move(target)), nightKey_(std::move(nightKey)) {}

// Tries the cards in the order given and returns the first that parses. A card that is present but
// holds no number does not end the search, and quotes around a number do no harm.
std::optional<double> SessionReport::Header(const FrameRow& row, std::initializer_list<const char*> cards) {
    for (const char* name : cards) {
        const std::string* value = Card(row, name);
        if (!value) continue;
        if (const auto v = ParseDouble(Unquote(*value).toStdString())) return v;
    }
    return std::nullopt;
}

std::optional<QString> SessionReport::Text(const FrameRow& row, const char* card) {
    const std::string* value = Card(row, card);
    if (!value) return std::nullopt;
    QString text = Unquote(*value);
    // A card with nothing between its quotes counts as absent, so callers never join an empty part
    // into a sentence.
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString SessionReport::NightLabel(const QString& nightKey) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A key is read as a date only at the full ten characters; one that is no valid date is
    // returned unchanged.
    const QDate date = nightKey.size() == 10 ? QDate::fromString(nightKey, QStringLiteral("yyyy-MM-dd")) : QDate();
    if (!date.isValid()) return nightKey;
    const QDate next = date.addDays(1);
    const QString nextMonth = QLatin1String(months[next.month() - 1]);
    // A night is named by its evening and the following morning: "2024-03-09" gives "9/10 Mar" and
    // "2024-03-31" gives "31 Mar/1 Apr". The next day comes from addDays, so month ends and leap
    // years need no special case.
    if (date.month() == next.month())
        return QStringLiteral("%1/%2 %3").arg(date.day()).arg(next.day()).arg(nextMonth);
    return QStringLiteral("%1 %2/%3 %4").arg(date.day()).arg(QLatin1String(months[date.month() - 1])).arg(next.day()).arg(nextMonth);
}

QString SessionReport::Duration(double seconds) {
    // Both 90 s and 150 s give 2 minutes, as 1.5 and 2.5 each go to the even neighbour. Rounding
    // comes before the split into hours, so 3599 s reads "1 h 00 min" and never "60 min".
    const double rounded = std::nearbyint(seconds / 60.0);  // the default rounding mode ties to even
    // Converting NaN or a double beyond int's range to int is undefined, so NaN becomes 0 and huge
    // values stop at the limits first.
    const int minutes = std::isnan(rounded) ? 0 : rounded >= INT_MAX ? INT_MAX : rounded <= INT_MIN ? INT_MIN : static_cast<int>(rounded);
    if (minutes >= 60)
        return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 min").arg(minutes);
}

// Words the night's star sizes in pixels as a range with advice. The lower end alone picks the
// advice, since the sharpest frames are the first to suffer from too few pixels.
QString SessionReport::Sampling(const std::vector<ReportFrame*>& frames) {
    std::vector<std::pair<double, bool>> sized;
    bool anyKept = false;
    for (const ReportFrame* f : frames) {
        if (const auto px = f->FwhmPx()) {
            sized.emplace_back(*px, f->Kept());
            anyKept = anyKept || f->Kept();
        }
    }
    double low = 0, high = 0;
    bool any = false;
    for (const auto& [px, kept] : sized) {
        // Rejected frames count only when no kept frame has a size; otherwise one blurred reject
        // could stretch the range.
        if (anyKept && !kept) continue;
        low = any ? std::min(low, px) : px;
        high = any ? std::max(high, px) : px;
        any = true;
    }
    // An empty text means that no frame had a star size.
    if (!any) return {};
    const QString head = QStringLiteral("Stars spanned ") + Fixed(low, 1) + QLatin1Char('-') + Fixed(high, 1) +
                         QStringLiteral(" px in the frames kept this night");
    // The test is on the size after binning, which must still span 2 px. Stars of 4.2 to 6.0 px
    // would become 2.1 to 3.0 and get the binning advice; a low of 3 would become 1.5 and falls to
    // the next case; a low under 2 reaches the last.
    if (low * 0.5 >= 2)
        return head + QStringLiteral(", so the camera is oversampling. Binning 2×2, in the camera or when stacking, would put them ") +
               QStringLiteral("at ") + Fixed(low * 0.5, 1) + QLatin1Char('-') + Fixed(high * 0.5, 1) +
               QStringLiteral(" px: no detail lost, twice the signal-to-noise per pixel, and files a quarter of the size.");
    if (low >= 2) return head + QStringLiteral(": well sampled. Binning would start to blur the sharpest frames.");
    return head + QStringLiteral(": the sharpest frames are undersampled and will look blocky. Drizzle them when stacking.");
}

bool SessionReport::HasSampling() const {
    // The negated comparison also turns away a NaN scale. The sampling text does not depend on the
    // scale, so it can be filled while this returns false.
    if (!pixelScale_ || !(*pixelScale_ > 0)) return false;
    return std::any_of(frames_.begin(), frames_.end(), [](const ReportFrame* f) { return f->FwhmPx().has_value(); });
}

int SessionReport::IndexOf(const ReportFrame* frame) const {
    if (!frame) return -1;
    // Compares pointers, not contents: a frame of another report gives -1 even when it wraps the
    // same row.
    const auto it = std::find(frames_.begin(), frames_.end(), frame);
    return it == frames_.end() ? -1 : static_cast<int>(it - frames_.begin());
}

namespace {

QVariantList LegendValue(const std::vector<LegendItem>& items) {
    QVariantList list;
    for (const LegendItem& i : items)
        list.append(QVariantMap{{QStringLiteral("text"), i.Text}, {QStringLiteral("brush"), i.Brush}});
    return list;
}

int FilterRank(const QString& filter) {
    if (filter.isEmpty()) return 99;
    // Sorts by the first letter alone, in either case: "Luminance" gets 0, "red" 1, "Ha" 4, "SII"
    // 6. Names that start otherwise, "-" among them, share 99 and are ordered by name in Build.
    const qsizetype i = QStringLiteral("LRGBHOS").indexOf(filter.front().toUpper());
    return i < 0 ? 99 : static_cast<int>(i);
}

// Why the summary has no star size: Metrics off, no stars, or no pixel scale, naming the cards
// the pixel scale needs that the first measured frame lacks.
QString MissingStarSizes(const std::vector<ReportFrame*>& frames) {
    const ReportFrame* measured = nullptr;
    bool anyMeasured = false;
    for (const ReportFrame* f : frames) {
        // Updated before the search can stop, so a frame that was measured but has no stars still
        // counts, and the first two messages stay apart.
        anyMeasured = anyMeasured || f->Row()->Result().Measured;
        if (f->FwhmPx()) {
            measured = f;
            break;
        }
    }
    if (!anyMeasured) return QStringLiteral(" Scan with Metrics on to see star sizes.");
    if (!measured) return QStringLiteral(" No star sizes: no stars were measured.");
    const FrameRow& row = *measured->Row();
    // A card that is present but zero, negative or infinite cannot give a scale, so it is reported
    // like a missing one.
    auto usable = [&](std::initializer_list<const char*> cards) {
        const auto v = SessionReport::Header(row, cards);
        return v && std::isfinite(*v) && *v > 0;
    };
    QStringList missing;
    if (!usable({"FOCALLEN"})) missing << QStringLiteral("FOCALLEN");
    // Either pixel size card will do; when both fail, only XPIXSZ is named.
    if (!usable({"XPIXSZ"}) && !usable({"PIXSIZE1"})) missing << QStringLiteral("XPIXSZ");
    if (missing.isEmpty()) return QStringLiteral(" Star sizes in arc-seconds need the pixel scale, which FOCALLEN and XPIXSZ did not give.");
    return QStringLiteral(" Star sizes in arc-seconds need ") + missing.join(QStringLiteral(" and ")) +
           (missing.size() == 1 ? QStringLiteral(", missing from the headers.") : QStringLiteral(", both missing from the headers."));
}

}  // namespace

QString SessionReport::ZoneName(int offsetMinutes) {
    if (offsetMinutes == 0) return QStringLiteral("UTC");
    // Splitting the absolute value keeps the sign out of the minutes: 120 gives "UTC+2", 330
    // "UTC+5:30" and -210 "UTC−3:30", with a true minus sign.
    const int minutes = std::abs(offsetMinutes);
    QString name = QStringLiteral("UTC") + (offsetMinutes < 0 ? QChar(0x2212) : QLatin1Char('+')) + QString::number(minutes / 60);
    if (minutes % 60 != 0) name += QStringLiteral(":%1").arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return name;
}

QVariantList SessionReport::LossesValue() const { return LegendValue(losses_); }
QVariantList SessionReport::RejectKindsValue() const { return LegendValue(rejectKinds_); }
// The list holds plain pointers; the filters still belong to the report and go with it.
QList<QObject*> SessionReport::FiltersValue() const { return QList<QObject*>(filters_.begin(), filters_.end()); }

std::shared_ptr<SessionReport> SessionReport::Build(const QString& target, const QString& nightKey,
                                                    const std::vector<FrameRowPtr>& candidates, const NightOf& nightOf,
                                                    const TimeZone& zone) {
    // 1-4: the night's dated rows in time order. A row's time is its UTC start; a row dated
    // only by local time with no offset of its own is placed by the night's offset, and when
    // no row of the night knows UTC, every row stays on the clock as written.
    struct Dated {
        FrameRowPtr Row;
        SessionKeys::SiteTime Time;
    };
    std::vector<Dated> dated;
    for (const FrameRowPtr& row : candidates) {
        // Null rows and rows whose result is an error take no part, here or in the totals over all
        // nights. An empty nightOf matches no row, so Build then returns null.
        if (!row || row->Result().Error) continue;
        if (!nightOf || nightOf(*row) != nightKey) continue;
        if (const auto time = SessionKeys::Time(row->Result())) dated.push_back({row, *time});
    }
    // A night without a single dated row has no report, so callers must expect null. Past this
    // line there is at least one frame.
    if (dated.empty()) return nullptr;
    // A UTC worked out from the longitude is hours off wherever the legal zone is not the
    // longitude's: such a frame is placed like one with no offset at all, on its own clock.
    bool estimated = false;
    for (Dated& d : dated) {
        // Clock is left as it was: once Utc is cleared, the row is placed by its clock like those
        // that never had one.
        if (!d.Time.UtcEstimated) continue;
        estimated = true;
        d.Time.Utc.reset();
        d.Time.OffsetMinutes.reset();
        d.Time.Source.reset();
    }
    // 7: the offset of the site's clock, as the night rule found it for the first frame that
    // knows it; the computer's zone at the first frame only when the headers tell nothing. First
    // is earliest in UTC, the earlier row on a tie.
    const Dated* earliest = nullptr;
    const Dated* earliestKnown = nullptr;
    for (const Dated& d : dated) {
        if (!d.Time.Utc) continue;
        if (!earliest || *d.Time.Utc < *earliest->Time.Utc) earliest = &d;
        if (d.Time.OffsetMinutes && (!earliestKnown || *d.Time.Utc < *earliestKnown->Time.Utc)) earliestKnown = &d;
    }
    // Stays empty exactly when no row has a UTC time left, which is what utcKnown records. A row
    // with UTC but no offset is enough to ask the computer's zone, at that row's own moment, so
    // daylight saving is that of the night and not of today.
    std::optional<int> offset;
    if (earliestKnown) offset = *earliestKnown->Time.OffsetMinutes;
    else if (earliest) offset = zone.OffsetSeconds(*earliest->Time.Utc) / 60;
    const bool utcKnown = offset.has_value();
    for (Dated& d : dated) {
        if (d.Time.Utc) continue;
        // With an offset of 120, a clock reading of 22:00 becomes 20:00 UTC. With none the reading
        // itself is stored, so Utc is then local time in all rows alike: order and gaps still
        // hold, but it must not be shown as UTC.
        d.Time.Utc = d.Time.Clock - (offset ? static_cast<Ticks>(*offset) * 60 * kTicksPerSecond : 0);
    }
    // Every row has a time by now, so the comparison may read it without a test. Rows with equal
    // times keep the order of the candidates.
    std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return *a.Time.Utc < *b.Time.Utc; });

    std::shared_ptr<SessionReport> report(new SessionReport(target, nightKey));
    SessionReport& r = *report;
    // Frames, like the filters further down, are created as children of the report and are
    // destroyed with it, so whoever keeps a pointer to one must keep the report alive too.
    for (const Dated& d : dated) r.frames_.push_back(new ReportFrame(d.Row, *d.Time.Utc, report.get()));
    // The earliest frame speaks for the night: target position, gear, observatory and site are
    // read from its header alone.
    const FrameRow& first = *r.frames_.front()->Row();
    // 0 also stands for an unknown offset, so readers must look at UtcKnown before they take it
    // for UTC.
    r.utcOffsetMinutes_ = offset.value_or(0);
    r.utcKnown_ = utcKnown;
    if (!utcKnown && estimated)
        r.skyNote_ = QStringLiteral("No sky, twilight or target altitude: these frames give only local time (DATE-LOC), "
                                    "and their time in UTC worked out from the site's longitude (SITELONG) would be hours "
                                    "off wherever the site's zone is not its longitude's.");
    else if (!utcKnown)
        r.skyNote_ = QStringLiteral("No sky, twilight or target altitude: these frames give only local time (DATE-LOC), "
                                    "and with no DATE-OBS and no site longitude (SITELONG) their time in UTC is unknown.");
    if (!utcKnown)
        r.clockNote_ = QStringLiteral("site time as written in DATE-LOC");
    else if (earliestKnown && earliestKnown->Time.Source == SessionKeys::OffsetSource::Longitude)
        r.clockNote_ = QStringLiteral("site time from the longitude, ") + ZoneName(*offset);
    else if (earliestKnown)
        r.clockNote_ = QStringLiteral("site time, ") + ZoneName(*offset);
    else
        r.clockNote_ = QStringLiteral("this computer's time, ") + ZoneName(*offset);

    // 8: target position.
    r.ra_ = Header(first, {"RA"});
    // The text card is tried only when RA is absent or holds no number. DEC and OBJCTDEC follow
    // the same order below, and each coordinate falls back on its own.
    if (!r.ra_)
        if (const auto text = Text(first, "OBJCTRA")) r.ra_ = Sky::ParseAngle(text->toStdString(), true);
    r.dec_ = Header(first, {"DEC"});
    if (!r.dec_)
        if (const auto text = Text(first, "OBJCTDEC")) r.dec_ = Sky::ParseAngle(text->toStdString(), false);

    // 9-11: summary.
    double shot = 0, kept = 0;
    int keptCount = 0;
    std::vector<double> sizes;
    for (const ReportFrame* f : r.frames_) {
        shot += f->Exposure();
        if (f->Kept()) {
            kept += f->Exposure();
            ++keptCount;
        }
        // The median takes every frame with a size in arc-seconds, rejected ones too, unlike the
        // sampling text, which prefers the kept ones.
        if (const auto v = f->FwhmArcsec()) sizes.push_back(*v);
    }
    r.summary_ = QStringLiteral("Night of %1: %2 of %3 frames kept, %4 of %5.")
                     .arg(NightLabel(nightKey))
                     .arg(keptCount)
                     .arg(r.frames_.size())
                     .arg(Duration(kept), Duration(shot));
    if (!sizes.empty())
        r.summary_ += QStringLiteral(" Median star size ") + Fixed(Stats::Median(std::span<const double>(sizes)), 1) +
                      QStringLiteral("″.");
    else
        r.summary_ += MissingStarSizes(r.frames_);

    // 12: filters.
    std::vector<QString> names;
    // Names are compared exactly as written, so two spellings of a filter make two groups. The
    // group "-" holds the frames without one.
    for (const ReportFrame* f : r.frames_)
        if (std::find(names.begin(), names.end(), f->Filter()) == names.end()) names.push_back(f->Filter());
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int ra = FilterRank(a), rb = FilterRank(b);
        if (ra != rb) return ra < rb;
        const int c = QString::localeAwareCompare(a, b);
        // Names the locale holds equal are told apart by plain comparison, so distinct names have
        // one fixed order.
        return c != 0 ? c < 0 : a < b;
    });
    double maxShot = 0;
    for (const QString& name : names) {
        double groupShot = 0, groupKept = 0;
        // Indexed by LossKind, whose values must stay within 0 to 6; a further kind needs a longer
        // array and a higher bound in the loop below.
        double lost[7] = {};
        for (const ReportFrame* f : r.frames_) {
            if (f->Filter() != name) continue;
            groupShot += f->Exposure();
            if (f->Kept()) groupKept += f->Exposure();
            else lost[static_cast<int>(Loss::Of(*f->Row()))] += f->Exposure();
        }
        // The kept time comes first, even at 0 s, and the losses follow in the order of their
        // kinds, those without time left out. Each frame goes to exactly one of them, so the
        // segments add up to the time shot and a bar is as long as its filter's share of the
        // maximum.
        std::vector<FilterKept::Segment> segments{{kKeptGreen, groupKept}};
        for (int k = 0; k < 7; ++k)
            if (lost[k] > 0) segments.emplace_back(Loss::Brush(static_cast<LossKind>(k)), lost[k]);
        r.filters_.push_back(new FilterKept(name, std::move(segments), groupShot, groupKept, report.get()));
        maxShot = std::max(maxShot, groupShot);
    }
    // Can only run after the loop, as the longest group is not known before. With no readable
    // exposure the maximum is 0, and SamplingChart::Bar then draws just its background.
    for (FilterKept* f : r.filters_) f->SetMax(maxShot);

    // 13: losses by cause.
    std::map<int, double> lostByKind;
    for (const ReportFrame* f : r.frames_)
        if (!f->Kept()) lostByKind[static_cast<int>(Loss::Of(*f->Row()))] += f->Exposure();
    for (const auto& [k, seconds] : lostByKind) {
        const auto kind = static_cast<LossKind>(k);
        r.losses_.push_back({Loss::Label(kind) + QStringLiteral(", ") + Duration(seconds), Loss::Brush(kind)});
        r.rejectKinds_.push_back({Loss::Label(kind).toLower(), Loss::Brush(kind)});
    }

    // 14: every night of the target. Undated rows (no night key) are no night: their time is
    // counted apart.
    std::set<QString> nights;
    // These sums run over all candidates rather than the report's frames. Rows are judged here by
    // their own result, as no ReportFrame exists for other nights.
    double total = 0, keptAll = 0, undated = 0, keptUndated = 0;
    bool anyUndated = false;
    for (const FrameRowPtr& row : candidates) {
        if (!row || row->Result().Error) continue;
        const QString night = nightOf ? nightOf(*row) : QString();
        const double seconds = ReportFrame::ParseExposure(row->Result().ExpTime);
        // Anything but the verdict "bad" counts as kept.
        const bool keptRow = row->Result().Verdict != "bad";
        if (night.isEmpty()) {
            anyUndated = true;
            undated += seconds;
            if (keptRow) keptUndated += seconds;
            continue;
        }
        nights.insert(night);
        total += seconds;
        if (keptRow) keptAll += seconds;
    }
    QStringList allNights;
    // A single night is left out, as the summary already gives its times. Undated frames are told
    // even then.
    if (nights.size() >= 2)
        allNights << QStringLiteral("All %1 nights: %2 kept of %3.").arg(nights.size()).arg(Duration(keptAll), Duration(total));
    if (anyUndated)
        allNights << QStringLiteral("Undated frames: %1 kept of %2.").arg(Duration(keptUndated), Duration(undated));
    r.allNights_ = allNights.join(QLatin1Char(' '));

    // 15-16: pixel scale and rig.
    for (const ReportFrame* f : r.frames_) {
        // The first frame in time order with a positive scale gives it for the whole night, so one
        // bad header at the start does not lose it.
        const auto& scale = f->Row()->Result().PixelScale;
        if (scale && *scale > 0) {
            r.pixelScale_ = scale;
            break;
        }
    }
    // Only the parts present, so a rig without TELESCOP and INSTRUME starts with its scale, and
    // a night without any part has no rig line at all.
    QStringList gear;
    if (const auto t = Text(first, "TELESCOP")) gear << *t;
    if (const auto t = Text(first, "INSTRUME")) gear << *t;
    QStringList rig;
    if (!gear.isEmpty()) rig << gear.join(QStringLiteral(" with "));
    if (r.pixelScale_) rig << Fixed(*r.pixelScale_, 2) + QStringLiteral("″ per pixel");
    QStringList sentences;
    if (!rig.isEmpty()) sentences << rig.join(QStringLiteral(", "));
    if (const auto t = Text(first, "OBSERVAT")) sentences << *t;
    // With all parts present this reads "TELESCOP with INSTRUME, 1.20″ per pixel. OBSERVAT." with
    // the cards' values in place of their names. The join puts a full stop between the sentences
    // only, so the last one is added here.
    if (!sentences.isEmpty()) r.rig_ = sentences.join(QStringLiteral(". ")) + QLatin1Char('.');

    // 17-18: flips, pier sides, site, sampling.
    for (std::size_t i = 1; i < r.frames_.size(); ++i) {
        // Neighbours in time are compared, which is why the frames had to be sorted first. A pair
        // counts only when both sides are known and differ.
        const ReportFrame& prev = *r.frames_[i - 1];
        const ReportFrame& next = *r.frames_[i];
        const auto from = prev.PierSide(), to = next.PierSide();
        if (!from || !to || *from == *to) continue;
        // The flip is placed in the middle of the gap between the end of one exposure and the
        // start of the next: a 300 s frame from 22:00 and one from 22:15 leave 22:05 to 22:15 and
        // give 22:10. An unknown exposure is 0, so the gap then begins at the earlier frame's
        // start.
        const Ticks end = prev.Utc() + static_cast<Ticks>(prev.Exposure() * kTicksPerSecond);
        r.flips_.push_back({*from, *to, Midpoint(end, next.Utc())});
    }
    r.hasPierSides_ = std::any_of(r.frames_.begin(), r.frames_.end(), [](const ReportFrame* f) { return f->PierSide().has_value(); });
    r.siteLatitude_ = Header(first, {"SITELAT"});
    r.siteLongitude_ = Header(first, {"SITELONG"});
    // Needs only the frames' pixel sizes, so it is filled without a pixel scale too; HasSampling
    // asks for both.
    r.samplingText_ = Sampling(r.frames_);
    return report;
}

}  // namespace qm
