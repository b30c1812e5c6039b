// The FWHM heat map: cell colours against the median, sizes, labels and maps it refuses to draw.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <limits>

#include "report/FwhmMapChart.h"
#include "tests/support/QtTestApp.h"

namespace qm::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Nothing here checks that the cell count equals columns times rows, so a test can also build a
// map that cannot be drawn, such as 0 x 4 with no cells.
FwhmMap Map(int columns, int rows, std::vector<double> cells, double median, std::optional<double> scale = std::nullopt) {
    FwhmMap m;
    m.Columns = columns;
    m.Rows = rows;
    m.Cells = std::move(cells);
    m.Median = median;
    m.PixelScale = scale;
    return m;
}

TEST(FwhmMapChart, ColourFollowsTheStopsAndTruncatesEachChannel) {
    struct Case { const char* name; double ratio; QColor expected; };
    // Ratios are cell value over median. Outside 0.85 to 1.3 the end colours hold, and NaN gets
    // the median's colour rather than an end one.
    const Case cases[] = {
        {"far-below", 0.2, QColor(0x3A, 0x8F, 0xD6)},
        {"first-stop", 0.85, QColor(0x3A, 0x8F, 0xD6)},
        {"median", 1.0, QColor(0x26, 0x31, 0x3F)},
        // half-way between #26313F and #D9A03D: (38+217)/2=127.5, (49+160)/2=104.5, (63+61)/2=62
        {"half-to-amber", 1.075, QColor(127, 104, 62)},
        {"last-stop", 1.3, QColor(0xF8, 0x51, 0x49)},
        {"far-above", 9.0, QColor(0xF8, 0x51, 0x49)},
        {"nan-is-neutral", kNaN, QColor(0x26, 0x31, 0x3F)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FwhmMapChart::Colour(c.ratio), c.expected);
    }
}

TEST(FwhmMapChart, MeasuresFromTheMapsShape) {
    const double inf = std::numeric_limits<double>::infinity();
    // With no map and an unbounded width, the size falls back to a width of 240.
    EXPECT_EQ(FwhmMapChart::Measure(inf, std::nullopt), QSizeF(240, 158));
    // Cells stay square: 240 / 6 columns = 40 per cell, and 4 rows give a height of 160.
    EXPECT_EQ(FwhmMapChart::Measure(240, Map(6, 4, std::vector<double>(24, 2.0), 2.0)), QSizeF(240, 160));
    EXPECT_EQ(FwhmMapChart::Measure(300, Map(0, 4, {}, 2.0)), QSizeF(300, 198)) << "a map it cannot draw measures as none";
}

TEST(FwhmMapChart, CellsLabelsAndGaps) {
    // Fonts and text measurement in Qt need an application object, so this comes before the scene
    // is built.
    QtApp();
    // 2 x 2: a sharp cell, a missing one, the median, a soft one; 1.5"/px.
    const FwhmMap map = Map(2, 2, {1.6, kNaN, 2.4, 3.2}, 2.4, 1.5);
    const ChartScene scene = FwhmMapChart::Scene(map, 200, 100);
    const auto rects = scene.OfKind(ChartShape::Rect);
    ASSERT_EQ(rects.size(), 4u);
    // Each cell's pitch is 200 / 2 = 100 by 100 / 2 = 50, and the gap takes one pixel off both.
    EXPECT_EQ(rects[0]->Box, QRectF(0, 0, 99, 49)) << "1-px gap right and below";
    EXPECT_EQ(rects[3]->Box, QRectF(100, 50, 99, 49));
    // 1.6 / 2.4 is about 0.67, below the first stop; the soft cell's 3.2 / 2.4 is about 1.33, past
    // the last.
    EXPECT_EQ(rects[0]->Fill, QColor(0x3A, 0x8F, 0xD6));
    EXPECT_EQ(rects[1]->Fill, QColor(0x14, 0x1A, 0x23)) << "a cell without a value";
    EXPECT_EQ(rects[2]->Fill, QColor(0x26, 0x31, 0x3F));
    EXPECT_EQ(rects[3]->Fill, QColor(0xF8, 0x51, 0x49));
    QStringList labels;
    // Labels are scaled, colours are not: 1.6 x 1.5 = 2.4, 2.4 x 1.5 = 3.6 and 3.2 x 1.5 = 4.8.
    for (const ChartShape* t : scene.OfKind(ChartShape::Text)) labels << t->Label;
    EXPECT_EQ(labels, (QStringList{"2.4", "3.6", "4.8"})) << "arc-seconds, no label for the missing cell";
    const auto clip = scene.OfKind(ChartShape::Clip);
    ASSERT_EQ(clip.size(), 1u);
    EXPECT_EQ(clip[0]->Radius, 6);
    // Dividing points by 0.75 gives pixels at 96 dpi, so the cap is 11 pixels.
    EXPECT_LE(scene.FindText("2.4")->Font.pointSizeF() / 0.75, 11.0);

    const ChartScene pixels = FwhmMapChart::Scene(Map(1, 1, {2.4}, 2.4), 100, 100);
    ASSERT_NE(pixels.FindText("2.4"), nullptr) << "pixels without a scale";
    // 100 / 20 leaves 5 pixels per column, too few for three characters.
    const ChartScene narrow = FwhmMapChart::Scene(Map(20, 1, std::vector<double>(20, 2.4), 2.4), 100, 40);
    EXPECT_EQ(narrow.OfKind(ChartShape::Rect).size(), 20u);
    EXPECT_TRUE(narrow.OfKind(ChartShape::Text).empty()) << "cells narrower than their label stay unlabelled";
}

TEST(FwhmMapChart, LabelsUseADecimalPointInEveryCulture) {
    QtApp();
    // A default-constructed QLocale copies the current default, which is process-wide and is put
    // back before the check so later tests don't inherit German, where 2.4 is written 2,4.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const ChartScene scene = FwhmMapChart::Scene(Map(1, 1, {2.4}, 2.4), 100, 100);
    QLocale::setDefault(before);
    EXPECT_NE(scene.FindText("2.4"), nullptr);
}

TEST(FwhmMapChart, ReadsTheMapTheViewModelHandsOut) {
    QVariantMap value{{"columns", 2}, {"rows", 1}, {"median", 2.0}, {"pixelScale", QVariant()},
                      {"cells", QVariantList{2.5, QVariant()}}};
    const std::optional<FwhmMap> map = FwhmMapChart::FromVariant(value);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->Columns, 2);
    EXPECT_EQ(map->Rows, 1);
    EXPECT_FALSE(map->PixelScale);
    ASSERT_EQ(map->Cells.size(), 2u);
    EXPECT_EQ(map->Cells[0], 2.5);
    // NaN never equals itself, so an equality check would fail here.
    EXPECT_TRUE(std::isnan(map->Cells[1]));
    EXPECT_FALSE(FwhmMapChart::FromVariant(QVariant()));
}

}  // namespace
}  // namespace qm::test
