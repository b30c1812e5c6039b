// The main view's layout over a real main view model, offscreen, driven as a user drives it: type
// a folder, switch metrics on and press Scan, sort by header clicks through the view model,
// select a row, see its preview and profile arrive, zoom and fit the picture, close overlays by
// their backdrops, and close the window in the middle of a scan. Any QML warning fails.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStyleHints>

#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QWheelEvent>
#include <sqlite3.h>
#include <functional>
#include <mutex>

#include "Views/MainWindow.h"
#include "Views/SortColumns.h"
#include "Views/ViewFormat.h"
#include "app/App.h"
#include "tests/support/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowSteps.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScanTestSupport.h"
#include "cache/ScanCache.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Centre;
using test::Find;
using test::Session;

TEST(SortColumns, HeaderMembersMapToTheViewModelsSortIndices) {
    struct Case {
        const char* member;
        int index;
    } cases[] = {{"Name", 0}, {"VerdictText", 1}, {"TrailEllip", 2}, {"TrailAngle", 3}, {"Fwhm", 4},
                 {"Stars", 5}, {"Cloud", 6}, {"Altitude", 7}, {"Cnn", 8}, {"Reasons", 9},
                 {"name", -1}, {"", -1}, {"Name ", -1}};
    for (const auto& c : cases) EXPECT_EQ(SortColumns::IndexFor(c.member), c.index) << c.member;
}

TEST(SortColumns, ClicksToggleOnlyTheActiveAscendingColumn) {
    struct Case {
        const char* name;
        int clicked, sortIndex;
        bool descending, expected;
    } cases[] = {{"active-ascending-turns-descending", 2, 2, false, true},
                 {"active-descending-turns-ascending", 2, 2, true, false},
                 {"other-column-sorts-ascending", 4, 2, false, false},
                 {"other-column-while-descending", 4, 2, true, false}};
    for (const auto& c : cases)
        EXPECT_EQ(SortColumns::ClickDescending(c.clicked, c.sortIndex, c.descending), c.expected) << c.name;
    EXPECT_EQ(SortColumns::Arrow("Name", 0, false), QString::fromUtf8("  \u25B2"));
    EXPECT_EQ(SortColumns::Arrow("Name", 0, true), QString::fromUtf8("  \u25BC"));
    EXPECT_EQ(SortColumns::Arrow("Fwhm", 0, true), QString());
    EXPECT_EQ(SortColumns::Arrow("Other", -1, false), QString()) << "an unknown column never matches";
    EXPECT_FALSE(SortColumns::HeaderClicked(nullptr, "Name"));
}

TEST(ViewFormat, PercentagesAndDecimals) {
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(ViewFormat::Percent(37.4), "37%");
    EXPECT_EQ(ViewFormat::Percent(37.5), "38%") << "ties away from zero";
    EXPECT_EQ(ViewFormat::Fixed(0.1234, 3), "0.123");
    EXPECT_EQ(ViewFormat::Fixed(std::nan(""), 3), "-");
    EXPECT_EQ(ViewFormat::LocalPath(QUrl("file:///data/night 1")), "/data/night 1");
    EXPECT_EQ(ViewFormat::LocalPath(QUrl("https://example.org/x")), "") << "a location without a local path";
    // The scale list follows the culture's percent pattern: English writes the sign at once,
    // French after a blank.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(ViewFormat::ScalePercent(1.25), "125%");
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const QString french = ViewFormat::ScalePercent(1.25);
    EXPECT_TRUE(french.startsWith("125") && french.endsWith("%") && french.size() == 5 && french[3].isSpace())
        << french.toStdString();
    QLocale::setDefault(QLocale::c());
}

class MainViewLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = test::UseScratchHome();
        test::QtMessages::Install();
        App::Configure();
        App::Initialize(test::QtApp());
    }
    // Each test starts as a first start would, whatever an earlier test switched on.
    void SetUp() override { AppSettings::Current() = AppSettings{}; }
    static test::TempDir* home_;
};
test::TempDir* MainViewLayoutTest::home_ = nullptr;

bool Near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}


TEST_F(MainViewLayoutTest, ScansSortsSelectsZoomsAndDrawsTheRows) {
    test::TempDir frames;
    const int count = 4;
    test::WriteLightFrames(frames.Path(), count, 480, 360);

    Session s(*home_ / "scans.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The program's default size: the frames list shows its Trail column beside the picture.
    w->resize(1280, 800);

    // Type the folder into the box, switch metrics on and press Scan.
    const QString folder = QString::fromStdString(frames.Path().string());
    ASSERT_TRUE(s.ClickUntil([&] { QQuickItem* box = s.Item("FolderBox"); return Centre(box, 60, box->height() / 2); },
                             [&] { return s.Item("FolderBox")->hasActiveFocus(); }));
    for (const QChar c : folder) QTest::keyClick(w, c.toLatin1());
    EXPECT_EQ(vm.FolderPath(), folder);
    ASSERT_FALSE(vm.CalculateMetrics()) << "off on a first start";
    ASSERT_TRUE(s.Click("MetricsToggle", [&] { return vm.CalculateMetrics(); }));
    ASSERT_TRUE(s.Click("ScanButton", [&] { return vm.IsRunning() || vm.RowsModel()->count() > 0; }));
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsRunning() && vm.RowsModel()->count() == count; }, 30000))
        << "rows: " << vm.RowsModel()->count() << " status: " << vm.Status().toStdString();

    // The Trail header twice: ascending, then descending, both through the view model.
    QQuickItem* header = s.Item("FramesGridHeader");
    ASSERT_NE(test::HeaderCell(header, 2), nullptr);
    auto trail = [&] {
        QQuickItem* cell = test::HeaderCell(header, 2);
        return Centre(cell, cell->width() / 2, cell->height() / 2);
    };
    ASSERT_TRUE(s.ClickUntil(trail, [&] { return vm.SortIndex() == 2; }));
    EXPECT_FALSE(vm.SortDescending());
    ASSERT_TRUE(s.ClickUntil(trail, [&] { return vm.SortDescending(); })) << "sort index " << vm.SortIndex();
    EXPECT_EQ(vm.SortIndex(), 2);

    // A click on the second row's reasons cell selects that row; its preview and profile arrive.
    QQuickItem* table = s.Item("FramesTable");
    // The scan's end already selected a row, so wait for this very row.
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(table, 300, 42); }, [&] { return vm.SelectedRowObject() == vm.RowsModel()->get(1); }));
    // A right click selects its row too, and asks for the row's menu.
    QSignalSpy menus(s.Item("FramesGrid"), SIGNAL(contextRequested(QObject*, QPointF)));
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
    QTest::mouseClick(w, Qt::RightButton, {}, Centre(table, 300, 28 * 3 + 14));
    ASSERT_TRUE(test::WaitUntil([&] { return vm.SelectedRowObject() == vm.RowsModel()->get(3); }));
    EXPECT_EQ(menus.count(), 1);
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(table, 300, 42); }, [&] { return vm.SelectedRowObject() == vm.RowsModel()->get(1); }));
    QQuickItem* frameName = s.Item("FrameName");
    ASSERT_TRUE(test::WaitUntil([&] { return frameName->property("text").toString() == vm.RowsModel()->get(1)->Name(); }));
    QQuickItem* hero = s.Item("HeroImage");
    ASSERT_TRUE(test::WaitUntil([&] {
        return !vm.HeroDisplay().isNull() && !vm.StarProfile().isNull() && hero->property("sourceWidth").toInt() > 0;
    }, 10000)) << vm.PreviewCaption().toStdString() << " / " << vm.StarProfileCaption().toStdString();

    // Zoom: the buttons about the centre, the wheel about the pointer, "1:1" and "Fit".
    QQuickItem* label = s.Item("ZoomLabel");
    auto zoomText = [&] { return label->property("text").toString(); };
    EXPECT_EQ(zoomText(), "Fit");
    const double fitWidth = hero->width();
    ASSERT_GT(fitWidth, 0);
    ASSERT_TRUE(s.Click("ZoomInButton", [&] { return hero->width() > fitWidth * 1.2; }));
    EXPECT_NEAR(hero->width(), fitWidth * 1.25, 0.01);
    EXPECT_EQ(zoomText(), QString::number(std::lround(125 * fitWidth / hero->property("sourceWidth").toDouble())) + "%");
    ASSERT_TRUE(s.Click("ZoomOutButton", [&] { return std::abs(hero->width() - fitWidth) < 0.01; }));
    QQuickItem* viewport = s.Item("HeroViewport");
    const QPointF over = viewport->mapToScene(QPointF(viewport->width() / 3, viewport->height() / 3));
    const QPointF underBefore = hero->mapFromScene(over);
    QWheelEvent wheel(over, w->mapToGlobal(over), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(w, &wheel);
    ASSERT_TRUE(test::WaitUntil([&] { return hero->width() > fitWidth * 1.1; }));
    EXPECT_NEAR(hero->width(), fitWidth * 1.15, 0.01);
    const QPointF underAfter = hero->mapFromScene(over);
    EXPECT_NEAR(underAfter.x() / hero->width(), underBefore.x() / fitWidth, 1e-3) << "the point under the pointer stays";
    EXPECT_NEAR(underAfter.y() / hero->height(), underBefore.y() / (fitWidth * hero->height() / hero->width()), 1e-3);

    ASSERT_TRUE(s.Click("ZoomActualButton", [&] { return zoomText() == "100%"; })) << zoomText().toStdString();
    EXPECT_TRUE(vm.FullResolution());
    EXPECT_DOUBLE_EQ(hero->width(), hero->property("sourceWidth").toDouble()) << "one picture pixel per unit";
    ASSERT_TRUE(s.Click("ZoomFitButton", [&] { return zoomText() == "Fit"; })) << zoomText().toStdString();
    EXPECT_FALSE(vm.FullResolution());

    QImage shot;
    auto pixel = [&](QPoint p) {
        const double ratio = shot.devicePixelRatio();
        return shot.pixelColor(QPoint(int(p.x() * ratio), int(p.y() * ratio)));
    };
    QQuickItem* toolbar = s.Item("Toolbar");
    QQuickItem* scan = s.Item("ScanButton");
    // Hover and press colours fade: grab once the Scan button and the selected row show their
    // resting colours rather than after a fixed time.
    test::WaitUntil([&] {
        shot = w->grabWindow();
        return !shot.isNull() && Near(pixel(Centre(scan, 4, scan->height() / 2)), QColor("#7C5CBF")) &&
               Near(pixel(Centre(table, 300, 28 * 1 + 4)), QColor("#1E2A3C"));
    });
    ASSERT_FALSE(shot.isNull());
    if (qEnvironmentVariableIsSet("QM_SHOT")) shot.save(qEnvironmentVariable("QM_SHOT"));

    // The toolbar's band and its accent Scan button.
    EXPECT_TRUE(Near(pixel(Centre(toolbar, toolbar->width() / 2, 2)), QColor("#0E131B")));
    EXPECT_TRUE(Near(pixel(Centre(scan, 4, scan->height() / 2)), QColor("#7C5CBF")));
    EXPECT_GE(s.Item("FolderBox")->width(), 200) << "the folder box keeps room to show a path";

    // Every row's dot in its verdict colour, on the unselected and the selected background alike.
    for (int r = 0; r < count; ++r) {
        const QColor expected = vm.RowsModel()->get(r)->VerdictForeground();
        EXPECT_TRUE(Near(pixel(Centre(table, 12, 28 * r + 14)), expected, 30))
            << "row " << r << " " << pixel(Centre(table, 12, 28 * r + 14)).name().toStdString() << " vs "
            << expected.name().toStdString();
    }
    EXPECT_TRUE(Near(pixel(Centre(table, 300, 28 * 1 + 4)), QColor("#1E2A3C"))) << "the selected row is marked";

    // The picture is drawn in the viewport: the fitted frame's area is brighter than the bare
    // viewport beside it, which keeps its own background.
    double inside = 0;
    const QRectF drawn = hero->mapRectToScene(QRectF(0, 0, hero->width(), hero->height()));
    for (int i = 1; i < 10; ++i)
        for (int j = 1; j < 10; ++j)
            inside += pixel(QPointF(drawn.left() + drawn.width() * i / 10, drawn.top() + drawn.height() * j / 10).toPoint()).lightnessF();
    EXPECT_GT(inside / 81, 0.08) << "the stretched sky shows";
    if (drawn.left() - viewport->mapToScene(QPointF(0, 0)).x() > 6) {
        EXPECT_TRUE(Near(pixel(Centre(viewport, 3, viewport->height() / 2)), QColor("#07090D"), 6));
    }

    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

TEST_F(MainViewLayoutTest, BackdropsCloseTheirOverlaysAndTheBottomBarsStayUsable) {
    Session s(*home_ / "backdrops.db");
    MainViewModel& vm = s.Vm();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));

    // The screening panel: a press on the status bar goes to the status bar; one on the
    // toolbar's area (over the screening button, which would keep it open) lands on the backdrop
    // and closes the panel.
    vm.OpenScreening();
    ASSERT_TRUE(s.Item("ScreeningOverlay")->isVisible());
    QQuickItem* status = s.Item("StatusSeam");
    EXPECT_FALSE(s.ClickUntil([&] { return Centre(status, 40, status->height() / 2); }, [&] { return !vm.IsScreeningVisible(); }, 300));
    QQuickItem* screening = s.Item("ScreeningButton");
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(screening, screening->width() / 2, screening->height() / 2); },
                             [&] { return !vm.IsScreeningVisible(); }));
    QTest::qWait(100);
    EXPECT_FALSE(vm.IsScreeningVisible());

    // The welcome overlay: a press anywhere on its backdrop dismisses it.
    vm.SetWelcomeVisible(true);
    QQuickItem* body = s.Item("BodySeam");
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(body, body->width() / 2, body->height() / 2); },
                             [&] { return !vm.WelcomeVisible(); }));
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

TEST_F(MainViewLayoutTest, TheListSplitterFollowsThePointerAtEveryScale) {
    Session s(*home_ / "splitter.db");
    MainViewModel& vm = s.Vm();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
    // Wide enough at twice the scale for a 300-unit list beside the picture's share.
    s.W()->resize(2400, 900);
    for (const double scale : {1.0, 2.0}) {
        vm.SetUiScale(scale);
        vm.SetListPaneWidth(300);
        QQuickItem* splitter = s.Item("ListSplitter");
        ASSERT_TRUE(test::WaitUntil([&] { return std::abs(splitter->mapToScene(QPointF(0, 0)).x() - 300 * scale) < 1; }))
            << "scale " << scale;
        const QPoint start = Centre(splitter, splitter->width() / 2, splitter->height() / 2);
        QTest::mousePress(s.W(), Qt::LeftButton, {}, start);
        for (int step = 1; step <= 5; ++step) QTest::mouseMove(s.W(), start + QPoint(12 * step, 0));
        QTest::mouseRelease(s.W(), Qt::LeftButton, {}, start + QPoint(60, 0));
        EXPECT_NEAR(vm.ListPaneWidth(), 300 + 60 / scale, 1.0) << "60 window pixels at scale " << scale;
    }
    vm.SetUiScale(1);
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

TEST_F(MainViewLayoutTest, TheToolbarKeepsTheFolderBoxUsableAtEveryWidth) {
    Session s(*home_ / "widths.db");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
    QQuickItem* toolbar = s.Item("Toolbar");
    QQuickItem* folderBox = s.Item("FolderBox");
    QQuickItem* inspector = s.Item("InspectorButton");
    struct Case {
        int Width;
        double Scale;
        bool Labels;  // the scan options and the coloured filters show their labels
        bool TwoLines;
    };
    // Every frame drawn on the way keeps the folder box usable: a new width is laid out with its
    // lines at once, not a frame later.
    std::mutex framesMutex;
    std::vector<double> squeezed;
    std::string during = "start", firstSqueeze;  // the case being laid out, for the message
    const QMetaObject::Connection everyFrame = QObject::connect(s.W(), &QQuickWindow::afterSynchronizing, s.W(), [&] {
        const double width = folderBox->width();
        if (width < 240) {
            std::lock_guard lock(framesMutex);
            squeezed.push_back(width);
            if (squeezed.size() == 1) firstSqueeze = during;
        }
    }, Qt::DirectConnection);
    // 1280, the default window, keeps one line by leaving the labels out; the minimum at 150 %
    // (900 of the view's units) takes two lines.
    for (const Case c : {Case{1700, 1, true, false}, Case{1280, 1, false, false}, Case{1350, 1.5, false, true},
                         Case{1920, 1.5, false, false}, Case{900, 1, false, true}, Case{1700, 1, true, false}}) {
        SCOPED_TRACE(::testing::Message() << c.Width << " at " << c.Scale);
        {
            std::lock_guard lock(framesMutex);
            during = std::to_string(c.Width) + " at " + std::to_string(c.Scale);
        }
        s.Vm().SetUiScale(c.Scale);
        s.W()->resize(c.Width, 800);
        const auto labels = [&] { return s.Item("MetricsToggle")->property("showText").toBool(); };
        const auto twoLines = [&] { return toolbar->property("twoLines").toBool(); };
        // Laid out: the window has its new size, the toolbar its lines, and no polish is pending.
        const bool settled = test::WaitUntil([&] {
            return s.W()->width() == c.Width && labels() == c.Labels && twoLines() == c.TwoLines &&
                   !QQuickTest::qIsPolishScheduled(s.W());
        });
        ASSERT_TRUE(settled) << "labels " << labels() << ", two lines " << twoLines();
        EXPECT_GE(folderBox->width(), 240);
        const auto inWindow = [&](QQuickItem* item) {
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            return r.left() >= -0.5 && r.right() <= c.Width + 0.5;
        };
        EXPECT_TRUE(inWindow(inspector)) << "the toolbar's last button stays in the window";
        // A label shown is whole: its toggle has all the width it asks for.
        for (const char* name : {"MetricsToggle", "AiToggle"}) {
            QQuickItem* toggle = s.Item(name);
            EXPECT_TRUE(inWindow(toggle)) << name;
            EXPECT_GE(toggle->width(), toggle->implicitWidth() - 0.5) << name;
        }
        if (qEnvironmentVariableIsSet("QM_SHOT")) s.W()->grabWindow().save(qEnvironmentVariable("QM_SHOT") + QString::number(c.Width) + "x" + QString::number(c.Scale) + ".png");
    }
    QObject::disconnect(everyFrame);
    {
        std::lock_guard lock(framesMutex);
        EXPECT_TRUE(squeezed.empty()) << squeezed.size() << " frames drew the folder box narrower than 240, the first "
                                      << squeezed.front() << " wide on the way to " << firstSqueeze;
    }
    s.Vm().SetUiScale(1);
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

TEST_F(MainViewLayoutTest, ControlsThatCannotBeUsedFade) {
    Session s(*home_ / "fade.db");
    MainViewModel& vm = s.Vm();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
    vm.SetCalculateMetrics(false);  // the AI toggle needs Metrics on
    ASSERT_TRUE(test::WaitUntil([&] { return !s.Item("AiToggle")->isEnabled() && s.Item("MetricsToggle")->isEnabled(); }));
    QImage shot = s.W()->grabWindow();
    // The brightest pixel of a toggle is its icon or text: faded, it is clearly darker.
    auto brightest = [&](const char* name) {
        QQuickItem* item = s.Item(name);
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const double k = shot.devicePixelRatio();
        double most = 0;
        for (int y = int(r.top() * k); y < int(r.bottom() * k); ++y)
            for (int x = int(r.left() * k); x < int(r.right() * k); ++x) most = std::max(most, double(shot.pixelColor(x, y).lightnessF()));
        return most;
    };
    // The fade is animated: grab again until it has settled (or give up and report what shows).
    test::WaitUntil([&] {
        shot = s.W()->grabWindow();
        return brightest("AiToggle") < brightest("MetricsToggle") * 0.7;
    });
    const double usable = brightest("MetricsToggle"), faded = brightest("AiToggle");
    EXPECT_GT(usable, 0.45);
    EXPECT_LT(faded, usable * 0.7) << "usable " << usable << " faded " << faded;
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

TEST_F(MainViewLayoutTest, TheScaleListOpensWithinTheWindowAtEveryScale) {
    Session s(*home_ / "scale.db");
    MainViewModel& vm = s.Vm();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
    QObject* popup = s.Item("ScaleBox")->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    auto* list = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(list, nullptr);
    for (const double scale : {1.0, 1.5, 2.0}) {
        vm.SetUiScale(scale);
        // A window that holds the scale's minimum, so the view is laid out at that scale.
        s.W()->resize(int(900 * scale), int(560 * scale));
        ASSERT_TRUE(test::WaitUntil([&] { return s.Item("Scaler")->property("layoutScale").toDouble() == scale; })) << scale;
        QMetaObject::invokeMethod(popup, "open");
        // Every scale on offer listed (the test screen offers few besides the one in use).
        ASSERT_TRUE(test::WaitUntil([&] {
            return popup->property("opened").toBool() && list->height() > 0 &&
                   list->property("count").toInt() == s.Item("ScaleBox")->property("count").toInt();
        })) << scale;
        const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        EXPECT_GE(shown.top(), 0) << "scale " << scale;
        EXPECT_LE(shown.bottom(), s.W()->height() + 0.5) << "scale " << scale;
        EXPECT_NEAR(shown.height(), list->height() * scale, 0.5) << "the list takes the scale";
        QMetaObject::invokeMethod(popup, "close");
        ASSERT_TRUE(test::WaitUntil([&] { return !popup->property("visible").toBool(); }));
    }
    vm.SetUiScale(1);
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

TEST_F(MainViewLayoutTest, ForgettingTheStoredScansAsksFirst) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 3, 40, 30);
    Session s(*home_ / "forget.db");
    MainViewModel& vm = s.Vm();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
    vm.SetFolderPath(QString::fromStdString(frames.Path().string()));
    vm.AnalyseCommand()->execute();
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsRunning() && vm.RowsModel()->count() == 3; }, 30000));
    ASSERT_TRUE(test::WaitUntil([&] { return vm.CacheSummary().startsWith("3 frames"); })) << vm.CacheSummary().toStdString();
    const QString stored = vm.CacheSummary();

    auto openConfirm = [&] {
        EXPECT_TRUE(s.Click("StoredScansButton", [&] { QQuickItem* b = Find(s.W(), "ForgetStoredScansButton"); return b && b->isVisible(); }));
        return s.Click("ForgetStoredScansButton", [&] { return vm.IsConfirmVisible(); });
    };
    ASSERT_TRUE(openConfirm());
    QQuickItem* title = s.Item("ConfirmTitle");
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->property("text").toString(), "Forget all stored scans?");
    QQuickItem* action = s.Item("ConfirmActionButton");
    EXPECT_EQ(action->property("text").toString(), "Forget");
    const QImage shot = s.W()->grabWindow();
    const QPointF inAction = action->mapToScene(QPointF(3, action->height() / 2)) * shot.devicePixelRatio();
    EXPECT_TRUE(Near(shot.pixelColor(inAction.toPoint()), QColor("#3A1A1C"), 8)) << "the destructive action looks dangerous: "
        << shot.pixelColor(inAction.toPoint()).name().toStdString();

    // A press on the backdrop does nothing; "Cancel" drops the request.
    QQuickItem* toolbar = s.Item("Toolbar");
    EXPECT_FALSE(s.ClickUntil([&] { return Centre(toolbar, 20, toolbar->height() / 2); }, [&] { return !vm.IsConfirmVisible(); }, 300));
    ASSERT_TRUE(s.Click("ConfirmCancelButton", [&] { return !vm.IsConfirmVisible(); }));
    QTest::qWait(200);
    EXPECT_EQ(vm.CacheSummary(), stored);

    // Asked while typing in the folder box: the keys no longer reach the box behind the dialog.
    s.Item("FolderBox")->forceActiveFocus();
    vm.ForgetScanCacheCommand()->execute();
    ASSERT_TRUE(vm.IsConfirmVisible());
    const QString folder = vm.FolderPath();
    QTest::keyClick(s.W(), Qt::Key_X);
    EXPECT_EQ(vm.FolderPath(), folder);
    ASSERT_TRUE(s.Click("ConfirmCancelButton", [&] { return !vm.IsConfirmVisible(); }));

    // "Forget" empties the store and keeps the frames on screen.
    ASSERT_TRUE(openConfirm());
    ASSERT_TRUE(s.Click("ConfirmActionButton", [&] { return vm.CacheSummary() == "empty"; })) << vm.CacheSummary().toStdString();
    EXPECT_FALSE(vm.IsConfirmVisible());
    EXPECT_TRUE(test::WaitUntil([&] { return vm.Status() == "Forgot the stored scans - frames will be read again on their next scan."; }))
        << vm.Status().toStdString();
    EXPECT_EQ(vm.RowsModel()->count(), 3);
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

TEST_F(MainViewLayoutTest, TheSelectedRowIsScrolledIntoSight) {
    test::TempDir frames;
    const int count = 60;
    test::WriteLightFrames(frames.Path(), count, 40, 30);
    Session s(*home_ / "scroll.db");
    MainViewModel& vm = s.Vm();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
    vm.SetFolderPath(QString::fromStdString(frames.Path().string()));
    vm.AnalyseCommand()->execute();
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsRunning() && vm.RowsModel()->count() == count; }, 30000));

    QQuickItem* table = s.Item("FramesTable");
    auto shows = [&](int row) {
        const double top = 28.0 * row - table->property("contentY").toDouble();
        return top >= -0.5 && top + 28 <= table->height() + 0.5;
    };
    ASSERT_FALSE(shows(count - 1)) << "the list is longer than the pane";
    for (int row : {count - 1, 0, count / 2}) {
        vm.SetSelectedRowObject(vm.RowsModel()->get(row));
        EXPECT_TRUE(test::WaitUntil([&] { return shows(row); })) << "row " << row;
    }
    // A new order moves the selected frame; the list follows it.
    FrameRow* chosen = vm.RowsModel()->get(2);
    vm.SetSelectedRowObject(chosen);
    ASSERT_TRUE(test::WaitUntil([&] { return shows(2); }));
    vm.SetSort(0, true);
    ASSERT_TRUE(test::WaitUntil([&] { return vm.RowsModel()->IndexOf(chosen) > count / 2; })) << vm.RowsModel()->IndexOf(chosen);
    EXPECT_TRUE(test::WaitUntil([&] { return shows(vm.RowsModel()->IndexOf(chosen)); }));
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

// The cache file holds only whole results: SQLite's own check passes and every stored frame loads.
int CheckedCacheRows(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Frames still being measured at the close may still be writing their results: wait for them
    // as a later start of the program would.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* check = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
    auto cache = ScanCache::TryOpen(file);
    EXPECT_NE(cache, nullptr);
    if (!cache) return -1;
    const int stored = static_cast<int>(cache->Stats().Rows);
    EXPECT_EQ(static_cast<int>(cache->LoadMeasured().size()), stored) << "every stored frame loads";
    cache->Dispose();
    return stored;
}

TEST_F(MainViewLayoutTest, ClosingTheWindowDuringAScanEndsPromptlyAndLeavesTheCacheWhole) {
    test::TempDir frames;
    const int count = 40;
    test::WriteLightFrames(frames.Path(), count, 1200, 900);
    const std::filesystem::path cacheFile = *home_ / "closing.db";

    // Two frames are read; the others wait in their reads until the close cancels the scan,
    // then finish and are stored as real reads in flight would be.
    test::ReadGate gate([](const std::string& path) { return !path.ends_with("_100.fits") && !path.ends_with("_101.fits"); },
                        true);
    {
        Session s(cacheFile);
        MainViewModel& vm = s.Vm();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
        vm.SetBeforeRead(gate.Hook());
        vm.SetCalculateMetrics(true);
        vm.SetFolderPath(QString::fromStdString(frames.Path().string()));
        vm.AnalyseCommand()->execute();
        ASSERT_TRUE(test::WaitUntil([&] { return vm.RowsModel()->count() >= 2 && !gate.Arrived().empty(); }, 30000))
            << vm.Status().toStdString();
        ASSERT_TRUE(vm.IsRunning()) << "the scan must still run when the window closes";
        s.W()->close();
        EXPECT_FALSE(vm.IsRunning() && !vm.IsCancelling()) << "closing stops the scan";
    }  // the view model and the window go, as at the end of the program
    // Promptly: only the reads already under way when the window closed were finished; the
    // rest of the folder was never read. A close that waited for the scan would read them all.
    EXPECT_LT(gate.Entered(), count) << "closing waited for the rest of the scan";

    const int stored = CheckedCacheRows(cacheFile);
    EXPECT_GE(stored, 0);
    EXPECT_LE(stored, count);
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

}  // namespace
}  // namespace qm
