#include "report/NightRibbonChart.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <cmath>
#include <map>
#include <optional>

#include "engine/SkyGeometry.h"
#include "engine/Stats.h"
#include "report/SessionReport.h"
#include "viewmodel/DisplayFormat.h"

namespace qm {

namespace {

constexpr Ticks kMinute = 60 * kTicksPerSecond;
constexpr double kTop = 54;  // top of the FWHM scale and of every hit box
// Plenty for any real scale; stops a loop whose step vanishes next to its values.
constexpr int kMaxScaleTicks = 1000;

QColor Rgb(const char* rgb) { return QColor(QString::fromLatin1(rgb)); }

// A label's colour: the given opacity replaces the colour's own when it is below 1.
QColor LabelColour(const QColor& brush, double opacity) {
    if (opacity >= 1) return brush;
    QColor c = brush;
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QString Fixed(double v, int decimals) { return FormatDecimals(v, decimals, CurrentCulture()); }

// Exposures are at most a day (longer ones count as unknown), so tick arithmetic cannot overflow.
double Exposure(double seconds) { return std::isfinite(seconds) && seconds > 0 && seconds <= 86'400 ? seconds : 0; }
Ticks AddSeconds(Ticks t, double seconds) { return t + static_cast<Ticks>(std::llround(Exposure(seconds) * kTicksPerSecond)); }

// One line of a plot label, `Top` below the label's top edge.
struct LabelLine {
    QString Text;
    QFont Font;
    QColor Colour;
    double Top = 0;
    QSizeF Size;  // laid out
};

// Which labels take their place first: those with one place, then the meridian's (two lines, so
// the hardest to fit), the twilight, the altitude and the median.
enum LabelRank { FixedPlace, Meridian, TwilightMark, AltitudeMark, MedianMark };

// Where a label may go: its top-left corner, and whether its lines end flush right (a label on
// the left of its line) rather than start flush left.
struct LabelPlace {
    QPointF At;
    bool FlushRight = false;
};

// A label of the plot area (one or more lines) and the places it may take, best first.
struct PlotLabel {
    LabelRank Rank;
    std::vector<LabelLine> Lines;
    std::vector<LabelPlace> Places;
    // A shorter wording for a plot with no room for Lines anywhere, and its places; empty: none.
    std::vector<LabelLine> Short = {};
    std::vector<LabelPlace> ShortPlaces = {};

    double Width() const {
        double w = 0;
        for (const LabelLine& l : Lines) w = std::max(w, l.Size.width());
        return w;
    }
    // Each line's top-left corner at a place.
    QPointF LineAt(const LabelPlace& place, const LabelLine& line) const {
        return place.At + QPointF(place.FlushRight ? Width() - line.Size.width() : 0, line.Top);
    }
    QRectF Box(const LabelPlace& place) const {
        QRectF box;
        for (const LabelLine& l : Lines) box = box.united(QRectF(LineAt(place, l), l.Size));
        return box;
    }
};

// What a label may not cover (bars with the outline a chosen one would have, dots, and every
// line), one cell per pixel, summed so that a box asks in constant time: the label layer tries
// thousands of places when the plot is crowded.
class Occupancy {
public:
    Occupancy(double width, double height)
        : columns_(Cells(width)), rows_(Cells(height)), cells_(static_cast<std::size_t>(columns_ * rows_), 0) {}
    void Add(const QRectF& box) {
        if (sealed_) return;
        const int x0 = Clamp(std::floor(box.left()), columns_), x1 = Clamp(std::ceil(box.right()), columns_);
        const int y0 = Clamp(std::floor(box.top()), rows_), y1 = Clamp(std::ceil(box.bottom()), rows_);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) cells_[static_cast<std::size_t>(y * columns_ + x)] = 1;
    }
    // A line from a to b: the box around it, so a label clear of the box is clear of the line.
    void AddSegment(QPointF a, QPointF b, double halfWidth) {
        Add(QRectF(a, b).normalized().adjusted(-halfWidth - 1, -halfWidth - 1, halfWidth + 1, halfWidth + 1));
    }
    // After the last Add: sums the cells.
    void Seal() {
        sums_.assign(static_cast<std::size_t>((columns_ + 1) * (rows_ + 1)), 0);
        for (int y = 0; y < rows_; ++y)
            for (int x = 0; x < columns_; ++x)
                Sum(x + 1, y + 1) = cells_[static_cast<std::size_t>(y * columns_ + x)] + Sum(x, y + 1) + Sum(x + 1, y) - Sum(x, y);
        sealed_ = true;
    }
    bool Clear(const QRectF& box) const {
        const int x0 = Clamp(std::floor(box.left()), columns_), x1 = Clamp(std::ceil(box.right()), columns_);
        const int y0 = Clamp(std::floor(box.top()), rows_), y1 = Clamp(std::ceil(box.bottom()), rows_);
        if (x0 >= x1 || y0 >= y1) return true;
        return At(x1, y1) - At(x0, y1) - At(x1, y0) + At(x0, y0) == 0;
    }

private:
    static int Cells(double extent) { return std::isfinite(extent) && extent > 0 ? static_cast<int>(std::ceil(extent)) : 0; }
    // Clamped to the cells there are, also for a NaN or an infinity.
    static int Clamp(double v, int limit) {
        if (!(v > 0)) return 0;
        return v < limit ? static_cast<int>(v) : limit;
    }
    std::int32_t& Sum(int x, int y) { return sums_[static_cast<std::size_t>(y * (columns_ + 1) + x)]; }
    std::int32_t At(int x, int y) const { return sums_[static_cast<std::size_t>(y * (columns_ + 1) + x)]; }
    int columns_, rows_;
    std::vector<std::uint8_t> cells_;
    std::vector<std::int32_t> sums_;
    bool sealed_ = false;
};

// Heights from `from` to `to` in steps of `step` (either direction).
std::vector<double> Heights(double from, double to, double step) {
    std::vector<double> ys;
    if (step > 0)
        for (double y = from; y <= to; y += step) ys.push_back(y);
    else
        for (double y = from; y >= to; y += step) ys.push_back(y);
    return ys;
}

}  // namespace

double NightRibbonChart::NiceStep(double x) {
    if (!(x > 0)) return 1;
    if (!std::isfinite(x)) return x;
    const double p = std::pow(10.0, std::floor(std::log10(x)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * p >= x) return m * p;
    return 10 * p;
}

NightRibbonChart::Scale NightRibbonChart::FwhmScale(const std::vector<double>& values) {
    Scale s;
    if (!values.empty()) {
        s.Median = Stats::Median(std::span<const double>(values));
        const auto [mn, mx] = std::minmax_element(values.begin(), values.end());
        s.Lo = std::max(0.0, 0.8 * *mn);
        s.Hi = 1.05 * std::min(*mx, 2.2 * s.Median);
    }
    if (s.Lo >= s.Hi) s.Hi = s.Lo + 1;
    s.Step = NiceStep((s.Hi - s.Lo) * 0.25);
    s.Lo = std::floor(s.Lo / s.Step) * s.Step;
    return s;
}

std::vector<NightRibbonChart::ScaleLabel> NightRibbonChart::ScaleLabels(const Data& data) {
    std::vector<double> values;
    for (const Frame& f : data.Frames)
        if (f.FwhmArcsec && std::isfinite(*f.FwhmArcsec)) values.push_back(*f.FwhmArcsec);
    std::vector<ScaleLabel> out;
    if (values.empty()) return out;
    const Scale scale = FwhmScale(values);
    int ticks = 0;
    for (double v = scale.Lo + scale.Step; v < scale.Hi && ticks < kMaxScaleTicks; v += scale.Step, ++ticks)
        out.push_back({v, Fixed(v, scale.Step < 1 ? 1 : 0) + QStringLiteral("″")});
    return out;
}

double NightRibbonChart::PlotWidth(const Data& data, double width) {
    const QFont font = ChartFont(11, 400);
    double widest = 0;
    for (const ScaleLabel& label : ScaleLabels(data)) widest = std::max(widest, TextSize(label.Text, font).width());
    if (widest <= 0) return width;
    // The tick, a gap and the widest label, at least as wide as a usual "2.5″" needs; never
    // more than half the chart.
    return std::max(width / 2, width - std::max(34.0, std::ceil(widest) + 10));
}

QString NightRibbonChart::Local(int utcOffsetMinutes, Ticks utc) {
    const CivilTime c = CivilFromTicks(utc + static_cast<Ticks>(utcOffsetMinutes) * kMinute);
    return QStringLiteral("%1:%2").arg(c.Hour, 2, 10, QLatin1Char('0')).arg(c.Minute, 2, 10, QLatin1Char('0'));
}

QColor NightRibbonChart::SkyColour(double a) {
    struct Stop { double Alt; int R, G, B; };
    static const Stop stops[] = {{-18, 0x07, 0x0A, 0x10}, {-12, 0x10, 0x1C, 0x32}, {-6, 0x1E, 0x32, 0x56}, {0, 0x3A, 0x56, 0x80}};
    if (std::isnan(a) || a <= -18) return QColor(stops[0].R, stops[0].G, stops[0].B);
    if (a > 0) return QColor(stops[3].R, stops[3].G, stops[3].B);
    for (int i = 1; i < 4; ++i) {
        if (a > stops[i].Alt) continue;
        const Stop& lo = stops[i - 1];
        const Stop& hi = stops[i];
        const double t = (a - lo.Alt) / (hi.Alt - lo.Alt);
        auto mix = [t](int c0, int c1) { return static_cast<int>(c0 + (c1 - c0) * t); };
        return QColor(mix(lo.R, hi.R), mix(lo.G, hi.G), mix(lo.B, hi.B));
    }
    return QColor(stops[3].R, stops[3].G, stops[3].B);
}

double NightRibbonChart::HourAngle(Ticks utc, double longitude, double ra) {
    const double l = Sky::LocalSiderealDegrees(utc, longitude);
    return std::fmod(std::fmod(l - ra, 360.0) + 540.0, 360.0) - 180.0;
}

double NightRibbonChart::X(Ticks t, Ticks start, double span, double width) {
    return static_cast<double>(t - start) / kTicksPerSecond / span * width;
}

std::vector<Ticks> NightRibbonChart::Ticks30(Ticks start, Ticks end, int utcOffsetMinutes) {
    const Ticks shift = static_cast<Ticks>(utcOffsetMinutes) * kMinute;
    const Ticks local = start + shift;
    const CivilTime c = CivilFromTicks(local);
    const Ticks hour = local - ((local % kTicksPerHour) + kTicksPerHour) % kTicksPerHour;  // down, also before year 1
    Ticks t = hour + static_cast<Ticks>((c.Minute + 29) / 30) * 30 * kMinute - shift;
    std::vector<Ticks> out;
    for (; t < end; t += 30 * kMinute) out.push_back(t);
    return out;
}

std::pair<Ticks, Ticks> NightRibbonChart::TimeRange(const std::vector<Frame>& frames) {
    if (frames.empty()) return {0, 0};
    return {frames.front().Utc - 40 * kMinute, AddSeconds(frames.back().Utc, frames.back().Exposure) + 40 * kMinute};
}

std::vector<NightRibbonChart::Twilight> NightRibbonChart::Twilights(Ticks start, Ticks end, double latitude, double longitude) {
    std::vector<Twilight> out;
    if (!(start < end)) return out;
    double a0 = Sky::SunAltitude(start, latitude, longitude);
    for (Ticks t = start; t < end; t += kMinute) {
        const double a1 = Sky::SunAltitude(t + kMinute, latitude, longitude);
        if ((a0 < -18) != (a1 < -18)) out.push_back({t, a1 >= -18});
        a0 = a1;
    }
    return out;
}

int NightRibbonChart::HourStep(double pixelsPerHour, double labelWidth) {
    // Room for the label and a gap as wide as two of its digits on either side.
    for (int hours : {1, 2, 3})
        if (hours * pixelsPerHour >= labelWidth * 1.4) return hours;
    return 4;
}

int NightRibbonChart::FrameAt(const std::vector<Hit>& hits, QPointF p) {
    for (const Hit& h : hits)
        if (h.Box.left() <= p.x() && p.x() <= h.Box.left() + h.Box.width() && h.Box.top() <= p.y() &&
            p.y() <= h.Box.top() + h.Box.height())
            return h.Frame;
    return -1;
}

NightRibbonChart::Drawing NightRibbonChart::Draw(const Data* data, double W, double H, int selected) {
    Drawing out;
    ChartScene& s = out.Scene;
    s.AddRect(QRectF(0, 0, W, H), Rgb("#070A10"));
    if (!data || data->Frames.empty() || !(W >= kMinWidth)) return out;
    const std::vector<Frame>& frames = data->Frames;

    const QColor muted = Rgb("#8B949E"), bright = Rgb("#E6EDF3"), twilight = Rgb("#9FC3E6"), gold = Rgb("#F0C674");
    const double B = H - 16 - 26;
    const auto [start, end] = TimeRange(frames);
    const double span = static_cast<double>(end - start) / kTicksPerSecond;
    const std::vector<ScaleLabel> scaleLabels = ScaleLabels(*data);
    // The plot, left of the scale's own column.
    const double P = PlotWidth(*data, W);
    auto X = [&, start = start](Ticks t) { return NightRibbonChart::X(t, start, span, P); };

    std::vector<double> values;
    for (const Frame& f : frames)
        if (f.FwhmArcsec && std::isfinite(*f.FwhmArcsec)) values.push_back(*f.FwhmArcsec);
    const Scale scale = FwhmScale(values);
    auto Y = [&](double v) { return B - (std::min(v, scale.Hi) - scale.Lo) / (scale.Hi - scale.Lo) * (B - kTop); };
    auto TY = [](double r) { return 14 + 30 * (1.04 - std::clamp(r, 0.74, 1.04)) / 0.3; };
    // Labels of the plot area are placed last, where they cover no bar and no line (see the
    // label layer below): each with the positions it may take, in order of preference.
    std::vector<PlotLabel> labels;
    Occupancy taken(P, B);
    auto line = [](const QString& text, const QColor& brush, int weight, double size, double opacity, double top = 0) {
        const QFont font = ChartFont(size, weight);
        return LabelLine{text, font, LabelColour(brush, opacity), top, TextSize(text, font)};
    };
    auto labelSize = [](const QString& text, int weight, double size) { return TextSize(text, ChartFont(size, weight)); };

    // A header may say "NaN" or "Infinity" for a number; such a site or position is no site.
    // Nor is a site whose clock has no known offset from UTC: nothing of the sky can be placed.
    auto known = [](const std::optional<double>& v) { return v && std::isfinite(*v); };
    const bool site = data->UtcKnown && known(data->SiteLatitude) && known(data->SiteLongitude);
    const bool position = known(data->Ra) && known(data->Dec);
    if (site) {
        const double lat = *data->SiteLatitude, lon = *data->SiteLongitude;
        // Sky strips every 4 minutes.
        for (Ticks t = start; t < end; t += 4 * kMinute)
            s.AddRect(QRectF(X(t), 0, std::min(X(t + 4 * kMinute) + 0.6, P) - X(t), B), SkyColour(Sky::SunAltitude(t, lat, lon)));
        // Astronomical twilight crossings. The label keeps to its side of the line (before it at
        // dusk, after it at dawn) and climbs out of the bars; failing that, the other side.
        for (const Twilight& tw : Twilights(start, end, lat, lon)) {
            const double x = X(tw.Utc);
            s.AddLine({x, 0}, {x, B}, LabelColour(twilight, 0.35), 1, {2, 4});
            taken.AddSegment({x, 0}, {x, B}, 0.5);
            const QString text = (tw.Dawn ? QStringLiteral("Astronomical dawn ") : QStringLiteral("Astronomical dusk ")) +
                                 Local(data->UtcOffsetMinutes, tw.Utc);
            const QString brief = (tw.Dawn ? QStringLiteral("Dawn ") : QStringLiteral("Dusk ")) + Local(data->UtcOffsetMinutes, tw.Utc);
            auto placesFor = [&](const QString& label) {
                const double w = labelSize(label, 400, 12).width();
                auto clampX = [&](double left) { return std::max(4.0, std::min(left, P - 4 - w)); };
                const double own = clampX(tw.Dawn ? x + 6 : x - w - 6), other = clampX(tw.Dawn ? x - w - 6 : x + 6);
                std::vector<LabelPlace> at;
                for (double side : {own, other})
                    for (double y : Heights(B - 22, 0, -8)) at.push_back({{side, y}});
                return at;
            };
            labels.push_back({TwilightMark, {line(text, twilight, 400, 12, 0.8)}, placesFor(text), {line(brief, twilight, 400, 12, 0.8)},
                              placesFor(brief)});
        }
        // The target's altitude.
        if (position) {
            QPolygonF points;
            for (Ticks t = start; t <= end; t += 5 * kMinute) {
                const double alt = Sky::Altitude(t, *data->Ra, *data->Dec, lat, lon);
                points << QPointF(X(t), B - (B - kTop) * std::max(alt, 0.0) / 90);
            }
            QPolygonF fill;
            fill << QPointF(0, B) << points << QPointF(P, B);
            s.AddPolygon(fill, WithOpacity("#7C5CBF", 0.16));
            s.AddPolyline(points, WithOpacity("#8E6FD0", 0.7), 1.5);
            for (int i = 1; i < points.size(); ++i) taken.AddSegment(points[i - 1], points[i], 0.75);
            const double altEnd = Sky::Altitude(end, *data->Ra, *data->Dec, lat, lon);
            const QString text = data->Target + QLatin1Char(' ') + Fixed(altEnd, 0) + QStringLiteral("° up");
            const QString brief = Fixed(altEnd, 0) + QStringLiteral("° up");
            const double y = points.isEmpty() ? kTop : points.back().y();
            // Near the end of the curve first, then the free heights nearest to it.
            std::vector<double> ys = Heights(0, B - 16, 4);
            std::stable_sort(ys.begin(), ys.end(), [&](double a, double b) { return std::abs(a - (y - 20)) < std::abs(b - (y - 20)); });
            auto placesFor = [&](const QString& label) {
                const double left = std::max(4.0, P - labelSize(label, 400, 12).width() - 8);
                std::vector<LabelPlace> at{{{left, y - 20}}, {{left, y + 4}}, {{left, y - 36}}};
                for (double each : ys) at.push_back({{left, each}});
                return at;
            };
            labels.push_back({AltitudeMark, {line(text, Rgb("#A58BDB"), 400, 12, 1)}, placesFor(text), {line(brief, Rgb("#A58BDB"), 400, 12, 1)},
                              placesFor(brief)});
        }
    }

    // Meridian flips, else the meridian crossing: two lines beside the line, high up in the
    // band above the bars, else lower down where the bars leave room; the other side last.
    auto meridian = [&](double x, const QString& first, const QString& second, std::vector<LabelLine> brief, bool dashed) {
        s.AddLine({x, 34}, {x, B}, gold, 1.5, dashed ? QVector<qreal>{5, 4} : QVector<qreal>{});
        taken.AddSegment({x, 34}, {x, B}, 0.75);
        const std::vector<LabelLine> full{line(first, gold, 400, 12, 1), line(second, gold, 400, 11, 0.7, 16)};
        auto placesFor = [&](const std::vector<LabelLine>& lines) {
            double w = 0;
            for (const LabelLine& l : lines) w = std::max(w, l.Size.width());
            const bool left = x + lines.front().Size.width() + 8 > P;
            std::vector<LabelPlace> at;
            for (bool onLeft : {left, !left}) {
                const double edge = onLeft ? x - w - 6 : x + 6;
                for (double y : {38.0, 22.0, 6.0}) at.push_back({{edge, y}, onLeft});
                for (double y : Heights(0, B - 30, 3)) at.push_back({{edge, y}, onLeft});
            }
            return at;
        };
        labels.push_back({Meridian, full, placesFor(full), brief, placesFor(brief)});
    };
    if (!data->Flips.empty()) {
        for (const Flip& flip : data->Flips)
            meridian(X(flip.Utc), QStringLiteral("Meridian flip ") + Local(data->UtcOffsetMinutes, flip.Utc),
                     flip.From.toLower() + QStringLiteral(" ← → ") + flip.To.toLower(),
                     {line(QStringLiteral("Flip ") + Local(data->UtcOffsetMinutes, flip.Utc), gold, 400, 12, 1)},
                     false);
    } else if (site && !data->HasPierSides && known(data->Ra)) {
        for (Ticks t = start; t < end; t += kMinute) {
            const double h0 = HourAngle(t, *data->SiteLongitude, *data->Ra);
            const double h1 = HourAngle(t + kMinute, *data->SiteLongitude, *data->Ra);
            if (h0 < 0 && h1 >= 0) {
                meridian(X(t), QStringLiteral("On the meridian ") + Local(data->UtcOffsetMinutes, t),
                         QStringLiteral("the mount flips about here"),
                         {line(QStringLiteral("Meridian ") + Local(data->UtcOffsetMinutes, t), gold, 400, 12, 1)}, true);
                break;
            }
        }
    }

    // FWHM scale, in its own column right of the plot so no bar can hide it, and the median.
    if (!values.empty()) {
        const QFont scaleFont = ChartFont(11, 400);
        for (const ScaleLabel& tick : scaleLabels) {
            const double y = Y(tick.Value);
            s.AddLine({P, y}, {P + 4, y}, WithOpacity("#E6EDF3", 0.3), 1);
            const QSizeF size = TextSize(tick.Text, scaleFont);
            s.AddText(tick.Text, scaleFont, {P + 6, y - size.height() / 2}, muted);
        }
        const double y = Y(scale.Median);
        s.AddLine({0, y}, {P, y}, WithOpacity("#E6EDF3", 0.28), 1, {4, 5});
        taken.AddSegment({0, y}, {P, y}, 0.5);
        const QString text = QStringLiteral("Median ") + Fixed(scale.Median, 1) + QStringLiteral("″");
        const double w = labelSize(text, 400, 12).width();
        // Along the line from the left and the right end, just above or below it, else in the
        // band above the bars.
        std::vector<LabelPlace> at;
        for (double dy : {-18.0, 3.0, -34.0})
            for (double left : {8.0, P - w - 8}) at.push_back({{left, y + dy}});
        for (double left = 8; left + w <= P - 8; left += 12)
            for (double dy : {-18.0, 3.0}) at.push_back({{left, y + dy}});
        for (double top : {38.0, 22.0})
            for (double left = 8; left + w <= P - 8; left += 12) at.push_back({{left, top}});
        labels.push_back({MedianMark, {line(text, bright, 400, 12, 0.6)}, std::move(at)});
    }

    // Frame bars. When the bars crowd closer than their width (thousands of short exposures),
    // they are drawn as one picture, square, each colour filled down from its highest bar over
    // each pixel column: bar by bar, most would be painted over anyway, each at full cost.
    // Every frame keeps its hit box.
    const bool dense = static_cast<double>(frames.size()) > W / 3;
    struct BarBox {
        double X, Y, W;
        QColor Fill;
        bool Sized;
    };
    std::vector<BarBox> bars;
    bars.reserve(frames.size());
    // Labels keep clear of every bar and of the outline a chosen bar would have (with a pixel
    // to spare), so they stay where they are whichever frame is chosen.
    constexpr double kOutline = 2.5;
    constexpr double kBarMargin = kOutline / 2 + 1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        const double x = X(f.Utc);
        const double w = std::max(3.0, X(AddSeconds(f.Utc, f.Exposure)) - x - 1.5);
        const bool sized = f.FwhmArcsec && std::isfinite(*f.FwhmArcsec);
        const double y = sized ? Y(*f.FwhmArcsec) : kTop + 0.4 * (B - kTop);
        bars.push_back({x, y, w, f.Kept ? WithOpacity("#3FB950", 0.82) : f.Brush, sized});
        taken.Add(QRectF(x, y, w, B - y).adjusted(-kBarMargin, -kBarMargin, kBarMargin, kBarMargin));
        out.Hits.push_back({static_cast<int>(i), QRectF(x, kTop, w + 1.5, B - kTop)});
    }
    auto overRange = [&](std::size_t i, double x, double w) {
        if (bars[i].Sized && *frames[i].FwhmArcsec > scale.Hi) {
            s.AddLine({x, bars[i].Y + 5}, {x + w, bars[i].Y + 2}, Rgb("#070A10"), 2);
            s.AddLine({x, bars[i].Y + 9}, {x + w, bars[i].Y + 6}, Rgb("#070A10"), 2);
        }
    };
    if (!dense) {
        for (std::size_t i = 0; i < bars.size(); ++i) {
            const BarBox& b = bars[i];
            const bool isSelected = static_cast<int>(i) == selected;
            s.AddRect(QRectF(b.X, b.Y, b.W, B - b.Y), b.Fill, 1.5, isSelected ? QColor(Qt::white) : QColor(), kOutline);
            overRange(i, b.X, b.W);
        }
    } else {
        // Per colour, in order of first use, the top of its highest bar over each pixel column,
        // filled down to the axis in one picture.
        const int columns = static_cast<int>(std::ceil(W));
        const int rows = static_cast<int>(std::ceil(B));
        QImage picture(columns, rows, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        std::vector<QRgb> colours;
        for (const BarBox& b : bars)
            if (std::find(colours.begin(), colours.end(), b.Fill.rgba()) == colours.end()) colours.push_back(b.Fill.rgba());
        std::vector<double> top(static_cast<std::size_t>(columns));
        for (const QRgb colour : colours) {
            std::fill(top.begin(), top.end(), std::numeric_limits<double>::infinity());
            for (std::size_t i = 0; i < bars.size(); ++i) {
                const BarBox& b = bars[i];
                if (b.Fill.rgba() != colour) continue;
                const int from = std::clamp(static_cast<int>(std::floor(b.X)), 0, columns);
                const int to = std::clamp(static_cast<int>(std::ceil(b.X + b.W)), 0, columns);
                for (int px = from; px < to; ++px) top[std::size_t(px)] = std::min(top[std::size_t(px)], b.Y);
            }
            const QRgb src = qPremultiply(colour);
            const int srcAlpha = qAlpha(src);
            for (int px = 0; px < columns; ++px) {
                if (!std::isfinite(top[std::size_t(px)])) continue;
                for (int py = std::clamp(static_cast<int>(std::lround(top[std::size_t(px)])), 0, rows); py < rows; ++py) {
                    QRgb& dst = reinterpret_cast<QRgb*>(picture.scanLine(py))[px];
                    auto over = [&](int s8, int d8) { return s8 + d8 * (255 - srcAlpha) / 255; };
                    dst = qRgba(over(qRed(src), qRed(dst)), over(qGreen(src), qGreen(dst)), over(qBlue(src), qBlue(dst)),
                                over(srcAlpha, qAlpha(dst)));
                }
            }
        }
        s.AddImage(std::move(picture), QPointF(0, 0));
        // Bars past the scale all reach its top: one mark per pixel column.
        std::vector<bool> marked(static_cast<std::size_t>(columns), false);
        for (std::size_t i = 0; i < bars.size(); ++i) {
            const int px = static_cast<int>(std::floor(bars[i].X));
            if (px < 0 || px >= columns || marked[std::size_t(px)] || !bars[i].Sized || !(*frames[i].FwhmArcsec > scale.Hi)) continue;
            marked[std::size_t(px)] = true;
            overRange(i, bars[i].X, bars[i].W);
        }
        if (selected >= 0 && static_cast<std::size_t>(selected) < bars.size()) {
            const BarBox& b = bars[std::size_t(selected)];
            s.AddRect(QRectF(b.X, b.Y, b.W, B - b.Y), b.Fill, 1.5, QColor(Qt::white), kOutline);
        }
    }

    // The stars' brightness. Labels never cover its dots or its line.

    std::vector<const Frame*> bright2;
    for (const Frame& f : frames)
        if (f.Transparency && std::isfinite(*f.Transparency)) bright2.push_back(&f);
    if (bright2.size() >= 2) {
        QPolygonF trackLine;
        for (const Frame* f : bright2) trackLine << QPointF(X(f->Utc) + 4, TY(*f->Transparency));
        s.AddPolyline(trackLine, WithOpacity("#9FC3E6", 0.85), 1.5);
        // Crowded dots on the same pixel are drawn once.
        QPoint last(INT_MIN, INT_MIN);
        for (std::size_t i = 0; i < bright2.size(); ++i) {
            if (!bright2[i]->Dimmer) continue;
            const QPointF c = trackLine[int(i)];
            if (dense && c.toPoint() == last) continue;
            last = c.toPoint();
            s.AddEllipse(QRectF(c.x() - 3, c.y() - 3, 6, 6), Loss::Brush(LossKind::Cloud));
            taken.Add(QRectF(c.x() - 3, c.y() - 3, 6, 6));
        }
        labels.push_back({FixedPlace, {line(QStringLiteral("Star brightness"), twilight, 400, 11.5, 0.75)}, {{{8, 0}}}});
        for (int i = 1; i < trackLine.size(); ++i) taken.AddSegment(trackLine[i - 1], trackLine[i], 0.75);
    }

    // Filter band: one pill per run of one filter.
    s.AddRect(QRectF(0, B, W, 16), Rgb("#0E131B"));
    for (std::size_t i = 0, k = 0; i < frames.size(); ++k) {
        std::size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1].Filter == frames[i].Filter) ++j;
        const double x0 = X(frames[i].Utc), x1 = X(AddSeconds(frames[j].Utc, frames[j].Exposure));
        s.AddRect(QRectF(x0, B + 3, std::max(1.0, x1 - x0 - 2), 10), Rgb(k % 2 == 0 ? "#1F2733" : "#2A3342"), 2);
        const QSizeF size = labelSize(frames[i].Filter, 600, 10.5);
        if (x1 - x0 > size.width() + 6)
            s.AddText(frames[i].Filter, ChartFont(10.5, 600), {(x0 + x1 - size.width()) / 2, B + (16 - size.height()) / 2}, muted);
        i = j + 1;
    }

    // Time axis: short ticks on the local half hours, long labelled ones every 1, 2, 3 or 4 hours
    // of the local clock, as many as leave each label its room, so the labels step evenly.
    s.AddRect(QRectF(0, B + 16, W, 26), Rgb("#0B0E14"));
    const QFont hourFont = ChartFont(12, 400);
    const int step = HourStep(P / span * 3600, TextSize(QStringLiteral("00:00"), hourFont).width());
    double lastRight = -std::numeric_limits<double>::infinity();
    for (Ticks t : Ticks30(start, end, data->UtcOffsetMinutes)) {
        const CivilTime local = CivilFromTicks(t + static_cast<Ticks>(data->UtcOffsetMinutes) * kMinute);
        const bool labelled = local.Minute == 0 && local.Hour % step == 0;
        const double x = X(t);
        s.AddLine({x, B + 16}, {x, labelled ? B + 23 : B + 20}, Rgb("#5B6573"), 1);
        if (!labelled) continue;
        const QString text = Local(data->UtcOffsetMinutes, t);
        const QSizeF size = TextSize(text, hourFont);
        const double left = std::max(2.0, std::min(x - size.width() / 2, W - size.width() - 2));
        // Only a label pushed in from the chart's edge can come near its neighbour.
        if (left < lastRight + 6) continue;
        s.AddText(text, hourFont, {left, H - size.height() - 4}, muted);
        lastRight = left + size.width();
    }

    // The label layer, over everything: each label takes the first of its places inside the
    // plot that covers no bar, dot, line or label placed before it; failing all of them, the
    // free place nearest its first, so a crowded plot moves a label rather than lose it, and
    // where even that finds no room, the same in its shorter wording. They go in the order of
    // their rank, so those with one place are never crowded out.
    taken.Seal();
    std::stable_sort(labels.begin(), labels.end(), [](const PlotLabel& a, const PlotLabel& b) { return a.Rank < b.Rank; });
    std::vector<QRectF> placed;
    auto fits = [&](const PlotLabel& l, const LabelPlace& place) {
        const QRectF box = l.Box(place);
        if (box.top() < 0 || box.bottom() > B || box.left() < 0 || box.right() > P) return false;
        if (!taken.Clear(box)) return false;
        const QRectF spaced = box.adjusted(-2, -1, 2, 1);
        return std::none_of(placed.begin(), placed.end(), [&](const QRectF& o) { return o.intersects(spaced); });
    };
    // The first of its own places where a label fits.
    auto ownPlace = [&](const PlotLabel& l) -> std::optional<LabelPlace> {
        for (const LabelPlace& place : l.Places)
            if (fits(l, place)) return place;
        return std::nullopt;
    };
    // The free place nearest its first.
    auto nearestPlace = [&](const PlotLabel& l) -> std::optional<LabelPlace> {
        const LabelPlace& want = l.Places.front();
        const QSizeF size = l.Box(want).size();
        std::vector<std::pair<double, LabelPlace>> anywhere;
        for (double y = 0; y + size.height() <= B; y += 3)
            for (double x = 2; x + size.width() <= P - 2; x += 4) {
                const double dx = x - want.At.x(), dy = y - want.At.y();
                anywhere.push_back({dx * dx + dy * dy, {{x, y}, want.FlushRight}});
            }
        std::stable_sort(anywhere.begin(), anywhere.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [distance, place] : anywhere)
            if (fits(l, place)) return place;
        return std::nullopt;
    };
    // Own places first for every label, in full or short, so no label's second choice takes
    // another's first; then the rest where they can.
    std::vector<std::optional<LabelPlace>> chosen(labels.size());
    auto settle = [&](std::size_t i, const std::function<std::optional<LabelPlace>(const PlotLabel&)>& find) {
        PlotLabel& l = labels[i];
        if (chosen[i] || l.Places.empty()) return;
        chosen[i] = find(l);
        if (!chosen[i] && !l.Short.empty()) {
            PlotLabel brief = l;
            brief.Lines = l.Short;
            if (!l.ShortPlaces.empty()) brief.Places = l.ShortPlaces;
            if ((chosen[i] = find(brief))) l = std::move(brief);
        }
        if (chosen[i]) placed.push_back(l.Box(*chosen[i]));
    };
    for (std::size_t i = 0; i < labels.size(); ++i) settle(i, ownPlace);
    for (std::size_t i = 0; i < labels.size(); ++i) settle(i, nearestPlace);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!chosen[i]) continue;  // no free room in the whole plot
        for (const LabelLine& text : labels[i].Lines) s.AddText(text.Text, text.Font, labels[i].LineAt(*chosen[i], text), text.Colour);
    }
    return out;
}

}  // namespace qm
