// The night report view offscreen over a real main view model and a generated night with a
// meridian flip and two filters: the ribbon is drawn, a click chooses a frame, Left and Right
// step it, Enter opens it in the single-frame view. Any QML warning fails.
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Views/report/NightRibbon.h"
#include "tests/Views/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/report/NightFrames.h"
#include "tests/report/ReportTestRows.h"
#include <QSignalSpy>
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Centre;
using test::Session;

class ReportViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (home_) return;  // once per program, also when the suite is repeated
        home_ = test::UseScratchHome();
        test::QtMessages::Install();
        App::Configure();
        App::Initialize(test::QtApp());
    }
    static test::TempDir* home_;
};
test::TempDir* ReportViewTest::home_ = nullptr;

bool Scan(MainViewModel& vm, const std::filesystem::path& folder) {
    vm.SetCalculateMetrics(true);
    vm.SetFolderPath(QString::fromStdString(folder.string()));
    QFuture<void> run = vm.AnalyseAsync();
    return test::WaitUntil([&] { return run.isFinished() && vm.IsJudgeIdle() && !vm.IsRejudging() && !vm.IsRunning(); }, 60000);
}

QColor Rgb(const char* rgb) { return QColor(QString::fromLatin1(rgb)); }

TEST_F(ReportViewTest, TheRibbonIsDrawnAndStepsAndOpensTheNightsFrames) {
    test::TempDir frames;
    test::WriteNight(frames.Path(), 12);
    Session s(*home_ / "report.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->resize(1500, 1000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_TRUE(Scan(vm, frames.Path()));
    ASSERT_EQ(vm.LightRows().size(), 12u);

    vm.SetViewMode(3);
    ASSERT_TRUE(test::WaitUntil([&] { return vm.NightReport() && s.Item("ReportRibbon")->isVisible(); }));
    const SessionReport& report = *vm.NightReport();
    ASSERT_EQ(report.FrameCount(), 12);
    ASSERT_EQ(report.Flips().size(), 1u);
    ASSERT_EQ(report.Filters().size(), 2u);
    auto* ribbon = qobject_cast<NightRibbon*>(s.Item("ReportRibbon"));
    ASSERT_NE(ribbon, nullptr);
    ASSERT_TRUE(test::WaitUntil([&] { return ribbon->Hits().size() == 12u; })) << "the ribbon has drawn its bars";

    // Each bar shows in its own colour at the bottom of its column; the flip line in gold.
    const QImage shot = w->grabWindow();
    if (qEnvironmentVariableIsSet("QM_SHOT")) shot.save(qEnvironmentVariable("QM_SHOT"));
    for (const auto& hit : ribbon->Hits()) {
        const ReportFrame* f = report.Frames()[std::size_t(hit.Frame)];
        const QPoint at = Centre(ribbon, hit.Box.left() + 2, hit.Box.bottom() - 3);
        const QColor px = shot.pixelColor(at * shot.devicePixelRatio());
        const QColor want = f->Kept() ? Rgb("#3FB950") : f->Brush();
        EXPECT_LE(std::abs(px.green() - want.green()) + std::abs(px.red() - want.red()), 70)
            << "frame " << hit.Frame << " " << px.name().toStdString() << " want " << want.name().toStdString();
    }

    // A click on the third bar chooses it, selects its row and gives the ribbon the keyboard.
    const QRectF third = ribbon->Hits()[2].Box;
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(ribbon, third.center().x(), third.bottom() - 10); },
                             [&] { return vm.CurrentReportFrame() == report.Frames()[2]; }));
    EXPECT_EQ(vm.SelectedRow(), report.Frames()[2]->Row());
    EXPECT_TRUE(test::WaitUntil([&] { return ribbon->selectedFrame() == report.Frames()[2]; }));
    EXPECT_TRUE(ribbon->hasActiveFocus());

    // Right and Left step the report frame; the ends do not wrap.
    QTest::keyClick(w, Qt::Key_Right);
    EXPECT_TRUE(test::WaitUntil([&] { return vm.CurrentReportFrame() == report.Frames()[3]; }));
    EXPECT_EQ(vm.SelectedRow(), report.Frames()[3]->Row());
    for (int i = 0; i < 5; ++i) QTest::keyClick(w, Qt::Key_Left);
    EXPECT_TRUE(test::WaitUntil([&] { return vm.CurrentReportFrame() == report.Frames()[0]; }));
    EXPECT_EQ(ribbon->selectedFrame(), report.Frames()[0]) << "the ribbon follows the view model";

    // A double click opens a frame; back in the report, Enter opens the chosen one.
    const QRectF fifth = ribbon->Hits()[4].Box;
    const FrameRowPtr clicked = report.Frames()[4]->Row();
    QTest::mouseDClick(w, Qt::LeftButton, {}, Centre(ribbon, fifth.center().x(), fifth.bottom() - 10));
    EXPECT_TRUE(test::WaitUntil([&] { return vm.ViewMode() == 0; }));
    EXPECT_EQ(vm.SelectedRow(), clicked);
    vm.SetViewMode(3);
    ASSERT_TRUE(test::WaitUntil([&] { return vm.NightReport() && ribbon->Hits().size() == 12u; }));
    ASSERT_EQ(vm.CurrentReportFrame()->Row(), clicked) << "the report reopens on the frame shown";
    QTest::keyClick(w, Qt::Key_Left);
    ASSERT_TRUE(test::WaitUntil([&] { return vm.CurrentReportFrame() == vm.NightReport()->Frames()[3]; }));
    const FrameRowPtr opened = vm.NightReport()->Frames()[3]->Row();
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_TRUE(test::WaitUntil([&] { return vm.ViewMode() == 0; }));
    EXPECT_EQ(vm.SelectedRow(), opened);
    EXPECT_EQ(vm.SelectedSession(), nullptr);
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

// Report and back, several times, through every other view, as a user clicks the view switch:
// each visit builds a new report, and the rows of the previous one must not be polished once it
// is gone. The window is shown and laid out after every click.
TEST_F(ReportViewTest, RoundTripsThroughEveryViewKeepTheReportsRowsValid) {
    test::TempDir frames;
    test::WriteNight(frames.Path(), 12);
    Session s(*home_ / "roundtrip.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_TRUE(Scan(vm, frames.Path()));
    QQuickItem* viewSwitch = s.Item("ViewSwitch");
    ASSERT_NE(viewSwitch, nullptr);
    // The switch's choices in order: single, grid, table, report, summary.
    std::vector<QQuickItem*> toggles;
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->property("parameter").isValid()) toggles.push_back(item);
        for (QQuickItem* child : item->childItems()) collect(child);
    };
    collect(viewSwitch);
    ASSERT_EQ(toggles.size(), 5u);
    auto choose = [&](int mode) {
        return s.ClickUntil(
            [&] {
                QQuickItem* toggle = toggles[std::size_t(mode)];
                return Centre(toggle, toggle->width() / 2, toggle->height() / 2);
            },
            [&] { return vm.ViewMode() == mode; });
    };
    const int visits[] = {3, 0, 3, 4, 3, 1, 3, 2, 3, 0, 3, 4, 3};
    for (const int mode : visits) {
        ASSERT_TRUE(choose(mode)) << "view " << mode;
        // Laid out and drawn: every polish the switch asked for has run.
        w->grabWindow();
        if (mode == 3) {
            ASSERT_NE(vm.NightReport(), nullptr);
            int bars = 0;
            const std::function<void(QQuickItem*)> count = [&](QQuickItem* item) {
                if (item->objectName() == QLatin1String("KeptBar") && item->isVisible()) ++bars;
                for (QQuickItem* child : item->childItems()) count(child);
            };
            count(w->contentItem());
            EXPECT_EQ(bars, 2) << "one bar per filter of the report shown";
        }
    }
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

// The frame card, narrow at a large scale, going from frames with reasons to frames without and
// back, in sight and out of it: its measurements and reasons share the card's width and never
// feed their own width back into the card's layout.
TEST_F(ReportViewTest, TheFrameCardLaysOutOnceWhateverItsFrame) {
    test::TempDir frames;
    test::WriteNight(frames.Path(), 12);
    Session s(*home_ / "card.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_TRUE(Scan(vm, frames.Path()));
    vm.SetViewMode(3);
    ASSERT_TRUE(test::WaitUntil([&] { return vm.NightReport() && vm.CurrentReportFrame(); }));
    bool someWithReasons = false, someWithout = false;
    for (const ReportFrame* f : vm.NightReport()->Frames()) (f->HasReasons() ? someWithReasons : someWithout) = true;
    ASSERT_TRUE(someWithReasons && someWithout) << "the night has frames of both kinds";
    for (const double scale : {2.0, 1.25})
        for (const int width : {1773, 1100})
            for (const bool shown : {true, false}) {
                vm.SetUiScale(scale);
                w->resize(width, 1000);
                vm.SetViewMode(shown ? 3 : 2);
                for (int i = 0; i < vm.NightReport()->FrameCount(); ++i) {
                    vm.SetReportFrame(vm.NightReport()->Frames()[std::size_t(i)]);
                    vm.SetViewMode(3);
                    vm.SetViewMode(shown ? 3 : 2);
                    w->grabWindow();
                }
                ASSERT_TRUE(test::QtMessages::All().isEmpty()) << width << " wide at scale " << scale << (shown ? ", shown: " : ", hidden: ")
                                                               << test::QtMessages::All().join("\n").toStdString();
            }
}

TEST_F(ReportViewTest, BeforeAnyScanOnlyThePlaceholderShows) {
    Session s(*home_ / "empty.db");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
    s.Vm().SetViewMode(3);
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("ReportPlaceholder")->isVisible(); }));
    EXPECT_EQ(s.Vm().NightReport(), nullptr);
    EXPECT_FALSE(s.Item("ReportRibbon")->isVisible());
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

// The ribbon's own keys, as it handles them when it has the keyboard: Left and Right stop at the
// ends, Enter opens only a chosen frame, other keys and an empty ribbon pass on.
TEST_F(ReportViewTest, TheRibbonsOwnKeysStayWithinTheFrames) {
    std::vector<FrameRowPtr> rows;
    for (int i = 0; i < 3; ++i) rows.push_back(test::ReportRow("f" + std::to_string(i), "2024-03-09T22:0" + std::to_string(i) + ":00"));
    const auto report = SessionReport::Build(QStringLiteral("M42"), QStringLiteral("2024-03-09"), rows,
                                             [](const FrameRow&) { return QStringLiteral("2024-03-09"); }, TimeZone::Utc());
    ASSERT_TRUE(report);
    NightRibbon ribbon;
    QSignalSpy opened(&ribbon, &NightRibbon::frameOpened);
    auto press = [&](int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&ribbon, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(press(Qt::Key_Right)) << "no report";
    ribbon.setReport(report.get());
    EXPECT_FALSE(press(Qt::Key_Return)) << "nothing chosen";
    EXPECT_EQ(opened.count(), 0);
    EXPECT_TRUE(press(Qt::Key_Left));
    EXPECT_EQ(ribbon.selectedFrame(), report->Frames()[0]) << "either key chooses the first frame";
    for (int i = 0; i < 5; ++i) press(Qt::Key_Right);
    EXPECT_EQ(ribbon.selectedFrame(), report->Frames()[2]);
    EXPECT_TRUE(press(Qt::Key_Return));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).value<QObject*>(), report->Frames()[2]);
    EXPECT_FALSE(press(Qt::Key_A));
}

// The FWHM map item as another view places it: bound to a map like the view model's, it sizes
// itself from the map's shape and paints its cells.
TEST_F(ReportViewTest, TheFwhmMapItemSizesItselfAndPaintsItsCells) {
    QQmlEngine engine;
    App::ConfigureEngine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Quillmarch
        Window {
            width: 300; height: 240; visible: true; color: "black"
            property alias view: map
            FwhmMapView {
                id: map
                objectName: "Map"
                width: 240
                map: ({ columns: 2, rows: 1, median: 2.0, pixelScale: null, cells: [1.0, null] })
            }
        }
    )", QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* map = window->findChild<QQuickItem*>("Map");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->height(), 120) << "width x rows / columns";
    EXPECT_TRUE(map->property("hasMap").toBool());
    const QImage shot = window->grabWindow();
    const qreal dpr = shot.devicePixelRatio();
    EXPECT_EQ(shot.pixelColor(QPoint(10, 60) * dpr), QColor(0x3A, 0x8F, 0xD6)) << "a sharp cell in blue";
    EXPECT_EQ(shot.pixelColor(QPoint(200, 100) * dpr), QColor(0x14, 0x1A, 0x23)) << "a cell without a value";
    map->setProperty("map", QVariant());
    EXPECT_EQ(map->height(), 158) << "0.66 of the width without a map";
    EXPECT_FALSE(map->property("hasMap").toBool());
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

}  // namespace
}  // namespace qm
