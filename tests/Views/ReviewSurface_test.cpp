// The review surface's table, frame menu, notices, screening panel, save-profile dialog and
// welcome card over a real main view model, offscreen, driven by clicks and keys as a user drives
// them, with the drawn pixels checked. Any QML warning fails.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <filesystem>
#include <functional>

#include "Views/FrameMenu.h"
#include "Views/MainWindow.h"
#include "Views/ViewFormat.h"
#include "app/App.h"
#include "tests/support/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowSteps.h"
#include "tests/Views/WindowTest.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScanTestSupport.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Centre;
using test::Session;

// Window tests share these static helpers for reading colours out of a grabbed picture. Item
// positions are taken when a pixel is read, not when the picture was made, so grab again after
// anything moves, resizes or scrolls.
class ReviewSurfaceTest : public test::WindowTest {
protected:
    // The window's picture once the scene has been drawn; saved for a look when QM_SHOT_DIR is set.
    static QImage Grab(QQuickWindow* w, const char* name) {
        QImage shot = w->grabWindow();
        if (qEnvironmentVariableIsSet("QM_SHOT_DIR"))
            shot.save(qEnvironmentVariable("QM_SHOT_DIR") + "/h-review-b-" + name + ".png");
        return shot;
    }
    // Takes a point in the item's own coordinates, maps it to the scene and scales it to the
    // picture's physical pixels: at a device pixel ratio of 2, scene point (10, 20) reads pixel
    // (20, 40). The point has to fall inside the window, as QImage gives an invalid colour outside
    // the picture.
    static QColor Pixel(const QImage& shot, QQuickItem* item, double x, double y) {
        const QPointF p = item->mapToScene(QPointF(x, y)) * shot.devicePixelRatio();
        return shot.pixelColor(p.toPoint());
    }
    // The dark colours compared here lie close together: #11151D and #0B0E14 differ by just 6, 7
    // and 9 per channel. That is why checks on such areas pass a tolerance below the default.
    static bool Near(QColor a, QColor b, int tolerance = 10) { return test::NearColour(a, b, tolerance); }
};

// A cell without the text item reads as an empty string, so a poll on a header still being built
// simply does not match yet instead of dereferencing null.
QString HeaderText(QQuickItem* cell) {
    QQuickItem* text = MainWindow::FindItem(cell, QStringLiteral("HeaderText"));
    return text ? text->property("text").toString() : QString();
}

TEST(FrameMenuEntries, VerdictsOnlyForLightFramesThatWereRead) {
    const auto light = [] {
        FrameResult r;
        r.ImageType = "Light";
        r.Measured = true;
        return r;
    };
    // Still a measured light frame, so the error alone has to take the verdict entries away. Its
    // case below also sets the manual flag, which shows that a failed read outranks a hand
    // verdict.
    FrameResult failed = light();
    failed.Error = "InvalidData: truncated";
    FrameResult dark = light();
    dark.ImageType = "Dark";
    // The lists are compared element by element, so the order of the menu entries is checked as
    // well as their presence.
    const QStringList verdicts{"approve", "reject", "separator", "copy"};
    const QStringList manual{"approve", "reject", "automatic", "separator", "copy"};
    struct Case {
        const char* name;
        FrameResult result;
        bool isManual, hasViewModel;
        QStringList expected;
    } cases[] = {
        {"judged-light-frame", light(), false, true, verdicts},
        {"hand-verdict-offers-the-way-back", light(), true, true, manual},
        {"failed-frame-copies-only", failed, true, true, {"copy"}},
        {"calibration-frame-copies-only", dark, false, true, {"copy"}},
        {"no-view-model-copies-only", light(), false, false, {"copy"}},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameMenu::EntriesFor(c.result, c.isManual, c.hasViewModel), c.expected) << c.name;
}

TEST(WindowPlacement, ARestoredWindowFitsTheWorkingArea) {
    // In this area of 1366 by 740, a window 1200 wide saved at x 900 would end at 2100, so it
    // moves left to 1366 - 1200 = 166. One 700 high at y 300 would end at 1000 and moves up to 740
    // - 700 = 40.
    const ScreenArea laptop{0, 0, 1366, 740};
    struct Case {
        const char* name;
        double width, height;
        std::optional<double> x, y;
        ScreenArea area;
        WindowGeometry::Placement expected;
        // Rows that leave the scale out get 1. The minimum of 900 by 560 grows with it: at 1.25 it
        // becomes 1125 by 700, which still fits the laptop area.
        double scale = 1;
    } cases[] = {
        {"fits-as-saved", 1280, 700, 40, 20, laptop, {1280, 700, 40, 20}},
        {"larger-than-the-screen-shrinks", 2400, 1400, std::nullopt, std::nullopt, laptop, {1366, 740, 0, 0}},
        {"foot-below-the-area-moves-up", 1200, 700, 100, 300, laptop, {1200, 700, 100, 40}},
        {"right-edge-past-the-area-moves-left", 1200, 600, 900, 0, laptop, {1200, 600, 166, 0}},
        {"never-below-the-minimum", 300, 200, 0, 0, laptop, {900, 560, 0, 0}},
        {"never-below-the-minimum-at-the-scale", 300, 200, 0, 0, laptop, {1125, 700, 0, 0}, 1.25},
        {"second-screen-offset", 3000, 2000, 2000, 100, ScreenArea{1920, 0, 2560, 1400}, {2560, 1400, 1920, 0}},
        {"no-area-known-keeps-the-size", 2400, 1400, std::nullopt, std::nullopt, ScreenArea{}, {2400, 1400, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto p = WindowGeometry::FitToArea(c.width, c.height, c.x, c.y, c.area, c.scale);
        // Exact comparison of doubles works because the expected sizes and positions are whole
        // numbers, and 1.25 has an exact binary form too.
        EXPECT_EQ(p.Width, c.expected.Width) << c.name;
        EXPECT_EQ(p.Height, c.expected.Height) << c.name;
        EXPECT_EQ(p.X, c.expected.X) << c.name;
        EXPECT_EQ(p.Y, c.expected.Y) << c.name;
    }
}

TEST_F(ReviewSurfaceTest, TableHeaderClicksCycleTheArrowAndTheFramesListFollows) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 5, 240, 180);
    Session s(*home_ / "table.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->resize(1700, 900);  // every column in sight
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 5));
    vm.SetViewMode(int(ViewMode::Table));
    QQuickItem* header = s.Item("ResultsGridHeader");
    QQuickItem* frozenHeader = s.Item("ResultsGridFrozenHeader");
    // Header cells appear some time after the view mode changes, so the test waits for the cell
    // before reading it. Column numbers count within one header: 7 is Alt in the scrolling header,
    // while Frame is column 0 of the frozen one.
    ASSERT_TRUE(test::WaitUntil([&] { return test::HeaderCell(header, 7) != nullptr; })) << "the Alt column";
    ASSERT_EQ(HeaderText(test::HeaderCell(header, 7)), "Alt");
    EXPECT_EQ(HeaderText(test::HeaderCell(frozenHeader, 0)), QString::fromUtf8("Frame  \u25B2")) << "sorted by name at start";

    // Looks the cell up again for each click, so a header item rebuilt by a sort change is never
    // used through an old pointer.
    const auto alt = [&] {
        QQuickItem* cell = test::HeaderCell(header, 7);
        return Centre(cell, cell->width() / 2, cell->height() / 2);
    };
    const QString up = QString::fromUtf8("Alt  \u25B2"), down = QString::fromUtf8("Alt  \u25BC");
    struct Step {
        bool descending;
        QString text;
    } steps[] = {{false, up}, {true, down}, {false, up}};
    for (const Step& step : steps) {
        // The first click counts as done as soon as the sort column is 7, whatever the direction,
        // and the check after it then judges the direction. On later clicks the column is already
        // 7, so the wait has to be for the direction to flip: ascending, descending, ascending.
        const bool wasSortedByAlt = vm.SortIndex() == 7;
        ASSERT_TRUE(s.ClickUntil(alt, [&] { return vm.SortIndex() == 7 && (wasSortedByAlt ? vm.SortDescending() == step.descending : true); }));
        EXPECT_EQ(vm.SortDescending(), step.descending);
        // The arrow is drawn by the scene and may follow the view model with a delay, so the text
        // is polled and the cell fetched anew each time.
        ASSERT_TRUE(test::WaitUntil([&] { return HeaderText(test::HeaderCell(header, 7)) == step.text; }))
            << HeaderText(test::HeaderCell(header, 7)).toStdString();
        EXPECT_EQ(HeaderText(test::HeaderCell(frozenHeader, 0)), "Frame") << "the earlier arrow goes";
    }
    // The Shape header has no sort: a click changes nothing.
    const auto shape = [&] {
        QQuickItem* cell = test::HeaderCell(header, 0);
        return Centre(cell, cell->width() / 2, cell->height() / 2);
    };
    // A false result is the pass here: the condition would come true only if the click moved the
    // sort away from column 7.
    EXPECT_FALSE(s.ClickUntil(shape, [&] { return vm.SortIndex() != 7; }, 300));

    // The frames list beside the single-frame view shows the same order and the same arrow.
    const auto trail = [&] {
        QQuickItem* cell = test::HeaderCell(header, 2);
        return Centre(cell, cell->width() / 2, cell->height() / 2);
    };
    // Sorting is done in the table before the switch to the single-frame view, so the arrow and
    // order found there can only have come through the shared view model.
    ASSERT_TRUE(s.ClickUntil(trail, [&] { return vm.SortIndex() == 2; }));
    vm.SetViewMode(int(ViewMode::Single));
    QQuickItem* framesHeader = s.Item("FramesGridHeader");
    ASSERT_TRUE(test::WaitUntil([&] { return test::HeaderCell(framesHeader, 2) != nullptr; }));
    EXPECT_EQ(HeaderText(test::HeaderCell(framesHeader, 0)), "Frame");
    EXPECT_EQ(HeaderText(test::HeaderCell(framesHeader, 2)), QString::fromUtf8("Trail  \u25B2"));
    // Compares each row with the one before it; equal values are allowed, since frames may tie.
    for (int i = 1; i < vm.RowsModel()->count(); ++i)
        EXPECT_LE(vm.RowsModel()->get(i - 1)->TrailEllip(), vm.RowsModel()->get(i)->TrailEllip()) << "row " << i;
    // Its columns are wider than the pane: a horizontal scroll bar says so, without scrolling first.
    QQuickItem* framesTable = s.Item("FramesTable");
    // The scroll bar's C++ class is private to Qt Quick Controls, so it is recognised by class
    // name among the table's children, and by orientation so that a vertical bar is not taken for
    // it.
    QQuickItem* bar = nullptr;
    for (QQuickItem* child : framesTable->childItems())
        if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Horizontal) bar = child;
    ASSERT_NE(bar, nullptr);
    // Precondition for the next check: if the columns fitted the pane, a missing bar would prove
    // nothing.
    ASSERT_GT(framesTable->property("contentWidth").toDouble(), framesTable->width());
    // Visibility alone is not enough, because a scroll bar can count as visible while faded out or
    // without thickness.
    EXPECT_TRUE(test::WaitUntil([&] { return bar->isVisible() && bar->opacity() > 0.9 && bar->height() > 0; }))
        << "opacity " << bar->opacity();
    vm.SetViewMode(int(ViewMode::Table));

    // The filter box narrows the table by file name, through the view model.
    ASSERT_TRUE(s.Click("ResultsFilterBox", [&] { return s.Item("ResultsFilterBox")->hasActiveFocus(); }));
    // Real key presses go to whatever has the focus, which is why the click above waits until the
    // filter box has it.
    for (const char c : std::string("_101")) QTest::keyClick(w, c);
    ASSERT_TRUE(test::WaitUntil([&] { return vm.RowsModel()->count() == 1; })) << vm.NameFilter().toStdString();
    EXPECT_EQ(vm.NameFilter(), "_101");
    EXPECT_EQ(vm.RowsModel()->get(0)->Name(), "light_101.fits");
    // Clearing goes the other way, from view model to box, and the text is checked at once without
    // a wait.
    vm.SetNameFilter(QString());
    EXPECT_EQ(s.Item("ResultsFilterBox")->property("text").toString(), "") << "the box follows the view model";

    // Pixels: the frozen header's band, a row's verdict pill and the empty hint gone.
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("ResultsTable")->isVisible(); }));
    EXPECT_FALSE(s.Item("ResultsEmptyHint")->isVisible());
    const QImage shot = Grab(w, "table");
    EXPECT_TRUE(Near(Pixel(shot, frozenHeader, 4, 4), QColor(0x14, 0x1A, 0x23))) << "header band drawn";
    QQuickItem* frozenTable = s.Item("ResultsFrozenTable");
    // The y of 22 is the middle of the first row, as rows are taken to be 44 high in these tests.
    // The check below is a negative one: the point must differ from the dark #0B0E14, whatever
    // colour the frame's verdict gives the pill.
    const QColor pill = Pixel(shot, frozenTable, 240 + 6 + 4, 22);
    EXPECT_FALSE(Near(pill, QColor(0x0B, 0x0E, 0x14), 6)) << "a verdict pill in the first row";
}

TEST_F(ReviewSurfaceTest, FrameMenuOffersVerdictsOnlyWhereTheyApply) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 3, 240, 180);
    test::FrameSpec broken;
    // The name is chosen to sort ahead of the light_ files, which puts this frame in row 0 under
    // the name sort set below. With the three light frames it makes the four that the scan
    // expects.
    test::WriteFrame(frames / "aaa_broken.fits", broken, true);
    Session s(*home_ / "menu.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 4));
    vm.SetViewMode(int(ViewMode::Table));
    vm.SetSort(0, false);
    // The rest of the test depends on this order: row 0 is the frame that failed and row 1 a light
    // frame that was read.
    ASSERT_TRUE(vm.RowsModel()->get(0)->Result().Error.has_value()) << "the broken frame sorts first";
    QQuickItem* table = s.Item("ResultsFrozenTable");
    // A Qt Quick menu is a popup, which is a QObject and not an item, so it is found through the
    // object tree instead of the item lookup.
    QObject* menu = s.Item("MainView")->findChild<QObject*>(QStringLiteral("FrameMenu"));
    ASSERT_NE(menu, nullptr);
    const auto menuOpen = [&] { return menu->property("opened").toBool(); };
    // An entry that is missing, hidden or collapsed to no height counts as not shown.
    const auto shown = [&](const char* name) { QQuickItem* i = s.Item(name); return i && i->isVisible() && i->height() > 0; };
    const auto rightClickRow = [&](int row) {
        // Waits longer than the double-click interval, so that this press cannot be paired with
        // the click before it and taken as a double click.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
        // Aims at the middle of a 44-high row, so row 1 is clicked at y 66. This holds while the
        // table is not scrolled.
        QTest::mouseClick(w, Qt::RightButton, {}, Centre(table, 120, 44 * row + 22));
    };
    const auto closeMenu = [&] {
        QTest::keyClick(w, Qt::Key_Escape);
        return test::WaitUntil([&] { return !menuOpen(); });
    };

    // The frame that failed to read: only the path, no separator.
    rightClickRow(0);
    ASSERT_TRUE(test::WaitUntil([&] { return menuOpen() && shown("FrameMenuCopyPath"); }));
    EXPECT_EQ(vm.SelectedRowObject(), vm.RowsModel()->get(0)) << "the right click selects first";
    for (const char* name : {"FrameMenuApprove", "FrameMenuReject", "FrameMenuAutomatic", "FrameMenuSeparator"})
        EXPECT_FALSE(shown(name)) << name;
    // "Copy full path" puts the whole path on the clipboard.
    QQuickItem* copy = s.Item("FrameMenuCopyPath");
    // Choosing an entry closes the menu, so the closed menu is the sign that the click arrived;
    // the clipboard is read only after that.
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(copy, copy->width() / 2, copy->height() / 2); }, [&] { return !menuOpen(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), vm.RowsModel()->get(0)->FullPath());

    // A light frame judged automatically: approve, reject, separator, copy; "Approve" sets the
    // hand verdict, and the next menu offers the way back.
    FrameRow* light = vm.RowsModel()->get(1);
    rightClickRow(1);
    ASSERT_TRUE(test::WaitUntil([&] { return menuOpen() && shown("FrameMenuApprove"); }));
    EXPECT_TRUE(shown("FrameMenuReject"));
    EXPECT_TRUE(shown("FrameMenuSeparator"));
    EXPECT_FALSE(shown("FrameMenuAutomatic"));
    QQuickItem* approve = s.Item("FrameMenuApprove");
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(approve, approve->width() / 2, approve->height() / 2); },
                             [&] { return light->IsManual() && light->Result().Verdict == "good"; }));
    EXPECT_TRUE(vm.Status().endsWith(" approved by you.")) << vm.Status().toStdString();
    // The row is looked up again instead of assumed to be 1 still, since the list may be rebuilt
    // or reordered once a verdict changes.
    const int row = vm.RowsModel()->IndexOf(light);
    rightClickRow(row);
    ASSERT_TRUE(test::WaitUntil([&] { return menuOpen() && shown("FrameMenuAutomatic"); }));
    Grab(w, "frame-menu");
    ASSERT_TRUE(closeMenu());
}

TEST_F(ReviewSurfaceTest, NoticesDetailsOpensAndCloses) {
    Session s(*home_ / "notices.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QQuickItem* band = s.Item("NoticesRow");
    EXPECT_FALSE(band->isVisible()) << "nothing to tell";

    // The texts are set straight on the view model, so the band is tested without scanning two
    // real setups.
    vm.SetMixedRigBrief(QStringLiteral("2 image scales"));
    vm.SetMixedRigNotice(QStringLiteral("These results mix two setups whose star sizes cannot be compared."));
    ASSERT_TRUE(test::WaitUntil([&] { return band->isVisible() && band->height() > 10; }));
    EXPECT_FALSE(s.Item("CheckGapBrief")->isVisible()) << "only the mixed-setup brief";
    // Measured in the band's own coordinates: if the hidden brief still took up room ahead of this
    // one, the x would go past the limit.
    EXPECT_LT(s.Item("MixedRigBrief")->mapToItem(band, QPointF()).x(), 20) << "it starts at the left edge";

    QQuickItem* flyout = s.Item("NoticesDetailsButton");
    // The section is searched for on each call, because the flyout's content may not exist before
    // it is first opened; not found counts as closed.
    const auto isOpen = [&] {
        QQuickItem* section = test::Find(w, "MixedRigSection");
        return section && section->isVisible();
    };
    ASSERT_TRUE(s.Click("NoticesDetailsButton", isOpen));
    EXPECT_FALSE(test::Find(w, "CheckGapSection")->isVisible());
    const QImage shot = Grab(w, "notices");
    EXPECT_TRUE(Near(Pixel(shot, band, band->width() / 2, band->height() - 2), QColor(0x16, 0x14, 0x0F), 4)) << "the band";
    // The same button closes what it opened, so the condition is the first one turned round.
    ASSERT_TRUE(s.Click("NoticesDetailsButton", [&] { return !isOpen(); }));
    (void)flyout;
}

// Two R frames too few to compare with each other: the details name them, and a click on one
// selects it, though the rejected-only filter hid it.
TEST_F(ReviewSurfaceTest, NoticesDetailsListTheFramesNotFullyCheckedAndAClickSelectsOne) {
    Session s(*home_ / "gaps.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    std::vector<std::shared_ptr<FrameResult>> night;
    // Gives six L frames, L_000 to L_005, and two R frames, R_006 and R_007. They live in memory
    // alone and are marked as measured, so no image files are needed.
    for (int i = 0; i < 8; ++i) {
        auto r = std::make_shared<FrameResult>();
        r->Path = "/n/" + std::string(i < 6 ? "L_00" : "R_00") + std::to_string(i) + ".fits";
        r->Filter = i < 6 ? "L" : "R";
        r->Measured = true;
        r->NStars = 100;
        night.push_back(r);
    }
    std::size_t next = 0;
    // The lambda plays the scan's queue: each call hands over one frame and returns true, and
    // false once all eight are gone ends the drain. Each item carries the view model's current
    // scan generation, as a result of the running scan would.
    vm.DrainFrom([&](ScanItem& item) {
        if (next >= night.size()) return false;
        item = ScanItem{night[next++], vm.ScanGeneration()};
        return true;
    });
    vm.RebuildSessions();
    vm.RefreshVerdicts();
    // Judging finishes later than the call that asks for it, so both conditions are awaited: the
    // gaps must have been found and no judging may still be going on.
    ASSERT_TRUE(test::WaitUntil([&] { return vm.IsJudgeIdle() && vm.HasCheckGaps(); }));
    vm.SetFilter(QStringLiteral("bad"));
    // Taken from the unfiltered list, as the filter just set hides it from the shown rows. It is
    // the same frame as the second entry of the details list, which is clicked below.
    const FrameRowPtr red = vm.AllRows().back();
    // A negative index means the row is not in the shown list. Without this the later check that
    // the click brings it back would pass for nothing.
    ASSERT_LT(vm.RowsModel()->IndexOf(red.get()), 0) << "hidden by the filter";

    // The count of 2 stands for the two R frames, and the height shows that the list has really
    // been laid out and not just filled.
    const auto listed = [&] {
        QQuickItem* list = test::Find(w, "CheckGapFrames");
        return list && list->isVisible() && list->property("count").toInt() == 2 && list->height() > 30;
    };
    ASSERT_TRUE(s.Click("NoticesDetailsButton", listed));
    QQuickItem* entry = nullptr;
    // The assignment inside the condition is intended: each poll looks the entry up again and
    // keeps the result, and a width above zero means it has been laid out and can be clicked.
    ASSERT_TRUE(test::WaitUntil([&] { return (entry = test::Find(w, "CheckGapFrame_1")) && entry->width() > 0; }));
    Grab(w, "notice-frames");
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(entry, 20, entry->height() / 2); },
                             [&] { return vm.SelectedRow() == red; }));
    EXPECT_GE(vm.RowsModel()->IndexOf(red.get()), 0) << "shown in the list";
    // The click also lifts the verdict filter, back to 0, which is how the hidden row comes to be
    // shown.
    EXPECT_EQ(vm.VerdictFilter(), 0);
}

TEST_F(ReviewSurfaceTest, ScreeningPanelJudgesOncePerDragAndKeepsTheLastRejectFor) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 6, 240, 180);
    // Has to be set before the session creates its view model. It leaves clouds as the one ticked
    // kind, which the untick step further down relies on.
    AppSettings::Current().RejectFor = 4;  // clouds only
    Session s(*home_ / "screening.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 6));
    ASSERT_TRUE(s.Click("ScreeningButton", [&] { return vm.IsScreeningVisible(); }));
    QQuickItem* card = s.Item("ScreeningCard");
    ASSERT_TRUE(test::WaitUntil([&] { return card->isVisible() && card->width() > 0; }));

    // A drag from one end of the trailing slider to the other judges once, at the release.
    QQuickItem* slider = s.Item("TrailThresholdSlider");
    // The counter of started passes is the yardstick for the drag: it must stand still until the
    // release and then go up by exactly one.
    const int passes = vm.PassesStarted();
    const double before = vm.TrailThreshold();
    // Works out where the thumb is from the slider's own geometry: with a left padding of 6, a
    // position of 0.25 and 200 available, it gives 56. The press goes 7 further right, to land on
    // the thumb.
    const double handleX = slider->property("leftPadding").toDouble() +
                           slider->property("visualPosition").toDouble() * slider->property("availableWidth").toDouble();
    QPoint at = Centre(slider, handleX + 7, slider->height() / 2);
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    // Twelve moves of 8 make a drag of 96 in all. Sending them one by one gives a pass per move
    // the chance to show up in the counter.
    for (int i = 0; i < 12; ++i) {
        at += QPoint(8, 0);
        QTest::mouseMove(w, at);
    }
    EXPECT_GT(vm.TrailThreshold(), before) << "the value follows the thumb";
    // Rounds to two decimals and compares: 0.23 passes and 0.234 fails. The tiny tolerance allows
    // for decimals that have no exact binary form.
    EXPECT_NEAR(vm.TrailThreshold(), std::round(vm.TrailThreshold() * 100) / 100, 1e-9) << "it snaps to 0.01";
    EXPECT_EQ(vm.SelectedProfile(), vm.CustomProfile());
    EXPECT_EQ(vm.PassesStarted(), passes) << "no judging while dragging";
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    // Waits for the pass to start and also to finish, so the count taken next cannot miss a second
    // pass started in the meantime.
    ASSERT_TRUE(test::WaitUntil([&] { return vm.PassesStarted() > passes && vm.IsJudgeIdle() && !vm.IsRejudging(); }));
    EXPECT_EQ(vm.PassesStarted(), passes + 1) << "exactly one pass";
    // The expected text comes from the same formatter, so the check holds with a decimal point or
    // a decimal comma.
    EXPECT_EQ(s.Item("TrailThresholdValue")->property("text").toString(),
              ViewFormat::Fixed(vm.TrailThreshold(), 2)) << "two decimals in the user's culture";

    // The one ticked kind cannot be unticked: the box keeps its tick and the status says why.
    QQuickItem* clouds = s.Item("RejectCloudsBox");
    ASSERT_TRUE(clouds->property("checked").toBool());
    const int judged = vm.PassesStarted();
    // A check box toggles itself when clicked, so refusing the change in the view model is not
    // enough; the tick in the box has to be restored too. The refusal must not start a judging
    // pass either.
    ASSERT_TRUE(s.Click("RejectCloudsBox", [&] { return vm.IsError(); }));
    EXPECT_TRUE(clouds->property("checked").toBool());
    EXPECT_TRUE(vm.RejectClouds());
    EXPECT_EQ(vm.Status(), QStringLiteral("At least one kind of problem has to stay ticked."));
    EXPECT_EQ(vm.PassesStarted(), judged);
    // Another box ticks as usual, and then clouds can go.
    ASSERT_TRUE(s.Click("RejectSoftBox", [&] { return vm.RejectSoft(); }));
    ASSERT_TRUE(s.Click("RejectCloudsBox", [&] { return !vm.RejectClouds(); }));
    EXPECT_FALSE(clouds->property("checked").toBool());

    // Tool tips are the theme's dark floating boxes, not the toolkit's white ones.
    QQuickItem* save = s.Item("SaveProfileButton");
    QTest::mouseMove(w, Centre(save, save->width() / 2, save->height() / 2));
    QQuickItem* tip = nullptr;
    // Open popups are drawn in the window's overlay layer, and the drawn item has the tool tip
    // object as its QObject parent. Full opacity is required, because a tip still fading in would
    // mix its colour with what lies behind it.
    ASSERT_TRUE(test::WaitUntil([&] {
        for (QQuickItem* layer : w->contentItem()->childItems())
            if (layer->inherits("QQuickOverlay"))
                for (QQuickItem* item : layer->childItems())
                    if (item->isVisible() && item->parent() && item->parent()->inherits("QQuickToolTip") && item->opacity() == 1)
                        tip = item;
        return tip != nullptr;
    }));
    const QImage tipShot = w->grabWindow();
    EXPECT_TRUE(Near(Pixel(tipShot, tip, 3, tip->height() / 2), QColor(0x0E, 0x13, 0x1B), 24))
        << Pixel(tipShot, tip, 3, tip->height() / 2).name().toStdString();
    // Takes the pointer off the button, so the tip can close and not cover the parts that are
    // clicked and pictured next.
    QTest::mouseMove(w, Centre(card, card->width() / 2, 8));

    // "Reset to Balanced" moves the dragged slider back: the sliders follow the view model.
    ASSERT_TRUE(s.Click("ResetThresholdsButton", [&] { return vm.TrailThreshold() == 0.15; }));
    ASSERT_TRUE(test::WaitUntil([&] { return std::abs(slider->property("value").toDouble() - 0.15) < 1e-9; }))
        << slider->property("value").toDouble();
    // Lets any judging started by the reset end first, so the picture shows a settled window.
    ASSERT_TRUE(test::WaitUntil([&] { return vm.IsJudgeIdle() && !vm.IsRejudging(); }));

    const QImage shot = Grab(w, "screening");
    EXPECT_TRUE(Near(Pixel(shot, card, card->width() / 2, 3), QColor(0x11, 0x15, 0x1D), 6)) << "the card";
    EXPECT_TRUE(Near(Pixel(shot, s.Item("BodySeam"), 3, 3), QColor(0, 0, 0), 12)) << "dimmed behind the card";

    // A press on the dimmed area closes the panel; the card keeps its own presses.
    ASSERT_FALSE(s.ClickUntil([&] { return Centre(card, 30, card->height() / 2); }, [&] { return !vm.IsScreeningVisible(); }, 300));
    ASSERT_LT(card->mapToScene(QPointF()).x(), 40) << "a narrow view: the card is no wider than the view";
    // This point is given in window coordinates, near the left edge and beside the card, unlike
    // the press before it, which was measured from the card.
    ASSERT_TRUE(s.ClickUntil([&] { return QPoint(4, w->height() / 2); }, [&] { return !vm.IsScreeningVisible(); }));
}

TEST_F(ReviewSurfaceTest, SaveProfileDialogChecksTheNameAndTakesTheKeys) {
    Session s(*home_ / "profiles.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    // Keyboard focus needs an active window, so it is activated before the name box can be
    // expected to take the keys.
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_TRUE(s.Click("ScreeningButton", [&] { return vm.IsScreeningVisible(); }));
    ASSERT_TRUE(s.Click("SaveProfileButton", [&] { return vm.IsProfileNameVisible(); }));
    QQuickItem* box = s.Item("ProfileNameBox");
    ASSERT_TRUE(test::WaitUntil([&] { return box->hasActiveFocus(); })) << "the name box takes the keyboard";
    // Selects all and deletes first, so the text replaces what the box held from the case before.
    // Characters are sent as Latin-1, so test names must stay within that set.
    const auto type = [&](const QString& text) {
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w, Qt::Key_Backspace);
        for (const QChar c : text) QTest::keyClick(w, c.toLatin1());
    };
    QQuickItem* error = s.Item("ProfileNameError");

    struct Case {
        const char* name;
        QString typed;
        QString error;
    } cases[] = {
        {"blank-is-empty", "   ", "Give the profile a name."},
        {"built-in-name-any-case", "balanced", "\"balanced\" is a built-in profile - choose another name."},
        {"custom-entry-name", "CUSTOM", "\"CUSTOM\" is a built-in profile - choose another name."},
    };
    for (const Case& c : cases) {
        type(c.typed);
        // The input is kept exactly as typed, with the three blanks untrimmed and the case
        // unchanged; the error messages quote the name in that same form.
        EXPECT_EQ(vm.ProfileNameInput(), c.typed) << c.name;
        QTest::keyClick(w, Qt::Key_Return);  // Enter saves, not the panel behind
        ASSERT_TRUE(test::WaitUntil([&] { return error->isVisible(); })) << c.name;
        EXPECT_EQ(error->property("text").toString(), c.error) << c.name;
        EXPECT_TRUE(vm.IsProfileNameVisible()) << c.name;
        EXPECT_TRUE(vm.IsScreeningVisible()) << c.name;
    }
    Grab(w, "save-profile");

    // Esc cancels the dialog only; the next "Save…" clears the error.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(vm.IsProfileNameVisible());
    EXPECT_TRUE(vm.IsScreeningVisible());
    // Reopening must start clean: the error from the last refused name may not come back with the
    // dialog.
    ASSERT_TRUE(s.Click("SaveProfileButton", [&] { return vm.IsProfileNameVisible(); }));
    EXPECT_FALSE(error->isVisible());
    ASSERT_TRUE(test::WaitUntil([&] { return box->hasActiveFocus(); }));
    type("Dark site");
    ASSERT_TRUE(s.Click("SaveProfileSaveButton", [&] { return !vm.IsProfileNameVisible(); }));
    ASSERT_NE(vm.SelectedProfile(), nullptr);
    EXPECT_EQ(vm.SelectedProfile()->Name, "Dark site");
    QQuickItem* profileBox = s.Item("ProfileBox");
    EXPECT_EQ(profileBox->property("displayText").toString(), "Dark site");
    EXPECT_TRUE(s.Item("DeleteProfileButton")->isEnabled()) << "a saved profile can be deleted";
    // The reset selects a built-in profile again, so the same button is seen both enabled and
    // disabled.
    vm.ResetThresholds();
    EXPECT_FALSE(s.Item("DeleteProfileButton")->isEnabled()) << "a built-in cannot";
}

TEST_F(ReviewSurfaceTest, WelcomeCardShowOnStartupSurvivesARestart) {
    // Read directly from disk below, to tell what has been saved from what the settings in memory
    // say.
    const std::filesystem::path settingsFile = *home_ / "config/Quillmarch/app.json";
    AppSettings::Current().ShowWelcome = true;
    {
        Session s(*home_ / "welcome.db");
        MainViewModel& vm = s.Vm();
        QQuickWindow* w = s.W();
        w->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        vm.SetWelcomeVisible(true);
        QQuickItem* card = s.Item("WelcomeCard");
        // The height shows that the card has been laid out; both colour checks measure from its
        // edges.
        ASSERT_TRUE(test::WaitUntil([&] { return card->isVisible() && card->height() > 300; }));
        const QImage shot = Grab(w, "welcome");
        EXPECT_TRUE(Near(Pixel(shot, card, card->width() / 2, card->height() - 8), QColor(0x11, 0x15, 0x1D), 8))
            << "the shaded foot of the card";
        EXPECT_FALSE(Near(Pixel(shot, card, card->width() / 2, 60), QColor(0x11, 0x15, 0x1D), 8)) << "the logo at its top";

        // P while the card is shown approves nothing; a click on the tick only ticks.
        QTest::keyClick(w, Qt::Key_P);
        EXPECT_TRUE(vm.WelcomeVisible());
        ASSERT_TRUE(vm.ShowWelcomeOnStartup());
        ASSERT_TRUE(s.Click("ShowOnStartupBox", [&] { return !vm.ShowWelcomeOnStartup(); }));
        EXPECT_TRUE(vm.WelcomeVisible());
        // At this point memory and disk differ: the view model already has the tick off, while the
        // file still says to show the card. Dismissing the card with Esc is what writes the
        // change, as the reload after this block shows.
        EXPECT_TRUE(AppSettings::LoadFrom(settingsFile.string()).ShowWelcome) << "the tick alone saves nothing";
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_FALSE(vm.WelcomeVisible());
    }
    // The next start reads the saved file: the card stays away.
    AppSettings::Current() = AppSettings::LoadFrom(settingsFile.string());
    EXPECT_FALSE(AppSettings::Current().ShowWelcome);
    // A view model without a window is enough here, since the decision to show the card is made
    // before anything is drawn.
    MainViewModel restarted(nullptr, (*home_ / "welcome2.db").string());
    EXPECT_FALSE(restarted.WelcomeVisible());
    EXPECT_FALSE(restarted.ShowWelcomeOnStartup());

    // A click on the card's text dismisses, as the backdrop does.
    Session s(*home_ / "welcome3.db");
    s.Vm().SetWelcomeVisible(true);
    QQuickItem* title = s.Item("WelcomeTitle");
    ASSERT_TRUE(test::WaitUntil([&] { return title->isVisible() && title->width() > 0; }));
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(title, title->width() / 2, title->height() / 2); },
                             [&] { return !s.Vm().WelcomeVisible(); }));
}

TEST_F(ReviewSurfaceTest, KeysGoToAnOpenDialogFirst) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 3, 240, 180);
    Session s(*home_ / "dialog-keys.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 3));
    // The first row is selected so that P would have a frame to approve; otherwise its having no
    // effect behind a dialog would prove nothing.
    vm.SetSelectedRow(vm.RowsModel()->At(0));
    FrameRow* selected = vm.SelectedRowObject();

    // The toolbar's folder dialog: P is no approval, Esc closes the dialog.
    QQuickItem* toolbar = s.Item("Toolbar");
    QMetaObject::invokeMethod(toolbar, "browse");
    // Both signs are awaited, the toolbar's flag and the dialog in the window, because a key sent
    // before the dialog is up would go to the view behind it.
    const bool opened = test::WaitUntil([&] { return toolbar->property("browsing").toBool() && MainWindow::HasToolkitDialog(w); });
    ASSERT_TRUE(opened);
    // Judges by the end of the status text, as the part before it varies. No frame has been
    // approved by hand earlier in this test, so a match can only come from P.
    const auto approvedByKey = [&] { return vm.Status().endsWith(QStringLiteral(" approved by you.")); };
    QTest::keyClick(w, Qt::Key_P);
    EXPECT_FALSE(approvedByKey()) << "the frame behind the dialog stays as judged";
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !toolbar->property("browsing").toBool(); }));

    // The confirm dialog: P is no approval and Esc answers Cancel, not the scan.
    bool confirmed = false;
    // The action merely sets a flag, which must still be false after Esc: closing the dialog is
    // not the same as agreeing to it.
    vm.RequestConfirm(QStringLiteral("Sure?"), QStringLiteral("Really."), [&] { confirmed = true; }, QStringLiteral("Do"), false);
    ASSERT_TRUE(vm.IsConfirmVisible());
    QTest::keyClick(w, Qt::Key_P);
    EXPECT_FALSE(approvedByKey());
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(vm.IsConfirmVisible());
    EXPECT_FALSE(confirmed);

    // With nothing open, Down steps through the frames list as in every grid.
    QTest::keyClick(w, Qt::Key_Down);
    // Moving from row 0 to row 1 also shows that the keys sent to the two dialogs left the
    // selection alone.
    EXPECT_EQ(vm.SelectedRowObject(), vm.RowsModel()->get(1));
    // Kept before P is pressed, so the check below concerns the frame that was approved, whichever
    // row is selected afterwards.
    FrameRow* second = vm.SelectedRowObject();
    QTest::keyClick(w, Qt::Key_P);
    EXPECT_TRUE(approvedByKey());
    EXPECT_TRUE(test::WaitUntil([&] { return second->IsManual(); }));
    EXPECT_FALSE(selected->IsManual());
}

}  // namespace
}  // namespace qm
