// The night report view offscreen over a real main view model and a generated night with a
// meridian flip and two filters: the ribbon is drawn, a click chooses a frame, Left and Right
// step it, Enter opens it in the single-frame view. Any QML warning fails.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include "Views/WrapPanel.h"
#include "Views/report/NightRibbon.h"
#include "tests/support/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/report/NightFrames.h"
#include "tests/report/ReportTestRows.h"
#include <QSignalSpy>
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Centre;
using test::SceneRect;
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

// Every item of that name under `root`, in depth-first order.
void FindAll(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& out) {
    if (!root) return;
    if (root->objectName() == name) out.push_back(root);
    for (QQuickItem* child : root->childItems()) FindAll(child, name, out);
}

// The visible children of a wrap panel, line by line (by their y).
std::vector<std::vector<QRectF>> Lines(QQuickItem* panel) {
    std::vector<std::vector<QRectF>> lines;
    for (QQuickItem* child : panel->childItems()) {
        if (!child->isVisible() || child->width() <= 0) continue;
        const QRectF box(child->position(), child->size());
        if (lines.empty() || box.top() != lines.back().front().top()) lines.emplace_back();
        lines.back().push_back(box);
    }
    return lines;
}

// Items on a line `itemGap` apart, lines `lineGap` below the tallest item of the line before.
void ExpectWrapGaps(QQuickItem* panel, double itemGap, double lineGap, const char* what) {
    const auto lines = Lines(panel);
    ASSERT_FALSE(lines.empty()) << what;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        for (std::size_t i = 1; i < lines[l].size(); ++i)
            EXPECT_DOUBLE_EQ(lines[l][i].left() - lines[l][i - 1].right(), itemGap) << what << " line " << l;
        EXPECT_LE(lines[l].back().right(), panel->width() + 0.5) << what << " line " << l << " fits";
        if (l == 0) continue;
        double bottom = 0;
        for (const QRectF& box : lines[l - 1]) bottom = std::max(bottom, box.bottom());
        EXPECT_DOUBLE_EQ(lines[l].front().top() - bottom, lineGap) << what << " line " << l;
    }
}

// The report's title as the user sees it: the target in near-white, then a gap of the five
// blanks, then the rig in smaller grey type.
void ExpectTitleRig(QQuickWindow* w, QQuickItem* title) {
    const QImage shot = w->grabWindow();
    const QRectF box = SceneRect(title);
    // Image pixels per unit of the title's own layout: the screen's ratio times the program's scale.
    const qreal dpr = shot.devicePixelRatio() * box.width() / title->width();
    const QColor ground = shot.pixelColor((box.topRight() + QPointF(-2, 2)).toPoint() * shot.devicePixelRatio());
    const int top = int(box.top() * shot.devicePixelRatio());
    const int bottom = top + int(std::min(title->height(), 24.0) * dpr);
    auto ink = [&](int x, int y) {
        const QColor c = shot.pixelColor(x, y);
        return std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) > 60;
    };
    std::vector<bool> column;
    const int x0 = int(box.left() * shot.devicePixelRatio());
    for (int x = x0; x < int(box.right() * shot.devicePixelRatio()); ++x) {
        bool any = false;
        for (int y = top; y < bottom && !any; ++y) any = ink(x, y);
        column.push_back(any);
    }
    // The first gap of at least 12 px after the first ink parts the target from the rig.
    int first = -1, gapStart = -1, rigStart = -1;
    for (int i = 0; i < int(column.size()) && rigStart < 0; ++i) {
        if (column[std::size_t(i)]) {
            if (first < 0) first = i;
            if (gapStart >= 0 && (i - gapStart) >= 12 * dpr) rigStart = i;
            gapStart = -1;
        } else if (first >= 0 && gapStart < 0) {
            gapStart = i;
        }
    }
    ASSERT_GE(first, 0) << "the title is drawn";
    ASSERT_GE(rigStart, 0) << "the rig follows the target after a gap of blanks";
    auto brightest = [&](int from, int to, int& last) {
        int most = 0;
        for (int x = x0 + from; x < x0 + to; ++x)
            for (int y = top; y < bottom; ++y) {
                if (!ink(x, y)) continue;
                const QColor c = shot.pixelColor(x, y);
                most = std::max({most, c.red(), c.green(), c.blue()});
                last = std::max(last, x - x0);
            }
        return most;
    };
    int targetEnd = 0, rigEnd = 0;
    EXPECT_GE(brightest(first, rigStart, targetEnd), 0xD0) << "the target in the bright text colour";
    EXPECT_LE(brightest(rigStart, int(column.size()), rigEnd), 0xA8) << "the rig in grey #8B949E, not in the title's white";
    // On one line, the rig's ink is as wide as the rig set at 12 px, well short of 17 px semibold.
    if (title->height() < 30) {
        const QString rig = title->property("text").toString().section(QStringLiteral("color:#8B949E\">"), 1).section(QStringLiteral("</span>"), 0, 0);
        QFont small(QStringLiteral("Inter")), large(QStringLiteral("Inter"));
        small.setPixelSize(12);
        large.setPixelSize(17);
        large.setWeight(QFont::DemiBold);
        const double inkWidth = (rigEnd - rigStart + 1) / dpr;
        EXPECT_NEAR(inkWidth, QFontMetricsF(small).horizontalAdvance(rig), 6) << rig.toStdString();
        EXPECT_LT(inkWidth, 0.85 * QFontMetricsF(large).horizontalAdvance(rig)) << "smaller type than the target";
    }
}

// The report at the default window and at the smallest one, as laid out: title, legend spacing,
// the frame card's cells, the two cards and their bars, nothing cut and nothing over anything else.
TEST_F(ReportViewTest, TheReportFitsAt1280AndAt900) {
    test::TempDir frames;
    test::WriteNight(frames.Path(), 12);
    Session s(*home_ / "fit.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->resize(1280, 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_TRUE(Scan(vm, frames.Path()));
    vm.SetViewMode(3);
    ASSERT_TRUE(test::WaitUntil([&] { return vm.NightReport() && vm.CurrentReportFrame() && s.Item("ReportFrameCard")->isVisible(); }));

    struct Case { QSize size; double scale; };
    // The program's own 150 % scale at the default window lays the view out 853 wide.
    for (const Case c : {Case{{1280, 800}, 1}, Case{{900, 560}, 1}, Case{{1350, 840}, 1.5}}) {
        const QSize size = c.size;
        SCOPED_TRACE(::testing::Message() << size.width() << " at " << c.scale);
        vm.SetUiScale(c.scale);
        w->resize(size);
        // Laid out: the view has the window's width and no polish is pending.
        QQuickItem* scaler = s.Item("Scaler");
        ASSERT_TRUE(test::WaitUntil([&] {
            return std::abs(scaler->width() - size.width() / c.scale) < 0.5 && !QQuickTest::qIsPolishScheduled(w);
        }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(w));
        const QString shotName = QStringLiteral("/report-%1-%2").arg(size.width()).arg(int(c.scale * 100));
        if (qEnvironmentVariableIsSet("QM_SHOT_DIR")) w->grabWindow().save(qEnvironmentVariable("QM_SHOT_DIR") + shotName + ".png");

        QQuickItem* view = s.Item("ReportView");
        const QRectF viewBox = SceneRect(view);
        QQuickItem* title = s.Item("ReportTitle");
        ExpectTitleRig(w, title);
        if (size.width() == 1280 && c.scale == 1) {
            EXPECT_LT(title->height(), 30) << "target and rig on one line";
        }

        ExpectWrapGaps(s.Item("ReportLegend"), 16, 2, "legend");
        if (size.width() == 900) {
            EXPECT_GE(Lines(s.Item("ReportLegend")).size(), 2u) << "the legend wraps at 900";
        }
        ExpectWrapGaps(s.Item("LossList"), 18, 4, "losses");

        // The frame card: both columns apart, every stat label and value whole on one line.
        QQuickItem* stats = s.Item("ReportStats");
        const QRectF statsBox = SceneRect(stats);
        const QRectF bigValue = SceneRect(s.Item("ReportBigValue"));
        EXPECT_FALSE(statsBox.intersects(bigValue));
        for (QQuickItem* cell : stats->childItems()) {
            if (!cell->isVisible() || cell->width() <= 0) continue;
            for (QQuickItem* text : cell->childItems()) {
                const QString shown = text->property("text").toString();
                EXPECT_EQ(text->property("lineCount").toInt(), 1) << shown.toStdString() << " whole on one line";
                EXPECT_LE(text->implicitWidth(), cell->width()) << shown.toStdString();
            }
        }

        // The two cards: apart, inside the view, as tall as each other when side by side; the
        // kept-time bars wide enough to read and the times whole inside their card.
        const QRectF kept = SceneRect(s.Item("KeptCard")), sampling = SceneRect(s.Item("SamplingCard"));
        EXPECT_FALSE(kept.intersects(sampling));
        for (const QRectF& card : {kept, sampling}) EXPECT_LE(card.right(), viewBox.right());
        if (kept.top() == sampling.top()) {
            EXPECT_EQ(kept.height(), sampling.height()) << "grid cells stretch the cards";
        } else {
            EXPECT_GE(sampling.top(), kept.bottom()) << "stacked";
        }
        std::vector<QQuickItem*> bars, times;
        FindAll(view, QStringLiteral("KeptBar"), bars);
        FindAll(view, QStringLiteral("KeptTimes"), times);
        ASSERT_EQ(bars.size(), 2u);
        ASSERT_EQ(times.size(), 2u);
        for (std::size_t i = 0; i < bars.size(); ++i) {
            EXPECT_GE(bars[i]->width(), 60) << "a bar, not a sliver";
            const QRectF t = SceneRect(times[i]);
            EXPECT_LE(t.right(), kept.right() - 15.5) << "the times whole inside the card";
            EXPECT_FALSE(t.intersects(SceneRect(bars[i])));
        }
        QQuickItem* gauge = s.Item("SamplingGauge");
        EXPECT_TRUE(gauge->isVisible());
        if (c.scale == 1) {
            EXPECT_GE(gauge->width(), 290) << "the gauge has room for its legend and zone labels";
        }

        // The blocks of the report follow one another down the page.
        const char* order[] = {"ReportTitle", "ReportSummary", "ReportRibbon", "ReportLegend", "ReportFrameCard", "KeptCard"};
        for (std::size_t i = 1; i < std::size(order); ++i)
            EXPECT_LE(SceneRect(s.Item(order[i - 1])).bottom(), SceneRect(s.Item(order[i])).top() + 0.5) << order[i];

        if (qEnvironmentVariableIsSet("QM_SHOT_DIR")) {
            QQuickItem* scroller = s.Item("ReportScroller");
            scroller->setProperty("contentY", std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height()));
            QQuickTest::qWaitForPolish(w);
            w->grabWindow().save(qEnvironmentVariable("QM_SHOT_DIR") + shotName + "-end.png");
            scroller->setProperty("contentY", 0);
        }
    }
    vm.SetUiScale(1);
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

// The wrap panel itself: positions for given sizes, and as an item it follows its children and
// its width, leaving hidden children out.
TEST_F(ReportViewTest, TheWrapPanelKeepsItsTwoSpacings) {
    struct Case { const char* name; std::vector<QSizeF> sizes; double width; std::vector<QPointF> at; QSizeF size; };
    const Case cases[] = {
        {"one-line", {{10, 5}, {20, 8}}, 100, {{0, 0}, {26, 0}}, {46, 8}},
        {"wraps-below-the-tallest", {{40, 5}, {40, 8}, {40, 6}}, 100, {{0, 0}, {56, 0}, {0, 12}}, {96, 18}},
        {"too-wide-item-on-its-own-line", {{10, 5}, {150, 5}, {10, 5}}, 100, {{0, 0}, {0, 9}, {0, 18}}, {150, 23}},
        {"unbounded", {{40, 5}, {40, 5}, {40, 5}}, 0, {{0, 0}, {56, 0}, {112, 0}}, {152, 5}},
        {"empty", {}, 100, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        const auto placed = WrapPanel::Place(c.sizes, c.width, 16, 4);
        EXPECT_EQ(placed.Positions, c.at) << c.name;
        EXPECT_EQ(placed.Size, c.size) << c.name;
    }

    QQmlEngine engine;
    App::ConfigureEngine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Quillmarch
        Window {
            width: 300; height: 200; visible: true
            property alias panel: panel
            property alias hidden: hidden
            WrapPanel {
                id: panel
                width: 100
                itemSpacing: 18; lineSpacing: 4
                Repeater { model: 3; delegate: Rectangle { width: 40; height: 10 } }
                Rectangle { id: hidden; width: 40; height: 10 }
            }
        }
    )", QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    auto* panel = root->property("panel").value<QQuickItem*>();
    auto* hidden = root->property("hidden").value<QQuickItem*>();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_EQ(panel->implicitHeight(), 10 + 4 + 10) << "two lines of two";
    ExpectWrapGaps(panel, 18, 4, "panel");
    hidden->setVisible(false);
    ASSERT_TRUE(test::WaitUntil([&] { return panel->implicitHeight() == 24; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_EQ(Lines(panel)[1].size(), 1u) << "a hidden child takes no room";
    panel->setWidth(200);
    ASSERT_TRUE(test::WaitUntil([&] { return panel->implicitHeight() == 10; })) << "one line when it fits";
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

// The sky of a Sydney night dated in UTC and local time, and of a Zurich night dated in UTC
// without DATE-LOC: both lit before dusk at 18:20 on the site's clock, in the window's three
// sizes. A night whose UTC is only guessed from the longitude draws no sky and says why under
// the ribbon; the note beside it names the clock the times are on.
TEST_F(ReportViewTest, TheSkyFollowsTheSitesClockOrTheReportSaysWhyNot) {
    struct Night { const char* name; test::NightSite site; bool sky; const char* clock; };
    const Night nights[] = {
        {"sydney", {"NGC 2024", -33.87, 151.21, 2024, 1, 15, 660, true, true, true}, true, "Times: site time, UTC+11."},
        {"zurich", {"NGC 2024", 47.37, 8.54, 2024, 3, 9, 60, true, false, true}, true, "Times: site time from the longitude, UTC+1."},
        {"sydney-local-time-and-longitude", {"NGC 2024", -33.87, 151.21, 2024, 1, 15, 660, false, true, true}, false,
         "Times: site time as written in DATE-LOC."},
    };
    Session s(*home_ / "sky.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->resize(1280, 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto* ribbon = qobject_cast<NightRibbon*>(s.Item("ReportRibbon"));
    ASSERT_NE(ribbon, nullptr);
    for (const Night& night : nights) {
        SCOPED_TRACE(night.name);
        test::TempDir frames;
        test::WriteSiteNight(frames.Path(), night.site);
        vm.ClearResults();
        ASSERT_TRUE(Scan(vm, frames.Path()));
        vm.SetViewMode(3);
        ASSERT_TRUE(test::WaitUntil([&] { return vm.NightReport() && vm.NightReport()->FrameCount() == 16; }));
        struct Size { QSize size; double scale; };
        for (const Size c : {Size{{1280, 800}, 1}, Size{{900, 560}, 1}, Size{{1350, 840}, 1.5}}) {
            SCOPED_TRACE(::testing::Message() << c.size.width() << " at " << c.scale);
            vm.SetUiScale(c.scale);
            w->resize(c.size);
            QQuickItem* scaler = s.Item("Scaler");
            ASSERT_TRUE(test::WaitUntil([&] {
                return std::abs(scaler->width() - c.size.width() / c.scale) < 0.5 && !QQuickTest::qIsPolishScheduled(w);
            }));
            ASSERT_TRUE(QQuickTest::qWaitForPolish(w));
            ASSERT_TRUE(test::WaitUntil([&] { return ribbon->Hits().size() == 16u; }));
            const QImage shot = w->grabWindow();
            if (qEnvironmentVariableIsSet("QM_SHOT_DIR"))
                shot.save(qEnvironmentVariable("QM_SHOT_DIR") +
                          QStringLiteral("/sky-%1-%2-%3.png").arg(QLatin1String(night.name)).arg(c.size.width()).arg(int(c.scale * 100)));

            // 18:20 on the site's clock, in the ribbon's left margin just above the filter band.
            const QPoint at = Centre(ribbon, 14, ribbon->height() - 42 - 4) * shot.devicePixelRatio();
            EXPECT_EQ(shot.pixelColor(at) != Rgb("#070A10"), night.sky) << shot.pixelColor(at).name().toStdString();

            QQuickItem* clock = s.Item("ReportClockNote");
            EXPECT_TRUE(clock->isVisible());
            EXPECT_EQ(clock->property("text").toString(), QString::fromUtf8(night.clock));
            EXPECT_LE(SceneRect(ribbon).bottom(), SceneRect(clock).top());
            EXPECT_LE(SceneRect(clock).bottom(), SceneRect(s.Item("ReportLegend")).top());
            QQuickItem* note = s.Item("ReportSkyNote");
            EXPECT_EQ(note->isVisible(), !night.sky);
            if (!night.sky) {
                EXPECT_EQ(note->property("text").toString(), vm.NightReport()->SkyNote());
                EXPECT_LE(SceneRect(note).right(), SceneRect(s.Item("ReportView")).right()) << "the note wraps inside the view";
                EXPECT_LE(SceneRect(ribbon).bottom(), SceneRect(note).top());
                EXPECT_LE(SceneRect(note).bottom(), SceneRect(s.Item("ReportLegend")).top());
            }
        }
        vm.SetUiScale(1);
        w->resize(1280, 800);
    }
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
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
