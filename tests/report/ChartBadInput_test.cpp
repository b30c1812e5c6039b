// Bad input to the charts: absurd exposures, star sizes and field maps draw quickly, within the
// control and without reading past their data (also run under AddressSanitizer).
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>

#include "report/FwhmMapChart.h"
#include "report/NightRibbonChart.h"
#include "report/SamplingChart.h"
#include "tests/support/QtTestApp.h"

namespace qm::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Ticks At(int hour, int minute) { return TicksFromCivil({2024, 3, 9, hour, minute, 0, 0}); }

NightRibbonChart::Frame Bar(Ticks utc, double exposure, std::optional<double> fwhm) {
    NightRibbonChart::Frame f;
    f.Utc = utc;
    f.Exposure = exposure;
    f.FwhmArcsec = fwhm;
    f.Filter = QStringLiteral("L");
    return f;
}

FwhmMap Map(int columns, int rows, std::vector<double> cells, double median) {
    FwhmMap m;
    m.Columns = columns;
    m.Rows = rows;
    m.Cells = std::move(cells);
    m.Median = median;
    return m;
}

// This thread's processor time in milliseconds: what the drawing itself costs, however busy the
// machine is with other work.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The budget of one drawing in processor time. The crowded ribbon takes about 25 ms (60 ms under
// AddressSanitizer) on a quiet machine; a loaded one's cache misses make it several times that.
// A drawing that grew with the frames' exposures or sizes took seconds.
#ifdef __SANITIZE_ADDRESS__
constexpr double kBudgetMs = 1000;
#else
constexpr double kBudgetMs = 300;
#endif

// Computes a scene, paints it into an image and says how much processor time both took.
double DrawTimed(const std::function<ChartScene()>& make, double w, double h) {
    const double start = ThreadCpuMs();
    const ChartScene scene = make();
    QImage image(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    scene.Paint(painter);
    painter.end();
    return ThreadCpuMs() - start;
}

class Charts : public ::testing::Test {
protected:
    void SetUp() override { QtApp(); }
};

TEST_F(Charts, RibbonAndGaugeDrawQuicklyAndInRange) {
    NightRibbonChart::Data huge;
    huge.Frames = {Bar(At(22, 0), 1e12, 1e300), Bar(At(22, 10), 1e7, kNaN), Bar(At(22, 20), -5, 2.0),
                   Bar(At(22, 30), std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity())};
    huge.SiteLatitude = 47.5;
    huge.SiteLongitude = 8.5;
    huge.Ra = 83.8;
    huge.Dec = -5.4;
    NightRibbonChart::Data nanSite = huge;
    nanSite.SiteLatitude = kNaN;
    nanSite.Ra = std::numeric_limits<double>::infinity();
    NightRibbonChart::Data crowded;
    for (int i = 0; i < 10000; ++i) {
        const double sizes[] = {2.0, kNaN, 1e300, -1, std::numeric_limits<double>::infinity()};
        crowded.Frames.push_back(Bar(At(20, 0) + i * kTicksPerSecond, i % 7 == 0 ? 1e12 : 1, sizes[i % 5]));
        crowded.Frames.back().Kept = i % 3 != 0;
    }
    struct Case { const char* name; std::function<ChartScene()> make; };
    const Case cases[] = {
        {"ribbon-crowded-narrow", [&] { return NightRibbonChart::Draw(&crowded, 59.5, 240, 9999).Scene; }},
        {"ribbon-crowded", [&] { return NightRibbonChart::Draw(&crowded, 900, 240, -1).Scene; }},
        {"ribbon-nan-site", [&] { return NightRibbonChart::Draw(&nanSite, 900, 240, 0).Scene; }},
        {"ribbon-absurd-exposures", [&] { return NightRibbonChart::Draw(&huge, 900, 240, 0).Scene; }},
        {"ribbon-narrow", [&] { return NightRibbonChart::Draw(&huge, 49, 240, 0).Scene; }},
        {"gauge-absurd-sizes", [] {
             const SamplingChart::Data d{{1e300, std::numeric_limits<double>::infinity(), kNaN, -3, 2.0}, 1.0};
             return SamplingChart::Gauge(&d, 500, 150);
         }},
        {"gauge-narrow-but-drawn", [] {
             const SamplingChart::Data d{{2.0}, 1.0};
             return SamplingChart::Gauge(&d, 50, 150);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(DrawTimed(c.make, 900, 240), kBudgetMs);
    }
    EXPECT_EQ(SamplingChart::Histogram({1e300}).begin()->first, 256) << "clamped before binning";
    const auto drawing = NightRibbonChart::Draw(&huge, 900, 240, 0);
    for (const auto& hit : drawing.Hits) EXPECT_TRUE(std::isfinite(hit.Box.left()) && std::isfinite(hit.Box.width()));
    EXPECT_TRUE(NightRibbonChart::Draw(&nanSite, 900, 240, 0).Scene.OfKind(ChartShape::Polygon).empty()) << "no site, no altitude";
}

TEST_F(Charts, MapsThatCannotBeDrawnDrawNothingQuickly) {
    QtApp();
    struct Case { const char* name; FwhmMap map; };
    const Case cases[] = {
        {"no-columns", Map(0, 3, {1, 2, 3}, 2)},
        {"negative-rows", Map(3, -1, {1, 2, 3}, 2)},
        {"too-few-cells", Map(3, 3, {1, 2, 3}, 2)},
        {"nan-median", Map(1, 1, {2}, kNaN)},
        {"zero-median", Map(1, 1, {2}, 0)},
        {"negative-median", Map(1, 1, {2}, -1)},
        {"huge-grid-no-cells", Map(1 << 30, 1 << 30, {}, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double start = ThreadCpuMs();
        const ChartScene scene = FwhmMapChart::Scene(c.map, 240, 160);
        QImage image(240, 160, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        scene.Paint(painter);
        painter.end();
        EXPECT_TRUE(scene.Shapes.empty());
        EXPECT_LT(ThreadCpuMs() - start, kBudgetMs);
        EXPECT_EQ(image.pixelColor(120, 80), QColor(Qt::black));
    }
}

}  // namespace
}  // namespace qm::test
