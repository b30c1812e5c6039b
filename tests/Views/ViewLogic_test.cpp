// The window's logic without a window: saved geometry, zoom and pan, splitters and sheet columns,
// the style rows' precedence and the icon markup.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "Views/BatchGridColumns.h"
#include "Views/FolderDialogs.h"
#include "Views/MainWindow.h"
#include "Views/PaneSizing.h"
#include "Views/PathIcon.h"
#include "Views/ThemeStyles.h"
#include "Views/ViewportZoom.h"
#include "tests/support/ScanTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Unprivileged.h"

namespace qm {
namespace {

// Only the top left corner is judged, against each screen in turn. It may lie up to 40 left of a
// screen and 20 above it, and must keep 120 from its right edge and 80 from its bottom edge.
TEST(WindowGeometry, SavedCornerMustLeaveEnoughOfTheWindowOnAScreen) {
    // Each area is x, y, width, height. The second ends at 1920 + 1280 = 3200, so the last
    // accepted x is 3080 and 3081 fails. On the first, 1040 - 79 = 961 is one below the last
    // accepted y of 960.
    const ScreenArea screens[] = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
    struct Case {
        const char* Name;
        double X, Y;
        bool On;
    } cases[] = {
        {"inside", 100, 100, true},
        {"30-left-of-the-area", -30, 100, true},
        {"40-left-is-the-limit", -40, 100, true},
        {"50-left", -50, 100, false},
        {"20-above-is-the-limit", 100, -20, true},
        {"21-above", 100, -21, false},
        {"leaves-120-wide", 1800, 100, true},  // second screen starts at 1920: 1800 <= 1920-120
        {"second-screen", 2500, 500, true},
        {"beyond-the-last-screen", 3081, 100, false},
        {"leaves-less-than-80-high", 100, 1040 - 79, false},
        {"removed-monitor", 5000, 3000, false},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowGeometry::IsOnScreen(c.X, c.Y, screens), c.On) << c.Name;
    EXPECT_FALSE(WindowGeometry::IsOnScreen(10, 10, {})) << "no screen";
}

// Observe keeps a size and position only while the window is normal; Persist returns those with
// the maximised flag of the closing moment. Saving the maximised size as the normal one would
// leave nothing to restore to.
TEST(WindowGeometry, ClosingSavesTheLastNormalGeometry) {
    using M = WindowMode;
    {
        SCOPED_TRACE("maximised then closed");
        WindowGeometry g;
        g.Observe(M::Normal, 1300, 820, 40, 60);
        g.Observe(M::Maximized, 1920, 1040, 0, 0);
        const auto s = g.Persist(M::Maximized, 1920, 1040, 0, 0);
        EXPECT_EQ(s.Width, 1300);
        EXPECT_EQ(s.Height, 820);
        EXPECT_EQ(s.X, 40);
        EXPECT_EQ(s.Y, 60);
        EXPECT_TRUE(s.Maximized);
    }
    {
        SCOPED_TRACE("restored maximised and never normal");
        WindowGeometry g;
        // No normal geometry was ever seen, so Persist falls back to the values it is given, here
        // the maximised 1920 wide at 0.
        g.Observe(M::Maximized, 1920, 1040, 0, 0);
        const auto s = g.Persist(M::Maximized, 1920, 1040, 0, 0);
        EXPECT_EQ(s.Width, 1920);
        EXPECT_EQ(s.X, 0);
        EXPECT_TRUE(s.Maximized);
    }
    {
        SCOPED_TRACE("minimised then closed");
        WindowGeometry g;
        g.Observe(M::Normal, 1000, 700, 5, 6);
        // A minimised window reports zeros here; they must not replace the remembered 1000 by 700.
        // Closing while minimised does not count as maximised either.
        g.Observe(M::Minimized, 0, 0, 0, 0);
        const auto s = g.Persist(M::Minimized, 0, 0, 0, 0);
        EXPECT_EQ(s.Width, 1000);
        EXPECT_EQ(s.Y, 6);
        EXPECT_FALSE(s.Maximized);
    }
}

TEST(ViewportZoom, FitZoomAndReadOut) {
    ViewportZoom z;
    z.OnViewportResized(800, 600);
    z.OnPictureChanged(4000, 3000);
    // Fit takes the smaller of the two ratios; here 800 / 4000 and 600 / 3000 are both 0.2, so the
    // picture fills the viewport and both offsets are 0.
    EXPECT_DOUBLE_EQ(z.Zoom(), 0.2);
    EXPECT_DOUBLE_EQ(z.OffsetX(), 0);
    EXPECT_DOUBLE_EQ(z.OffsetY(), 0);
    EXPECT_EQ(z.Label(), "Fit");
    EXPECT_FALSE(z.ViewRemembered());

    z.ZoomIn();
    EXPECT_DOUBLE_EQ(z.Zoom(), 0.25);
    EXPECT_EQ(z.Label(), "25%");
    // The picture point under the viewport centre stays there.
    EXPECT_NEAR((400 - z.OffsetX()) / z.Zoom(), 2000, 1e-9);
    // A viewport point maps to the picture as (point - offset) / zoom. Holding picture point
    // (2000, 1500) at the centre with zoom 0.25 needs offsets of 400 - 500 = -100 and 300 - 375 =
    // -75.
    EXPECT_NEAR((300 - z.OffsetY()) / z.Zoom(), 1500, 1e-9);
    EXPECT_TRUE(z.ViewRemembered());
}

// The small picture is fitted at 2, so going up to 20 is a factor of 10, but from there down to
// 0.02 is a factor of 1000. That is why the way down gets twice as many turns.
TEST(ViewportZoom, WheelStopsAtTheLimitsWithoutTouchingTheRememberedView) {
    ViewportZoom z;
    z.OnViewportResized(800, 600);
    z.OnPictureChanged(400, 300);
    for (int i = 0; i < 100; ++i) z.Wheel(100, 100, 1);
    EXPECT_DOUBLE_EQ(z.Zoom(), 20);
    EXPECT_EQ(z.Label(), "2000%");
    const double cx = z.CentreX(), ox = z.OffsetX();
    z.Wheel(700, 500, 1);  // at the limit: nothing, not even the remembered centre
    // Compared exactly, not nearly: a turn at the limit must leave the stored values alone, and
    // recomputing them could already shift the last digits.
    EXPECT_EQ(z.CentreX(), cx);
    EXPECT_EQ(z.OffsetX(), ox);
    for (int i = 0; i < 200; ++i) z.Wheel(100, 100, -1);
    EXPECT_DOUBLE_EQ(z.Zoom(), 0.02);
    EXPECT_EQ(z.Label(), "2%");
}

TEST(ViewportZoom, RememberedDetailFollowsAFrameOfAnotherSize) {
    ViewportZoom z;
    z.OnViewportResized(800, 600);
    z.OnPictureChanged(4000, 3000);
    // Zoom to 400 % on the point at (1000, 750) of the picture.
    z.ZoomAt(200, 150, 4 / 0.2);
    ASSERT_DOUBLE_EQ(z.Zoom(), 4);
    // The view is kept relative to the picture. The viewport shows 800 / 4 = 200 of 4000 pixels
    // across, a share of 0.05, and its centre lies at (400 + 3800) / 4 = 1050, or 0.2625 of the
    // width.
    const double cx = z.CentreX(), cy = z.CentreY(), rs = z.RelativeScale();

    z.OnPictureChanged(2000, 1500);
    // With a share of 0.05 the 2000 wide picture shows 100 pixels across 800, which is a zoom of
    // 8.
    EXPECT_DOUBLE_EQ(z.Zoom(), 800 / (2000 * rs)) << "same fraction of the width across the viewport";
    EXPECT_NEAR((400 - z.OffsetX()) / z.Zoom() / 2000, cx, 1e-12) << "same relative point at the centre";
    EXPECT_NEAR((300 - z.OffsetY()) / z.Zoom() / 1500, cy, 1e-12);
    EXPECT_EQ(z.CentreX(), cx) << "restoring does not change the remembered view";

    z.OnPictureChanged(20, 15);  // would need z = 200
    // The ceiling of 40 for a restored view is higher than the 20 at which the wheel stops.
    EXPECT_DOUBLE_EQ(z.Zoom(), 40) << "restored zoom never above 40";

    // Zoomed far out: the remembered share of the width is at most the whole width, so the next
    // frame shows its full width.
    for (int i = 0; i < 60; ++i) z.ZoomOut();
    EXPECT_DOUBLE_EQ(z.Zoom(), 0.02);
    z.OnPictureChanged(8000, 6000);
    // At 0.02 the 20 wide picture covers less than one viewport pixel, so its uncapped share would
    // be far above 1. Capped at 1, the next frame gets 800 / 8000 = 0.1.
    EXPECT_DOUBLE_EQ(z.Zoom(), 0.1);
}

TEST(ViewportZoom, ActualSizeThenFitAndPanning) {
    ViewportZoom z;
    z.OnViewportResized(800, 600);
    z.OnPictureChanged(1000, 1000);
    z.ActualSize();
    EXPECT_DOUBLE_EQ(z.Zoom(), 1);
    // Actual size centres the picture: (800 - 1000) / 2 = -100 across and (600 - 1000) / 2 = -200
    // down. Negative offsets mean that the picture reaches beyond the viewport.
    EXPECT_DOUBLE_EQ(z.OffsetX(), -100);
    EXPECT_DOUBLE_EQ(z.OffsetY(), -200);
    EXPECT_TRUE(z.ViewRemembered());
    z.OnPictureChanged(3000, 2000);
    // At 1:1 the viewport showed 800 of 1000 pixels, a share of 0.8. The same share of 3000 is
    // 2400 pixels, so the zoom becomes a third and not 1.
    EXPECT_DOUBLE_EQ(z.Zoom(), 800.0 / 3000 / (800.0 / 1000)) << "1:1 of the width stays relative to the picture";

    z.PanPress(10, 10, false);
    z.PanMove(110, 60);
    EXPECT_FALSE(z.Panning()) << "right or middle button does not pan";
    // Taken after the refused press, so the following checks measure only the pan with the left
    // button.
    const double ox = z.OffsetX(), oy = z.OffsetY();
    z.PanPress(10, 10, true);
    z.PanMove(110, 60);
    EXPECT_DOUBLE_EQ(z.OffsetX(), ox + 100);
    EXPECT_DOUBLE_EQ(z.OffsetY(), oy + 50);
    z.PanRelease();

    z.OnViewportResized(1000, 600);  // remembered: restore for the new size
    // The viewport is now 1000 wide, so its centre is at 500. CentreX is read afresh because the
    // pan before it moved the remembered centre.
    EXPECT_NEAR((500 - z.OffsetX()) / z.Zoom() / 3000, z.CentreX(), 1e-12);

    z.FitImage();
    EXPECT_FALSE(z.ViewRemembered());
    z.OnPictureChanged(500, 500);
    // Fit drops the remembered view, so the smaller ratio decides again: 1000 / 500 is 2 and 600 /
    // 500 is 1.2.
    EXPECT_DOUBLE_EQ(z.Zoom(), 600.0 / 500) << "after Fit every following frame is fitted";
}

// Without a picture there is no size to divide by or to centre on, so the zoom stays 1. The calls
// must not mark a view as remembered either, or the first picture would open with it instead of
// being fitted.
TEST(ViewportZoom, NoPictureLeavesEverythingAlone) {
    ViewportZoom z;
    z.OnViewportResized(800, 600);
    z.FitImage();
    z.ActualSize();
    z.ZoomIn();
    z.PanPress(0, 0, true);
    z.PanMove(50, 50);
    EXPECT_EQ(z.Zoom(), 1);
    EXPECT_EQ(z.OffsetX(), 0);
    EXPECT_EQ(z.OffsetY(), 0);
    EXPECT_FALSE(z.ViewRemembered());
}

// Move writes the new width straight into the caller's variable for the pane being dragged. Each
// move adds the distance from the previous pointer position to the width already clamped, 220 to
// 900 for the list and 240 to 640 for the inspector.
TEST(PaneSizing, SplitterDragsClampAndTurnBackAtOnce) {
    double list = 460, inspector = 292;
    PaneSizing s;
    s.Start(PaneSizing::Drag::List, 500);
    s.Move(600, list, inspector);
    EXPECT_EQ(list, 560);
    s.Move(1400, list, inspector);
    EXPECT_EQ(list, 900) << "far right stops at 900";
    // The pointer goes back 50, so the list goes from 900 to 850. Measured from the press at 500
    // it would be 460 + 850, still beyond the limit, and the splitter would seem stuck.
    s.Move(1350, list, inspector);
    EXPECT_EQ(list, 850) << "moving back changes the width at once from the limit";
    s.Move(-2000, list, inspector);
    EXPECT_EQ(list, 220);
    EXPECT_EQ(inspector, 292) << "the other pane stays";
    s.End();
    s.Move(0, list, inspector);
    EXPECT_EQ(list, 220) << "a move without a press changes nothing";

    s.Start(PaneSizing::Drag::Inspector, 1000);
    // The inspector lies to the right of its splitter, so the sign is reversed: moving 100 to the
    // left turns 292 into 392.
    s.Move(900, list, inspector);
    EXPECT_EQ(inspector, 392) << "100 left widens the inspector";
    s.Move(0, list, inspector);
    EXPECT_EQ(inspector, 640);
    s.Move(2000, list, inspector);
    EXPECT_EQ(inspector, 240);
}

TEST(PaneSizing, TheBodyGivesThePictureItsShareBeforeThePanesKeepTheirWidths) {
    using P = PaneSizing::Panes;
    // The order is rail, list, centre, inspector. The centre is wanted as 0 in each row because
    // Fit gives it whatever the others leave: 1920 - 12 - 244 - 460 - 292 = 912.
    const P all{244, 460, 0, 292};
    struct Case {
        const char* name;
        double width;
        P wanted, expected;
    } cases[] = {
        {"large-window-keeps-every-width", 1920, all, {244, 460, 912, 292}},
        {"default-window-narrows-the-list-first", 1280, all, {244, 332, 400, 292}},
        {"minimum-window-keeps-the-inspector-whole", 900, all, {150, 200, 298, 240}},
        {"default-window-at-150-percent", 1280 / 1.5, all, {150, 200, 1280 / 1.5 - 602, 240}},
        {"no-side-panes", 1280, {0, 0, 0, 0}, {0, 0, 1280, 0}},
        {"table-view-narrows-the-rail-before-the-inspector", 900, {244, 0, 0, 292}, {202, 0, 400, 292}},
        {"twice-the-scale-of-the-minimum", 450, all, {100, 120, 38, 180}},
    };
    for (const auto& c : cases) {
        // The side panes shrink until the centre has 400: the list down to 200, then the rail to
        // 150, then the inspector to 240. At 1280 the list alone gives way, 1280 - 12 - 244 - 292
        // - 400 = 332. At 450 even those widths do not fit, so lower ones of 100, 120 and 180
        // apply and the centre gets the last 38.
        const P shown = PaneSizing::Fit(c.width, c.wanted);
        EXPECT_NEAR(shown.Rail, c.expected.Rail, 1e-9) << c.name;
        EXPECT_NEAR(shown.List, c.expected.List, 1e-9) << c.name;
        EXPECT_NEAR(shown.Centre, c.expected.Centre, 1e-9) << c.name;
        EXPECT_NEAR(shown.Inspector, c.expected.Inspector, 1e-9) << c.name;
        // A splitter takes 6 and exists only beside a list or an inspector that is wanted; the
        // rail has none. Both together account for the 12 missing from the pane widths.
        const double splitters = (c.wanted.List > 0 ? 6 : 0) + (c.wanted.Inspector > 0 ? 6 : 0);
        EXPECT_NEAR(splitters + shown.Rail + shown.List + shown.Centre + shown.Inspector, c.width, 1e-9)
            << c.name << ": the panes fill the row exactly";
    }
}

TEST(PaneSizing, ADragStartsFromTheShownWidthAndTakesTheCentresShare) {
    // The default window shows the list at 332 of its wanted 460, the centre at 400.
    double list = 460, inspector = 292;
    PaneSizing s;
    // The last two arguments are the widths on screen at the press, of the dragged pane and of the
    // centre. Starting from the wanted 460 would make the list jump by 128 at the first move.
    s.Start(PaneSizing::Drag::List, 500, 332, 400);
    EXPECT_EQ(s.CentreWantedAfter(), PaneSizing::CentreWanted) << "a press alone changes nothing";
    s.Move(510, list, inspector);
    EXPECT_EQ(list, 342) << "from the shown width, not the wanted one";
    // What the list gains the centre gives: 10 wider leaves it 400 - 10 = 390. At 700 the list has
    // gained 200 and the centre stands at its floor of 200.
    EXPECT_EQ(s.CentreWantedAfter(), 390);
    s.Move(700, list, inspector);
    EXPECT_EQ(list, 532);
    EXPECT_EQ(s.CentreWantedAfter(), PaneSizing::CentreFloor) << "never below the floor";
    s.Move(300, list, inspector);
    EXPECT_EQ(list, 220);
    EXPECT_EQ(s.CentreWantedAfter(), PaneSizing::CentreWanted) << "narrowing gives the share back, up to its default";
    // The widths after a drag fit the row as dragged: the room comes from the picture alone.
    s.Start(PaneSizing::Drag::Inspector, 900, 292, 400);
    s.Move(800, list, inspector);
    EXPECT_EQ(inspector, 392);
    // The inspector took 100 from the centre's 400, so Fit is told 300 and the row comes out even:
    // 1280 - 12 - 244 - 332 - 392 = 300. With the default of 400 it would take the 100 back from
    // the list.
    EXPECT_EQ(PaneSizing::Fit(1280, {244, 332, 0, inspector}, s.CentreWantedAfter()), (PaneSizing::Panes{244, 332, 300, 392}));
    // In the minimum window the list, once sized by the user, holds before the rail and the
    // inspector, and grows only as far as the picture's floor allows.
    EXPECT_EQ(PaneSizing::Fit(900, {244, 500, 0, 292}, PaneSizing::CentreFloor, true), (PaneSizing::Panes{150, 298, 200, 240}));
    EXPECT_EQ(PaneSizing::Fit(900, {244, 500, 0, 292}, PaneSizing::CentreFloor, false), (PaneSizing::Panes{196, 200, 200, 292}))
        << "not sized by the user, it gives first";
}

// The cases follow from 14 of fixed space and 202 for each column, rounded down: (418 - 14) / 202
// = 2 and (1024 - 14) / 202 = 5, while 215.9 just misses the first column.
TEST(PaneSizing, SheetColumnsFromTheWidth) {
    struct Case {
        double Width;
        int Columns;
    } cases[] = {{216, 1}, {215.9, 0}, {418, 2}, {1024, 5}, {100, 0}, {14, 0}};
    for (const auto& c : cases) EXPECT_EQ(PaneSizing::SheetColumnsFor(c.Width), c.Columns) << c.Width;
    // Converting NaN or a double beyond the range of int is undefined in C++, so both need an
    // answer before the cast: no columns for NaN, the largest int for a huge width.
    EXPECT_EQ(PaneSizing::SheetColumnsFor(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(PaneSizing::SheetColumnsFor(1e300), std::numeric_limits<int>::max());
}

// A missing key yields an invalid QColor, which equals none of the expected colours, so an absent
// entry fails the comparison too.
QColor C(const QVariantMap& m, const char* key) { return m.value(key).value<QColor>(); }

// The first eight columns shrink from their preferred widths, about 1190 together, to their least,
// about 702, so that the status keeps 280. Only then does the status shrink, down to 160: 900 -
// 702 leaves it 198. At 700 the least widths and 160 exceed the grid, which then scrolls.
TEST(BatchGridColumns, TheColumnsGiveWayBeforeTheStatusDoes) {
    struct Case { const char* name; double available; double status; bool preferred, least, fits; };
    const Case cases[] = {
        {"wide-keeps-every-width", 1600, 410, true, false, true},
        {"status-room-exactly", 1470, 280, true, false, true},
        {"default-window-with-rail", 1008, 280, false, false, true},
        {"all-at-least", 982, 280, false, true, true},
        {"status-gives-way-last", 900, 198, false, true, true},
        {"too-narrow-scrolls", 700, 160, false, true, false},
        {"not-a-width", std::numeric_limits<double>::quiet_NaN(), 160, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto w = BatchGridColumns::Widths(c.available);
        EXPECT_EQ(w[8], c.status);
        double sum = 0;
        bool preferred = true, least = true;
        // Covers the eight columns before the status, which has index 8 and is added to the sum on
        // its own. Both flags start true and stay so only if each column sits exactly at that
        // bound.
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_GE(w[i], BatchGridColumns::Least[i]) << i;
            EXPECT_LE(w[i], BatchGridColumns::Preferred[i]) << i;
            preferred = preferred && w[i] == BatchGridColumns::Preferred[i];
            least = least && w[i] == BatchGridColumns::Least[i];
            sum += w[i];
        }
        sum += w[8];
        EXPECT_EQ(preferred, c.preferred);
        EXPECT_EQ(least, c.least);
        // Fitting, the columns fill the grid to within the rounding; else the grid scrolls.
        if (c.fits) EXPECT_NEAR(sum, c.available, 4);
        else EXPECT_GT(sum, std::isfinite(c.available) ? c.available : 0);
    }
}

TEST(ThemeStyles, PrecedenceOfTheStyleRows) {
    // QColor made from one number ignores its alpha bits and is opaque, so these plain RGB values
    // are full colours. Transparent needs the form with four values and an alpha of 0.
    const QColor good(0x3FB950), primary(0xE6EDF3), muted(0x8B949E), transparent(0, 0, 0, 0);
    {
        SCOPED_TRACE("link good: green, underlined, transparent, hand");
        const auto r = ThemeStyles::Resolve("Button", {"link", "good"}, {});
        EXPECT_EQ(C(r.Part, "foreground"), good);
        EXPECT_TRUE(r.Part.value("underline").toBool());
        EXPECT_EQ(C(r.Part, "background"), transparent) << "class rows beat the bare Button row";
        EXPECT_EQ(r.Control.value("cursor").toString(), "hand");
        // Matching rows are merged value by value, not row by row: a later row replaces only what
        // it sets itself, so the earlier row's minHeight survives while its fontSize is replaced.
        EXPECT_EQ(r.Control.value("minHeight").toDouble(), 0) << "only the earlier link row sets it";
        EXPECT_EQ(r.Control.value("fontSize").toDouble(), 11) << "the later link row wins";
    }
    {
        SCOPED_TRACE("disabled link good");
        // The state's values are hovered, disabled, checked, in that order. Being disabled
        // outranks the good class: the green and the underline both go.
        const auto r = ThemeStyles::Resolve("Button", {"link", "good"}, {false, true, false});
        EXPECT_EQ(C(r.Part, "foreground"), QColor(0x5A6370));
        EXPECT_FALSE(r.Part.value("underline").toBool());
    }
    {
        SCOPED_TRACE("hovered link keeps a transparent background");
        const auto r = ThemeStyles::Resolve("Button", {"link"}, {true, false, false});
        EXPECT_EQ(C(r.Part, "background"), transparent);
        EXPECT_EQ(C(r.Part, "foreground"), QColor(0xB9C6D4));
    }
    {
        SCOPED_TRACE("disabled accent");
        // Hovered and disabled are both set, as when the pointer rests on a disabled button; the
        // disabled colours must win.
        const auto r = ThemeStyles::Resolve("Button", {"accent"}, {true, true, false});
        EXPECT_EQ(C(r.Part, "background"), QColor(0x3A3350));
        EXPECT_EQ(C(r.Part, "borderColor"), QColor(0x3A3350));
    }
    {
        SCOPED_TRACE("tool button: icon follows the button's foreground");
        EXPECT_EQ(C(ThemeStyles::Resolve("Button", {"tool"}, {}).Control, "foreground"), muted);
        const auto hover = ThemeStyles::Resolve("Button", {"tool"}, {true, false, false});
        EXPECT_EQ(C(hover.Control, "foreground"), primary);
        EXPECT_EQ(C(hover.Part, "background"), QColor(0x1B212B));
    }
    {
        SCOPED_TRACE("selected tile");
        const auto r = ThemeStyles::Resolve("Border", {"tile", "selected"}, {});
        EXPECT_EQ(C(r.Control, "background"), QColor(0x1E2A3C));
        EXPECT_EQ(r.Control.value("ringWidth").toDouble(), 2);
        EXPECT_EQ(C(r.Control, "ringColor"), QColor(0x7C5CBF));
        EXPECT_TRUE(ThemeStyles::Resolve("Border", {"tile"}, {}).Control.isEmpty()) << "a tile alone has no ring";
    }
    {
        SCOPED_TRACE("data grid");
        const auto g = ThemeStyles::Resolve("DataGrid", {}, {}).Control;
        EXPECT_EQ(g.value("rowHeight").toDouble(), 28);
        EXPECT_EQ(g.value("columnHeaderHeight").toDouble(), 34);
        EXPECT_EQ(g.value("gridLines").toString(), "horizontal");
        EXPECT_EQ(C(g, "gridLineColor"), QColor(0x1A212C));
        const auto h = ThemeStyles::Resolve("DataGridColumnHeader", {}, {}).Control;
        EXPECT_EQ(h.value("borderThickness").toList(), (QVariantList{0.0, 0.0, 0.0, 1.0}));
        EXPECT_EQ(h.value("padding").toList(), (QVariantList{6.0, 0.0, 6.0, 0.0}));
    }
    {
        SCOPED_TRACE("checked tab");
        const auto r = ThemeStyles::Resolve("ToggleButton", {"tab"}, {false, false, true});
        EXPECT_EQ(C(r.Control, "foreground"), primary);
        EXPECT_EQ(C(r.Part, "borderColor"), QColor(0x7C5CBF));
        EXPECT_EQ(C(r.Part, "background"), transparent);
    }
    // Pins the size of the table, so adding or removing a row means changing this number as well.
    EXPECT_EQ(ThemeStyles::Rows().size(), 66u);
}

// The focus ring is the keyboard's: a control focused by a click has none, one reached by Tab has
// it, white on the filled buttons and lilac elsewhere, whatever else its state. A text box says
// it has the focus however it came.
TEST(ThemeStyles, TheFocusRingComesWithTheKeyboardOnly) {
    const QColor lilac(0xC9B8F5), white(0xFFFFFF), accent(0x7C5CBF);
    // Focus alone stands for a click; FocusVisible on top of it stands for the Tab key. Each case
    // runs through both states with the same Checked value, so only the way the focus came
    // differs.
    ControlState clicked;
    clicked.Focus = true;
    ControlState tabbed = clicked;
    tabbed.FocusVisible = true;
    const struct {
        const char* name;
        const char* type;
        QStringList classes;
        bool checked;
        QColor ring;
    } cases[] = {
        {"plain button", "Button", {}, false, lilac},
        {"accent button", "Button", {"accent"}, false, white},
        {"stop button", "Button", {"stop"}, false, white},
        {"danger button", "Button", {"danger"}, false, lilac},
        {"link", "Button", {"link", "good"}, false, lilac},
        {"tool button", "Button", {"tool"}, false, lilac},
        {"toggle, checked", "ToggleButton", {"seg"}, true, lilac},
        {"tick box, ticked", "CheckBox", {}, true, lilac},
        {"tick box", "CheckBox", {}, false, lilac},
        {"radio button", "RadioButton", {}, true, lilac},
        {"drop-down", "ComboBox", {}, false, lilac},
        {"list", "ListBox", {}, false, lilac},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlState byClick = clicked, byTab = tabbed;
        byClick.Checked = byTab.Checked = c.checked;
        // Checks that the key is absent, not that its value is 0: no row with a ring may match
        // after a click.
        EXPECT_FALSE(ThemeStyles::Resolve(c.type, c.classes, byClick).Part.contains("focusRingWidth"));
        const auto ring = ThemeStyles::Resolve(c.type, c.classes, byTab).Part;
        EXPECT_EQ(ring.value("focusRingWidth").toDouble(), 2);
        EXPECT_EQ(C(ring, "focusRingColor"), c.ring);
    }
    // The text box shows its focus by the border colour, in the Control values and from Focus
    // alone, unlike the ring above, which is in Part.
    EXPECT_EQ(C(ThemeStyles::Resolve("TextBox", {}, clicked).Control, "borderColor"), accent);
    EXPECT_EQ(C(ThemeStyles::Resolve("TextBox", {}, {}).Control, "borderColor"), QColor(0x2A3340));
    // The state has a hyphen in its name and must come out whole; cut to "focus" it would match
    // clicked controls too.
    EXPECT_EQ(ThemeStyles::ParseSelector("Button.accent:focus-visible").States, QStringList{"focus-visible"});
}

TEST(PathIcon, ParsesTheIconMarkup) {
    const auto folder = PathIcon::Parse(
        "M3,6.5 C3,5.7 3.7,5 4.5,5 L9,5 L11,7 L19.5,7 C20.3,7 21,7.7 21,8.5 L21,17.5 C21,18.3 20.3,19 19.5,19 L4.5,19 "
        "C3.7,19 3,18.3 3,17.5 Z");
    ASSERT_TRUE(folder);
    // The outline spans x from 3 to 21 and y from 5 to 19, so the box is 18 by 14. The curves only
    // round the corners and do not reach beyond it.
    EXPECT_EQ(folder->boundingRect(), QRectF(3, 5, 18, 14));
    const auto ticks = PathIcon::Parse("M10,6 L20,6 M3.5,6 L5,7.5 L7.5,4.5");
    ASSERT_TRUE(ticks);
    // Each move and each line is one element of a QPainterPath: two in the first stroke and three
    // in the second.
    EXPECT_EQ(ticks->elementCount(), 5);
    // Markup that cannot be read in full gives no path at all, not the part before the error.
    EXPECT_FALSE(PathIcon::Parse("M3,4 Q5,6 7,8")) << "a command the icons do not use";
    EXPECT_FALSE(PathIcon::Parse("M3")) << "a missing coordinate";
    EXPECT_FALSE(PathIcon::Parse("M3,4 L5,x"));
}

// What our folder dialog reads of a folder, as a user without rights to all of it: a closed
// folder (mode 000) and one that can be listed but not entered (644) cannot be read, and say
// why, instead of showing as empty; frames that cannot be opened are not counted as frames.
TEST(FolderDialogs, AFolderThatCannotBeReadSaysWhyAndOnlyFramesThatOpenCount) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    struct Case {
        const char* name;
        fs::perms mode;        // of the folder
        bool lockedFrame;      // one of its three frames is mode 000
        std::string expected;  // subfolders | frames | frames that cannot be opened | problem
    } cases[] = {
        {"closed-000", fs::perms::none, false, "| 0 | 0 | permission denied"},
        {"listed-not-entered-644", fs::perms(0644), false, "| 0 | 0 | permission denied"},
        {"open-755", fs::perms(0755), false, "a-Night b-night | 3 | 0 | "},
        {"open-with-a-locked-frame", fs::perms(0755), true, "a-Night b-night | 2 | 1 | "},
    };
    // The reader without rights has to pass through this folder to reach the cases. Were it closed
    // to others, even the open cases would report a denied permission.
    test::OpenToEveryone(dir.Path());
    for (const Case& c : cases) {
        const fs::path folder = dir / c.name;
        test::WriteLightFrames(folder, 3);
        test::WriteLightFrames(folder / "b-night", 1);
        // Created after b-night but expected before it, so the subfolders have to come back
        // sorted. The frame in each of them is not counted, as the result is 3 and not 5, and
        // .hidden is not listed.
        test::WriteLightFrames(folder / "a-Night", 1);
        fs::create_directories(folder / ".hidden");
        if (c.lockedFrame) fs::permissions(folder / "light_101.fits", fs::perms::none);
        // Set last, because a folder closed by its mode can no longer be filled by an ordinary
        // user.
        fs::permissions(folder, c.mode);
    }
    for (const Case& c : cases) {
        // All that was read is put into one string, so a single comparison covers the names, both
        // counts and the problem.
        const std::string seen = test::ReadAsNobody([&] {
            const FolderDialogs::Contents read = FolderDialogs::ReadFolder((dir / c.name).string());
            std::string text;
            for (const std::string& name : read.Subfolders) text += name + " ";
            return text + "| " + std::to_string(read.Frames) + " | " + std::to_string(read.UnreadableFrames) + " | " + read.Problem;
        });
        // Opened again before the check, so that the folder can be emptied and removed afterwards.
        // The locked frame can stay as it is, since deleting a file depends on the rights to its
        // folder.
        fs::permissions(dir / c.name, fs::perms(0755));
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qm
