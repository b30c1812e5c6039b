// Chart geometry without a window: the gauge's columns and legend, the segment bar, the
// ribbon's time mapping, ticks, scale, bars, brightness track, filter pills, sky colours and
// hit list.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <cmath>
#include <functional>
#include <limits>

#include "report/NightRibbonChart.h"
#include "report/SamplingChart.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RowTestSupport.h"

namespace qm::test {
namespace {

// Frame times in the longer nights are built by adding multiples of this to a start time, so
// series can run past midnight without any calendar arithmetic.
constexpr Ticks kMinute = 60 * kTicksPerSecond;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The date is fixed at 9 March 2024 and the time is UTC, so two calls differ only by their clock
// time. The local hour that a label shows comes from the data's UtcOffsetMinutes, not from here.
Ticks At(int hour, int minute) { return TicksFromCivil({2024, 3, 9, hour, minute, 0, 0}); }

// Sets only what places and sizes a bar: start, length in seconds, star size and filter. Kept,
// Dimmer, Transparency and Brush keep their defaults until a test sets them. Leaving out the size
// gives a frame without an FWHM, which is drawn at a fixed height instead of being left out.
NightRibbonChart::Frame Bar(Ticks utc, double exposure, std::optional<double> fwhm = std::nullopt, const char* filter = "L") {
    NightRibbonChart::Frame f;
    f.Utc = utc;
    f.Exposure = exposure;
    f.FwhmArcsec = fwhm;
    f.Filter = QString::fromLatin1(filter);
    return f;
}

// Labels are formatted with the default locale, which is shared by the whole process. It is set to
// the C locale before and after each test, so expected texts such as "2.0″" hold on a machine with
// another language and no test passes its locale on to the next.
class Charts : public ::testing::Test {
protected:
    void SetUp() override {
        QtApp();
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

// ---- Sampling gauge and segment bar ----

TEST_F(Charts, GaugeBinsColumnsAndTallestColumn) {
    // Bins are a quarter of a pixel wide and keyed by the size times four, rounded down: 2.0 gives
    // 8, 2.2 gives 8.8 and so also 8, and 0.3 gives 1.2 and so 1.
    EXPECT_EQ(SamplingChart::Histogram({2.0, 2.2, 0.3}), (std::map<int, int>{{1, 1}, {8, 2}}));
    EXPECT_EQ(SamplingChart::Histogram({1.0}), (std::map<int, int>{{4, 1}}));
    // The sizes land in bins 8, 8, 8, 0 and 80. Halved for 2×2 binning they become 1.0, 1.05, 1.1,
    // 0.1 and 10, which land in bins 4, 4, 4, 0 and 40. The missing second value leaves out the
    // arcsecond scale, so the legends below carry no number.
    const SamplingChart::Data data{{2.0, 2.1, 2.2, 0.2, 20.0}, std::nullopt};
    const double W = 600;
    const ChartScene s = SamplingChart::Gauge(&data, W, 150);
    std::vector<const ChartShape*> filled, dashed;
    // Solid columns show the sizes as shot and dashed ones the sizes after binning. Both stand on
    // the same base line, which is what tells a column from any other rectangle in the scene.
    for (const ChartShape* r : s.OfKind(ChartShape::Rect)) {
        if (r->Box.bottom() != 74) continue;  // columns stand on y 74
        (r->Dashes.isEmpty() ? filled : dashed).push_back(r);
    }
    ASSERT_EQ(filled.size(), 3u);  // bins 0 (0.2 px), 8 (three sizes), 80 (20 px)
    ASSERT_EQ(dashed.size(), 3u);  // halved: bins 0, 4, 40
    // Three of the five sizes share bin 8, so that column sets the full height of 44. A bin with
    // one size gets 44 / 3, about 14.67.
    const ChartShape* tallest = *std::max_element(filled.begin(), filled.end(),
                                                  [](auto a, auto b) { return a->Box.height() < b->Box.height(); });
    EXPECT_DOUBLE_EQ(tallest->Box.height(), 44);
    // Bin 8 starts at 8 / 4 = 2.0 px, so the column begins where the axis puts 2.0, moved in by
    // half a pixel.
    EXPECT_DOUBLE_EQ(tallest->Box.left(), SamplingChart::X(2.0, W) + 0.5);
    EXPECT_DOUBLE_EQ(filled[0]->Box.height(), 44.0 / 3) << "the others in proportion";
    // Bin 0 covers 0 to 0.25 px, and both of its edges are held to the left end of the axis. The
    // column would have no width left, so it is drawn 1 px wide. Indexes 0 and 2 rely on the
    // columns being drawn in rising bin order.
    EXPECT_EQ(filled[0]->Box, QRectF(0.5, 74 - 44.0 / 3, 1, 44.0 / 3)) << "below 1 px collapses at the left";
    EXPECT_EQ(filled[2]->Box, QRectF(W + 0.5, 74 - 44.0 / 3, 1, 44.0 / 3)) << "above 8.5 px at the right";
    ASSERT_NE(s.FindText("As shot"), nullptr);
    EXPECT_EQ(s.FindText("As shot")->Label, "As shot");
    EXPECT_EQ(s.FindText("Binned")->Label, QString::fromUtf8("Binned 2×2"));
    ASSERT_EQ(s.OfKind(ChartShape::Gradient).size(), 1u);
    EXPECT_EQ(s.OfKind(ChartShape::Gradient)[0]->Box, QRectF(0, 80, W, 14));
}

// The binned scale must be doubled before it is rounded: 1.555 × 2 gives 3.11, while doubling the
// rounded 1.56 would print 3,12.
TEST_F(Charts, GaugeLegendInTheUsersCulture) {
    const SamplingChart::Data data{{2.0}, 1.555};
    // Has to be in place before Gauge is called, because the label texts are already formatted in
    // the scene it returns.
    ScopedLocale german{QLocale(QLocale::German, QLocale::Germany)};
    const ChartScene s = SamplingChart::Gauge(&data, 500, 150);
    EXPECT_EQ(s.FindText("As shot")->Label, QString::fromUtf8("As shot, 1,56″/px"));
    EXPECT_EQ(s.FindText("Binned")->Label, QString::fromUtf8("Binned 2×2, 3,11″/px"));
}

// However narrow, the gauge's texts stay inside it and never print over one another: the
// binned legend takes a line of its own, a zone label without room is left out.
TEST_F(Charts, GaugeTextsNeverOverlapAtAnyWidth) {
    const SamplingChart::Data data{{1.6, 2.4, 3.1, 4.8}, 1.4567};
    // The widths go from roomy to far too narrow, so the layout passes through its stages: one
    // legend line, two legend lines, and zone labels dropped.
    for (double W : {600.0, 330.0, 260.0, 200.0, 120.0}) {
        SCOPED_TRACE(W);
        const ChartScene s = SamplingChart::Gauge(&data, W, 150);
        const auto texts = s.OfKind(ChartShape::Text);
        for (std::size_t a = 0; a < texts.size(); ++a)
            for (std::size_t b = a + 1; b < texts.size(); ++b)
                EXPECT_FALSE(texts[a]->Box.intersects(texts[b]->Box)) << texts[a]->Label.toStdString() << " / " << texts[b]->Label.toStdString();
        // Unlike the zone labels, both legends have to be present at each width, since without
        // them solid and dashed columns can't be told apart. Their right edge is checked from 200
        // px up.
        for (const char* legend : {"As shot", "Binned"}) {
            const ChartShape* t = s.FindText(QString::fromLatin1(legend));
            ASSERT_NE(t, nullptr) << legend;
            if (W >= 200) {
                EXPECT_LE(t->Box.right(), W) << legend;
            }
        }
        // The texts share the space above the scale with the columns, so a legend that moves to a
        // second line must still clear the tallest column.
        for (const ChartShape* column : s.OfKind(ChartShape::Rect)) {
            if (column->Box.bottom() != 74) continue;
            for (const ChartShape* t : texts) EXPECT_FALSE(column->Box.intersects(t->Box)) << t->Label.toStdString();
        }
        EXPECT_NE(s.FindText("Blocky stars"), nullptr);
    }
    const ChartScene wide = SamplingChart::Gauge(&data, 600, 150);
    // A top of 2 is the first legend line. A binned legend moved to its own line would sit lower.
    EXPECT_EQ(wide.FindText("Binned")->Box.top(), 2) << "one legend line where it fits";
    EXPECT_NE(wide.FindText("Well sampled"), nullptr);
    EXPECT_NE(wide.FindText("Oversampled"), nullptr);
}

TEST_F(Charts, GaugeAndBarEdgeCases) {
    const SamplingChart::Data none{{}, 1.0};
    // The arcsecond scale of 1.0 is given here, so the empty scene comes from the missing sizes
    // alone.
    EXPECT_TRUE(SamplingChart::Gauge(&none, 500, 150).Shapes.empty()) << "no sizes: not even the scale";
    const SamplingChart::Data some{{2.0}, 1.0};
    // One pixel under the narrowest width that is drawn; a gauge 50 px wide still appears.
    EXPECT_TRUE(SamplingChart::Gauge(&some, 49, 150).Shapes.empty());
    const double inf = std::numeric_limits<double>::infinity();
    // A layout may offer unlimited width. The answer has to be a finite size, so a default width
    // takes the place of infinity.
    EXPECT_EQ(SamplingChart::Measure(inf), QSizeF(500, 150));
    EXPECT_EQ(SamplingChart::MeasureBar(inf), QSizeF(200, 16));

    // The segments hold 1200 s and 600 s, together the 1800 s passed after them. Segment widths
    // are measured against the maximum set below and not against this sum, so bars of several
    // filters can be compared by length.
    FilterKept half(QStringLiteral("L"), {{QColor(Qt::green), 1200}, {QColor(Qt::red), 600}}, 1800, 1200, nullptr);
    half.SetMax(3600);
    // The shapes belong to the scene: it must outlive the pointers into it.
    const ChartScene bar = SamplingChart::Bar(&half, 200, 16);
    const auto rects = bar.OfKind(ChartShape::Rect);
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0]->Fill, QColor(0x1A, 0x20, 0x2B));
    // 1200 of 3600 s on a 200 px bar is 66.7 px. The red segment starts exactly there and takes
    // 600 of 3600 s, or 33.3 px, which leaves the right half showing the background.
    EXPECT_EQ(rects[1]->Box, QRectF(0, 0, 200.0 / 3, 16));
    EXPECT_EQ(rects[2]->Box, QRectF(200.0 / 3, 0, 200.0 / 6, 16)) << "30 of 60 min fill half the bar";
    FilterKept empty(QStringLiteral("L"), {{QColor(Qt::green), 0}}, 0, 0, nullptr);
    EXPECT_EQ(SamplingChart::Bar(&empty, 200, 16).OfKind(ChartShape::Rect).size(), 1u) << "Max 0: background only";
}

// ---- Night ribbon ----

TEST_F(Charts, NiceStepsAndScale) {
    struct Case { double x, step; };
    // A step is rounded up to the next 1, 2 or 5 times a power of ten: 0.11 becomes 0.2, 3 becomes
    // 5 and 7 becomes 10. Values already on such a step, 0.1 and 20, stay as they are. Zero and
    // negative input give 1, so a caller never gets a step it can't count with.
    const Case cases[] = {{0, 1}, {-3, 1}, {0.3875, 0.5}, {0.1, 0.1}, {0.11, 0.2}, {3, 5}, {7, 10}, {20, 20}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(NightRibbonChart::NiceStep(c.x), c.step) << c.x;
    // The top is 5 % above the largest size, 3.0 × 1.05 = 3.15, so the tallest bar stays clear of
    // the edge. The bottom is a whole number of steps, 3 × 0.5 = 1.5, and lies below the smallest
    // size so that even the sharpest frame has a visible bar.
    const auto s = NightRibbonChart::FwhmScale({2.0, 2.4, 3.0});
    EXPECT_DOUBLE_EQ(s.Median, 2.4);
    EXPECT_DOUBLE_EQ(s.Hi, 3.15);
    EXPECT_DOUBLE_EQ(s.Step, 0.5);
    EXPECT_DOUBLE_EQ(s.Lo, 1.5);
}

TEST_F(Charts, SkyColours) {
    struct Case { double altitude; QColor colour; };
    // The colour is held constant at -18° and below and at 0° and above. The -15° case falls
    // between fixed points and checks the blend: each channel lies between those for -18° and -6°.
    const Case cases[] = {{-40, QColor(0x07, 0x0A, 0x10)}, {-18, QColor(0x07, 0x0A, 0x10)}, {-15, QColor(0x0B, 0x13, 0x21)},
                          {-6, QColor(0x1E, 0x32, 0x56)},  {0, QColor(0x3A, 0x56, 0x80)},  {30, QColor(0x3A, 0x56, 0x80)}};
    for (const Case& c : cases) EXPECT_EQ(NightRibbonChart::SkyColour(c.altitude), c.colour) << c.altitude;
}

TEST_F(Charts, OneFrameTimeAxisAndClockTicks) {
    struct Case { const char* name; int offset; int longTicks; int ticks; QStringList labels; };
    // The axis runs from 21:20 to 22:45 UTC. At +2:00 that is 23:20 to 00:45 local, with ticks at
    // 23:30, 00:00 and 00:30, of which only the full hour is long and labelled. At +5:45 it is
    // 03:05 to 04:30, with ticks at 03:30 and 04:00.
    const Case cases[] = {
        {"utc-plus-two", 120, 1, 3, {"00:00"}},
        // Ticks on the local half hours (03:30, 04:00 local), so this offset is labelled too.
        {"utc-plus-five-forty-five", 345, 1, 2, {"04:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NightRibbonChart::Data d;
        d.Frames = {Bar(At(22, 0), 300)};
        d.UtcOffsetMinutes = c.offset;
        const double W = 1020, H = 240, B = H - 42;
        const auto drawing = NightRibbonChart::Draw(&d, W, H, -1);
        ASSERT_EQ(drawing.Hits.size(), 1u);
        // The axis adds 2400 s on each side of the frames, so a single 300 s frame spans 2400 +
        // 300 + 2400 = 5100 s. At 1020 px that is 0.2 px a second, and the bar starts at 480.
        EXPECT_DOUBLE_EQ(drawing.Hits[0].Box.left(), 2400.0 / 5100 * W);
        EXPECT_EQ(NightRibbonChart::Ticks30(At(21, 20), At(22, 45)), (std::vector<Ticks>{At(21, 30), At(22, 0), At(22, 30)}));
        // With this offset 22:45 UTC is itself a local half hour, 04:30, yet it is not in the
        // list: the end of the range is exclusive.
        EXPECT_EQ(NightRibbonChart::Ticks30(At(21, 20), At(22, 45), 345), (std::vector<Ticks>{At(21, 45), At(22, 15)}));
        int longTicks = 0, shortTicks = 0;
        // Both kinds of tick start 16 px below the plot's base line and differ only in length, 7
        // px for a full hour and 4 px for a half hour. Lines that start elsewhere belong to other
        // parts of the chart.
        for (const ChartShape* l : drawing.Scene.OfKind(ChartShape::Line)) {
            if (l->Points[0].y() != B + 16) continue;
            if (l->Points[1].y() == B + 23) ++longTicks;
            if (l->Points[1].y() == B + 20) ++shortTicks;
        }
        EXPECT_EQ(longTicks, c.longTicks);
        EXPECT_EQ(longTicks + shortTicks, c.ticks);
        QStringList labels;
        for (const ChartShape* t : drawing.Scene.OfKind(ChartShape::Text))
            if (t->Box.top() > B + 16) labels << t->Label;
        EXPECT_EQ(labels, c.labels);
    }
}

TEST_F(Charts, ScaleMedianBarsAndOverRangeMarks) {
    NightRibbonChart::Data d;
    // The same three sizes as in the scale test, so the axis runs from 1.5 to 3.15 and the heights
    // below can be worked out by hand.
    d.Frames = {Bar(At(22, 0), 300, 2.0), Bar(At(22, 10), 300, 2.4), Bar(At(22, 20), 300, 3.0)};
    const double W = 800, H = 240, B = 198;
    const auto drawing = NightRibbonChart::Draw(&d, W, H, 1);
    for (const char* label : {"2.0″", "2.5″", "3.0″", "Median 2.4″"})
        EXPECT_NE(drawing.Scene.FindText(QString::fromUtf8(label)), nullptr) << label;
    std::vector<const ChartShape*> bars;
    // The corner radius of 1.5 is what marks a frame's bar; filter pills have a radius of 2.
    for (const ChartShape* r : drawing.Scene.OfKind(ChartShape::Rect))
        if (r->Radius == 1.5) bars.push_back(r);
    ASSERT_EQ(bars.size(), 3u);
    // The plot reaches from y 54 down to 198, 144 px. A size of 3.0 fills 1.5 / 1.65 of it, about
    // 130.9 px, so the bar's top is near y 67.1.
    EXPECT_DOUBLE_EQ(bars[2]->Box.top(), B - (3.0 - 1.5) / (3.15 - 1.5) * (B - 54));
    EXPECT_EQ(bars[1]->Stroke, QColor(Qt::white)) << "the selected frame is outlined";
    EXPECT_FALSE(bars[0]->Stroke.isValid());
    // The hit box is larger than the bar: it covers the full plot height, so a click above a short
    // bar still picks its frame, and it includes the 1.5 px gap to the next bar.
    EXPECT_EQ(drawing.Hits[1].Box, QRectF(bars[1]->Box.left(), 54, bars[1]->Box.width() + 1.5, B - 54));

    // A frame far softer than the rest reaches the top and carries two dark slanted lines.
    d.Frames.push_back(Bar(At(22, 30), 300, 9.0));
    const auto cut = NightRibbonChart::Draw(&d, W, H, -1);
    // The marks use the night sky's darkest colour, which sets them apart from the other lines.
    // They are drawn over the bar and start 5 px below its cut-off top.
    std::vector<const ChartShape*> marks;
    for (const ChartShape* l : cut.Scene.OfKind(ChartShape::Line))
        if (l->Stroke == QColor(0x07, 0x0A, 0x10) && l->StrokeWidth == 2) marks.push_back(l);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_DOUBLE_EQ(marks[0]->Points[0].y(), 54 + 5);
}

TEST_F(Charts, BrightnessTrackAndFilterPills) {
    NightRibbonChart::Data d;
    d.Frames = {Bar(At(22, 0), 300, std::nullopt, "L"), Bar(At(22, 10), 300, std::nullopt, "R"),
                Bar(At(22, 20), 300, std::nullopt, "L")};
    d.Frames[0].Transparency = 1.10;
    d.Frames[1].Transparency = 0.60;
    d.Frames[1].Dimmer = true;
    d.Frames[2].Transparency = 0.89;
    const auto drawing = NightRibbonChart::Draw(&d, 800, 240, -1);
    const auto tracks = drawing.Scene.OfKind(ChartShape::Polyline);
    ASSERT_EQ(tracks.size(), 1u);
    // The track lies between y 14 and y 44, brighter being higher. It isn't simply stretched
    // between the extremes: a straight line from 1.10 at 14 to 0.60 at 44 would put 0.89 at 26.6,
    // not at 29.
    EXPECT_NEAR(tracks[0]->Points[0].y(), 14, 1e-9);
    EXPECT_NEAR(tracks[0]->Points[1].y(), 44, 1e-9);
    EXPECT_NEAR(tracks[0]->Points[2].y(), 29, 1e-9);
    const auto dots = drawing.Scene.OfKind(ChartShape::Ellipse);
    // The dot follows the Dimmer flag, which is set on the middle frame only, and is centred on
    // that frame's point of the track.
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_EQ(dots[0]->Box.center(), tracks[0]->Points[1]);
    ASSERT_NE(drawing.Scene.FindText("Star brightness"), nullptr);
    // One pill covers a run of neighbouring frames with the same filter, so L, R, L gives three
    // pills although there are two filters. Neighbouring pills differ in shade so that the change
    // shows.
    std::vector<QColor> pills;
    for (const ChartShape* r : drawing.Scene.OfKind(ChartShape::Rect))
        if (r->Radius == 2 && r->Box.height() == 10) pills.push_back(r->Fill);
    EXPECT_EQ(pills, (std::vector<QColor>{QColor(0x1F, 0x27, 0x33), QColor(0x2A, 0x33, 0x42), QColor(0x1F, 0x27, 0x33)}));
    for (const ChartShape* r : drawing.Scene.OfKind(ChartShape::Rect))
        if (r->Radius == 1.5) {
            EXPECT_DOUBLE_EQ(r->Box.top(), 54 + 0.4 * (198 - 54)) << "no FWHM: 40 % down";
        }

    d.Frames[1].Transparency.reset();
    d.Frames[2].Transparency.reset();
    EXPECT_EQ(NightRibbonChart::Draw(&d, 800, 240, -1).Scene.FindText("Star brightness"), nullptr) << "one ratio is no track";
}

TEST_F(Charts, FlipsAndTheMeridianMark) {
    NightRibbonChart::Data d;
    d.Frames = {Bar(At(22, 0), 300), Bar(At(23, 0), 300)};
    d.SiteLatitude = 47.5;
    d.SiteLongitude = 8.5;
    d.Ra = 83.82;
    d.Dec = -5.39;
    d.Target = QStringLiteral("M42");
    // While a flip is recorded, its label takes the place of the computed meridian mark, which is
    // why "On the meridian" must be absent although the site and target are known.
    d.Flips = {{QStringLiteral("East"), QStringLiteral("West"), At(22, 30)}};
    const auto flipped = NightRibbonChart::Draw(&d, 800, 240, -1);
    ASSERT_NE(flipped.Scene.FindText("Meridian flip 22:30"), nullptr);
    ASSERT_NE(flipped.Scene.FindText(QString::fromUtf8("east ← → west")), nullptr);
    EXPECT_EQ(flipped.Scene.FindText("On the meridian"), nullptr);
    ASSERT_NE(flipped.Scene.FindText("M42 "), nullptr);

    d.Flips.clear();
    // The hour angle for right ascension 0 is the local sidereal time in degrees. A target with
    // exactly that right ascension has hour angle 0 at 22:30, which puts it on the meridian then.
    d.Ra = NightRibbonChart::HourAngle(At(22, 30), 8.5, 0) + 0.0;  // on the meridian at about 22:30
    const auto marked = NightRibbonChart::Draw(&d, 800, 240, -1);
    const ChartShape* mark = marked.Scene.FindText("On the meridian ");
    ASSERT_NE(mark, nullptr);
    // The crossing is computed and may come out a fraction of a second before 22:30, which prints
    // as 22:29 when seconds are cut off.
    EXPECT_TRUE(mark->Label == "On the meridian 22:29" || mark->Label == "On the meridian 22:30") << mark->Label.toStdString();
    // The frames now report their pier sides and no flip was found, so the mark is withheld even
    // though the target still crosses the meridian.
    d.HasPierSides = true;
    EXPECT_EQ(NightRibbonChart::Draw(&d, 800, 240, -1).Scene.FindText("On the meridian"), nullptr) << "pier sides without a flip";
    d.SiteLatitude.reset();
    const auto noSite = NightRibbonChart::Draw(&d, 800, 240, -1);
    EXPECT_EQ(noSite.Scene.OfKind(ChartShape::Polygon).size(), 0u) << "no site: no altitude";
}

// The plot area's labels never cover a bar, a dimming dot or the outline of the chosen frame,
// nor one another, and no line crosses them: they climb to the band above the bars or move
// aside, and every scale value keeps its label in the scale's own column. The time axis labels
// the site's hours at one even step.
struct RibbonNight {
    const char* name;
    std::function<void(NightRibbonChart::Data&)> make;
    int chosen;                 // the outlined frame, -1 for none
    QStringList wideLabels;     // labels that find room at 1280 px
    // An entry may hold several wordings separated by "|"; it is enough that one of them is drawn.
    QStringList everyWidth;     // labels that find room at every width
};

// Whether the segment from a to b passes through the box (edges included), by half-pixel steps.
bool Crosses(QPointF a, QPointF b, const QRectF& box) {
    // Two samples per pixel of length, so a 10 px segment is tested at 21 points. The minimum of
    // one step keeps a segment of zero length from dividing by zero and still tests its end
    // points.
    const int steps = std::max(1, int(std::ceil(QLineF(a, b).length() * 2)));
    for (int i = 0; i <= steps; ++i) {
        const QPointF p = a + (b - a) * (double(i) / steps);
        if (p.x() >= box.left() && p.x() <= box.right() && p.y() >= box.top() && p.y() <= box.bottom()) return true;
    }
    return false;
}

// The site, the target and the clock of a night.
void Sited(NightRibbonChart::Data& d, double latitude, double longitude, double ra, double dec, const char* target, int offset) {
    d.SiteLatitude = latitude;
    d.SiteLongitude = longitude;
    d.Ra = ra;
    d.Dec = dec;
    d.Target = QString::fromUtf8(target);
    d.UtcOffsetMinutes = offset;
}

// A spring night at 47.4° N, two hours east of UTC, in two filters: frames from before dusk to
// after dawn, a rejected soft frame just after dusk, a flip, a dimming dot, and a target that
// sets before the night ends.
void CombinedNight(NightRibbonChart::Data& d) {
    const Ticks first = TicksFromCivil({2024, 4, 10, 18, 30, 0, 0});
    for (int i = 0; i < 56; ++i) {
        d.Frames.push_back(Bar(first + i * 10 * kMinute, 540, 2.0 + (i % 7) * 0.15, i < 28 ? "L" : "R"));
        d.Frames.back().Transparency = 0.95 + (i % 5) * 0.02;
    }
    d.Frames[6].FwhmArcsec = 4.6;  // 19:30 UTC, just after dusk
    d.Frames[6].Kept = false;
    d.Frames[6].Brush = QColor(0xF8, 0x51, 0x49);
    d.Frames[30].Transparency = 0.80;
    d.Frames[30].Dimmer = true;
    // Frame 27 starts at 23:00 UTC and ends at 23:09, so the flip at 23:09:30 falls in the middle
    // of the gap. This is also where the filter changes from L to R. In local time it is 01:09.
    d.Flips = {{QStringLiteral("East"), QStringLiteral("West"), d.Frames[27].Utc + 9 * kMinute + 30 * kTicksPerSecond}};
    d.HasPierSides = true;
    Sited(d, 47.4, 8.5, 85.42, -1.9, "NGC 2024", 120);
}

// The same night whose last hour of frames went soft: tall bars up to the scale's top where its
// labels and the dawn used to be.
void TallLastBars(NightRibbonChart::Data& d) {
    CombinedNight(d);
    // Only the last 8 of 56 frames change, so the median stays with the normal bars while the tall
    // ones crowd the right end next to the scale.
    for (std::size_t i = d.Frames.size() - 8; i < d.Frames.size(); ++i) d.Frames[i].FwhmArcsec = 4.2 + double(i % 3) * 0.1;
}

// 300 frames of two minutes from dusk to dawn in three filters, every bar near the median.
void ThreeHundredFrames(NightRibbonChart::Data& d) {
    const Ticks first = TicksFromCivil({2024, 4, 10, 19, 0, 0, 0});
    // A frame every 150 s with 120 s of exposure leaves 30 s gaps and fills 12.5 hours, from 19:00
    // to 07:30 UTC. The flip 15 s before frame 150 is the middle of such a gap.
    for (int i = 0; i < 300; ++i) {
        d.Frames.push_back(Bar(first + i * 150 * kTicksPerSecond, 120, 2.3 + (i % 5) * 0.06, i < 100 ? "L" : i < 200 ? "R" : "G"));
        d.Frames.back().Transparency = 0.97 + (i % 3) * 0.01;
    }
    d.Flips = {{QStringLiteral("East"), QStringLiteral("West"), d.Frames[150].Utc - 15 * kTicksPerSecond}};
    d.HasPierSides = true;
    Sited(d, 47.4, 8.5, 85.42, -1.9, "NGC 2024", 120);
}

TEST_F(Charts, RibbonLabelsNeverCoverABarADotOrTheChosenFrame) {
    auto evening = [](NightRibbonChart::Data& d) {
        // Frames from before astronomical dusk (about 19:00 UTC at 47.5° N in March) to after midnight.
        for (int i = 0; i < 40; ++i) d.Frames.push_back(Bar(At(17, 30) + i * 10 * kMinute, 540, 2.0 + (i % 7) * 0.15));
        Sited(d, 47.5, 8.5, 83.82, -5.39, "M42", 60);
    };
    const QStringList everyLabel = {"Astronomical dusk", "Astronomical dawn", "Meridian flip", "east", "NGC 2024 ", "Median "};
    // At narrow widths a label may switch to its short form, so each entry lists what is accepted
    // in its place. The flip's two labels can both be satisfied by the one short "Flip" text.
    const QStringList anyWording = {"Astronomical dusk|Dusk ", "Astronomical dawn|Dawn ", "Meridian flip|Flip ", "east|Flip ", "NGC 2024 |-", "Median "};
    const RibbonNight nights[] = {
        {"combined-night", CombinedNight, -1, everyLabel, anyWording},
        {"combined-night-soft-frame-chosen", CombinedNight, 6, everyLabel, anyWording},
        {"combined-night-last-frame-chosen", CombinedNight, 55, everyLabel, anyWording},
        {"tall-last-bars", TallLastBars, -1, everyLabel, anyWording},
        // At 361 px the band above 300 crowded bars has room for all but the median's label.
        {"three-hundred-frames", ThreeHundredFrames, -1, everyLabel, anyWording.mid(0, 5)},
        {"dusk-among-the-bars", evening, 12, {"Astronomical dusk", "On the meridian", "the mount", "M42 ", "Median "}, {}},
        {"flips-over-a-dipping-track",
         [&](NightRibbonChart::Data& d) {
             evening(d);
             // Alternating values make the track zigzag over its height, and the two flips ten
             // minutes apart compete for the same place, so their labels have little free room
             // around them.
             for (std::size_t i = 0; i < d.Frames.size(); ++i) d.Frames[i].Transparency = i % 2 ? 0.74 : 1.04;
             d.Frames[20].Dimmer = true;
             d.Flips = {{QStringLiteral("East"), QStringLiteral("West"), d.Frames[20].Utc},
                        {QStringLiteral("West"), QStringLiteral("East"), d.Frames[21].Utc}};
         },
         -1, {"Astronomical dusk", "Meridian flip", "Star brightness"}, {}},
        {"day-long-bar",
         [](NightRibbonChart::Data& d) {
             // A single exposure of 86,000 s, just short of a day, leaves hardly any part of the
             // plot without a bar, so labels can't move sideways out of its way.
             d.Frames = {Bar(At(12, 0), 86'000, 2.5)};
             Sited(d, 47.5, 8.5, 83.82, -5.39, "M42", 0);
         },
         0, {"M42 ", "Median "}, {}},
    };
    // 1280 and 900 px, and the widths the report gives the ribbon in windows of 1280 × 800 (700),
    // 900 × 560 (362) and 1280 × 800 at 150 % (361).
    const double widths[] = {1280, 900, 700, 362, 361};
    const double H = 240, B = 198;
    for (const RibbonNight& night : nights)
        for (const double W : widths) {
            SCOPED_TRACE(std::string(night.name) + " at " + std::to_string(int(W)) + " px");
            NightRibbonChart::Data d;
            night.make(d);
            const auto drawing = NightRibbonChart::Draw(&d, W, H, night.chosen);
            if (qEnvironmentVariableIsSet("QM_SHOT_DIR")) {
                QImage picture(int(W), int(H), QImage::Format_ARGB32_Premultiplied);
                QPainter painter(&picture);
                drawing.Scene.Paint(painter);
                painter.end();
                picture.save(qEnvironmentVariable("QM_SHOT_DIR") + QStringLiteral("/ribbon-%1-%2.png").arg(QLatin1String(night.name)).arg(int(W)));
            }
            std::vector<QRectF> covered;  // bars, the chosen bar's outline, dots
            int outlined = 0;
            for (const ChartShape* r : drawing.Scene.OfKind(ChartShape::Rect)) {
                if (r->Radius != 1.5) continue;
                covered.push_back(r->Box);
                if (r->Stroke.isValid()) {
                    ++outlined;
                    // An outline is painted centred on the bar's edge, so half its width lies
                    // outside the bar and has to be kept free of labels too.
                    const double half = r->StrokeWidth / 2;
                    covered.push_back(r->Box.adjusted(-half, -half, half, half));
                }
            }
            // Crowded bars are one picture: each of its painted pixels is covered.
            const auto pictures = drawing.Scene.OfKind(ChartShape::Image);
            if (pictures.empty()) {
                // The extra entry is the outline box added above for the chosen bar. The count
                // holds only while bars are separate shapes; once they are merged into a picture,
                // their pixels are collected instead.
                ASSERT_EQ(covered.size(), d.Frames.size() + (night.chosen >= 0 ? 1 : 0)) << "one bar a frame";
                EXPECT_EQ(outlined, night.chosen >= 0 ? 1 : 0);
            }
            for (const ChartShape* picture : pictures)
                for (int y = 0; y < picture->Picture.height(); ++y)
                    for (int x = 0; x < picture->Picture.width(); ++x)
                        if (qAlpha(picture->Picture.pixel(x, y)) > 0) covered.push_back(QRectF(picture->Box.left() + x, picture->Box.top() + y, 1, 1));
            for (const ChartShape* dot : drawing.Scene.OfKind(ChartShape::Ellipse)) covered.push_back(dot->Box);

            std::vector<const ChartShape*> plotLabels;
            // Texts that end below the plot's base line belong to the filter band or the time axis
            // and follow other rules, so they are left out here.
            for (const ChartShape* t : drawing.Scene.OfKind(ChartShape::Text))
                if (t->Box.bottom() <= B) plotLabels.push_back(t);
            for (std::size_t a = 0; a < plotLabels.size(); ++a) {
                const ChartShape& text = *plotLabels[a];
                for (const QRectF& box : covered)
                    EXPECT_FALSE(text.Box.intersects(box)) << text.Label.toStdString() << " covers a bar, a dot or the outline";
                for (std::size_t b = a + 1; b < plotLabels.size(); ++b)
                    EXPECT_FALSE(text.Box.intersects(plotLabels[b]->Box))
                        << text.Label.toStdString() << " over " << plotLabels[b]->Label.toStdString();
                EXPECT_TRUE(QRectF(0, 0, W, B).contains(text.Box)) << text.Label.toStdString() << " inside the plot";
                for (const ChartShape* l : drawing.Scene.OfKind(ChartShape::Line))
                    EXPECT_FALSE(Crosses(l->Points[0], l->Points[1], text.Box)) << "a line crosses " << text.Label.toStdString();
                for (const ChartShape* l : drawing.Scene.OfKind(ChartShape::Polyline))
                    for (int i = 1; i < l->Points.size(); ++i)
                        EXPECT_FALSE(Crosses(l->Points[i - 1], l->Points[i], text.Box)) << "a curve crosses " << text.Label.toStdString();
            }
            if (W == 1280) {
                for (const QString& prefix : night.wideLabels)
                    EXPECT_NE(drawing.Scene.FindText(prefix), nullptr) << prefix.toStdString() << " finds room at 1280 px";
            }
            // At any width, in full or in its shorter wording ("Dusk 22:00", "Flip 01:09").
            for (const QString& alternatives : night.everyWidth) {
                const QStringList forms = alternatives.split(QLatin1Char('|'));
                EXPECT_TRUE(std::any_of(forms.begin(), forms.end(), [&](const QString& f) { return drawing.Scene.FindText(f) != nullptr; }))
                    << alternatives.toStdString() << " moves, not vanishes";
            }
            // Every scale value, beside the plot where no bar reaches.
            const double plot = NightRibbonChart::PlotWidth(d, W);
            const auto scaleLabels = NightRibbonChart::ScaleLabels(d);
            EXPECT_GE(scaleLabels.size(), 2u);
            for (const auto& value : scaleLabels) {
                const ChartShape* text = drawing.Scene.FindText(value.Text);
                ASSERT_NE(text, nullptr) << value.Text.toStdString() << " labelled";
                EXPECT_GE(text->Box.left(), plot) << value.Text.toStdString() << " beside the plot";
                EXPECT_LE(text->Box.right(), W);
            }

            // Long ticks at one step of 1, 2, 3 or 4 hours; every hour label on one of them, apart
            // from its neighbours.
            const auto [start, end] = NightRibbonChart::TimeRange(d.Frames);
            // Turns the distance between ticks back into hours without reading the labels: plot
            // width divided by the seconds shown, times 3600.
            const double pixelsPerHour = NightRibbonChart::PlotWidth(d, W) / (double(end - start) / kTicksPerSecond) * 3600;
            std::vector<double> longTicks;
            for (const ChartShape* l : drawing.Scene.OfKind(ChartShape::Line))
                if (l->Points[0].y() == B + 16 && l->Points[1].y() == B + 23) longTicks.push_back(l->Points[0].x());
            ASSERT_GE(longTicks.size(), 2u);
            const double step = longTicks[1] - longTicks[0];
            const double hours = step / pixelsPerHour;
            // A step that isn't a whole number of hours would put long ticks between the full
            // hours.
            EXPECT_NEAR(hours, std::round(hours), 1e-6);
            EXPECT_TRUE(std::round(hours) >= 1 && std::round(hours) <= 4) << hours << " hours";
            for (std::size_t i = 1; i < longTicks.size(); ++i) EXPECT_NEAR(longTicks[i] - longTicks[i - 1], step, 1e-6);
            std::vector<QRectF> hourLabels;
            for (const ChartShape* t : drawing.Scene.OfKind(ChartShape::Text))
                if (t->Box.top() > B + 16) hourLabels.push_back(t->Box);
            EXPECT_GE(hourLabels.size(), 2u);
            // Every long tick is labelled, so the labels step evenly; only the last may go
            // without when its label would run out of the chart.
            for (std::size_t i = 0; i < longTicks.size(); ++i) {
                const bool labelled = std::any_of(hourLabels.begin(), hourLabels.end(), [&](const QRectF& box) {
                    return longTicks[i] >= box.left() && longTicks[i] <= box.right();
                });
                if (i + 1 < longTicks.size() || longTicks[i] < W - hourLabels.front().width()) {
                    EXPECT_TRUE(labelled) << "long tick " << i << " of " << longTicks.size() << " has its label";
                }
            }
            // The reverse of the check before: no hour label may stand without a long tick beneath
            // its width, and neighbouring labels must leave a gap. The order of drawing is taken
            // to be left to right.
            for (std::size_t i = 0; i < hourLabels.size(); ++i) {
                EXPECT_TRUE(std::any_of(longTicks.begin(), longTicks.end(), [&](double x) {
                    return x >= hourLabels[i].left() && x <= hourLabels[i].right();
                })) << "hour label " << i << " sits on a long tick";
                if (i > 0) {
                    EXPECT_LT(hourLabels[i - 1].right(), hourLabels[i].left());
                }
            }
        }
}

TEST_F(Charts, ThousandsOfFramesDrawAsOnePictureWithEveryHitBox) {
    NightRibbonChart::Data d;
    for (int i = 0; i < 10000; ++i) {
        // Each frame takes 2 s and the next follows at once, so the 10,000 frames cover 20,000 s.
        // On at most 1400 px a bar is no wider than 0.14 px, and several frames share each pixel
        // column.
        d.Frames.push_back(Bar(At(20, 0) + i * 2 * kTicksPerSecond, 2, 2.0 + (i % 5) * 0.2));
        d.Frames.back().Kept = i % 4 != 0;
        d.Frames.back().Brush = QColor(0xC2, 0x47, 0x7A);
    }
    d.Frames[5000].FwhmArcsec = 50.0;  // past the scale
    const double W = 1400, H = 240, B = 198;
    const auto drawing = NightRibbonChart::Draw(&d, W, H, 7000);
    EXPECT_EQ(drawing.Hits.size(), 10000u);
    EXPECT_LT(drawing.Scene.Shapes.size(), 300u) << "not one shape per frame";
    const auto pictures = drawing.Scene.OfKind(ChartShape::Image);
    ASSERT_EQ(pictures.size(), 1u);
    const QImage& picture = pictures[0]->Picture;
    // The picture's columns are taken as chart coordinates. One pixel to the right of the hit
    // box's left edge is safely among the bars and not on a rounded boundary.
    const int column = int(drawing.Hits[2000].Box.left()) + 1;
    EXPECT_EQ(picture.pixelColor(column, int(B) - 2).alpha(), 255) << "kept and rejected bars together cover the column";
    EXPECT_EQ(picture.pixelColor(column, 40).alpha(), 0) << "nothing above the bars";
    int outlined = 0;
    // The chosen bar is still drawn as a shape of its own on top of the picture; otherwise the
    // outline would be lost among bars narrower than a pixel.
    for (const ChartShape* r : drawing.Scene.OfKind(ChartShape::Rect)) outlined += r->Stroke == QColor(Qt::white);
    EXPECT_EQ(outlined, 1) << "the chosen frame keeps its outline";
    int marks = 0;
    for (const ChartShape* l : drawing.Scene.OfKind(ChartShape::Line)) marks += l->Stroke == QColor(0x07, 0x0A, 0x10);
    EXPECT_EQ(marks, 2) << "the frame past the scale";
}

TEST_F(Charts, ClicksPickTheEarlierFrameOnASharedEdge) {
    // The first two boxes touch at x 20, and the third leaves a gap from 30 to 40. Edges count as
    // inside, so x 20 lies in both boxes and the first match in the list wins, which needs the
    // hits to be in time order.
    const std::vector<NightRibbonChart::Hit> hits = {{0, QRectF(10, 54, 10, 144)}, {1, QRectF(20, 54, 10, 144)},
                                                     {2, QRectF(40, 54, 10, 144)}};
    struct Case { const char* name; QPointF at; int frame; };
    // The boxes reach from y 54 to 198: 54 still hits, while 53.9 and 199 miss. A miss is reported
    // as -1, the same value that Draw takes for no chosen frame.
    const Case cases[] = {
        {"shared-edge", {20, 100}, 0}, {"inside-second", {25, 100}, 1}, {"top-edge", {25, 54}, 1},
        {"above-the-scale", {25, 53.9}, -1}, {"in-the-filter-band", {25, 199}, -1}, {"gap", {35, 100}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(NightRibbonChart::FrameAt(hits, c.at), c.frame) << c.name;
}

}  // namespace
}  // namespace qm::test
