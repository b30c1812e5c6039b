// The review surface's rail, inspector and viewport overlays over a real main view model,
// offscreen, driven with clicks and keys as a user drives them: narrowing the frames by session,
// resizing the inspector, playing the list back and blinking against a pinned reference. The
// grabbed window proves each part is drawn. Any QML warning fails.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <functional>

#include "Views/BlinkPlayback.h"
#include "Views/MainWindow.h"
#include "Views/RailTreeModel.h"
#include "app/App.h"
#include "tests/support/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowTest.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScanTestSupport.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Centre;
using test::Session;

TEST(BlinkPlayback, SpeedChoicesStepAtTheirPace) {
    struct Case {
        const char* name;
        int index;
        double ms;
    } cases[] = {{"slow", 0, 900}, {"normal", 1, 450}, {"fast", 2, 180}, {"unknown-is-normal", 7, 450},
                 {"none-is-normal", -1, 450}};
    for (const auto& c : cases) EXPECT_EQ(BlinkPlayback::IntervalFor(c.index), c.ms) << c.name;
}

// The rail's tree drawn as a list: depth first, parents before children, a collapsed node's
// children left out until it opens.
TEST(RailTreeModel, ListsOpenNodesDepthFirstAndFollowsExpansion) {
    test::QtApp();
    auto node = [](const char* key, std::vector<RailNodePtr> children = {}) {
        return std::make_shared<RailNode>(key, key, children.empty() ? RailNode::SessionKind : RailNode::Folder,
                                          std::vector<SessionGroupPtr>{}, std::move(children));
    };
    auto night = node("night", {node("s1"), node("s2")});
    auto east = node("east", {night});
    auto west = node("west", {node("s3")});
    east->SetIsExpanded(true);
    RailNodeListModel source;
    source.Reset({east, west});
    RailTreeModel tree;
    tree.setSource(&source);
    auto shown = [&] {
        QStringList lines;
        for (int i = 0; i < tree.rowCount(); ++i) {
            const QModelIndex at = tree.index(i);
            lines << QString(tree.data(at, RailTreeModel::DepthRole).toInt() * 2, ' ') + tree.data(at, RailTreeModel::LabelRole).toString();
        }
        return lines.join("|").toStdString();
    };
    EXPECT_EQ(shown(), "east|  night|west") << "a closed night hides its sessions";
    night->SetIsExpanded(true);
    ASSERT_TRUE(test::WaitUntil([&] { return tree.count() == 5; }));
    EXPECT_EQ(shown(), "east|  night|    s1|    s2|west");
    EXPECT_EQ(tree.indexOf(west.get()), 4);
    east->SetIsExpanded(false);
    ASSERT_TRUE(test::WaitUntil([&] { return tree.count() == 2; }));
    EXPECT_EQ(shown(), "east|west") << "closing a folder hides everything below it";
    // The view model replaces the rail: the old nodes are let go of before they go.
    source.Reset({node("only")});
    EXPECT_EQ(shown(), "only");
    EXPECT_EQ(tree.indexOf(west.get()), -1);
}

class ReviewPanesTest : public test::WindowTest {
protected:
    // Each test starts from first-start settings, whatever an earlier test switched on.
    void SetUp() override { AppSettings::Current() = AppSettings{}; }
    // Scans `folder` (with its subfolders) and waits for `count` rows and a shown preview.
    static void Scan(Session& s, const std::filesystem::path& folder, int count) {
        MainViewModel& vm = s.Vm();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
        // Wide enough for the rail, both panes and a viewport that holds its boxes side by side.
        s.W()->resize(1700, 1000);
        vm.SetScanSubfolders(true);
        vm.SetFolderPath(QString::fromStdString(folder.string()));
        vm.AnalyseCommand()->execute();
        ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsRunning() && vm.RowsModel()->count() == count; }, 30000))
            << "rows " << vm.RowsModel()->count() << ": " << vm.Status().toStdString();
    }
    static bool ShowsPreviewOf(MainViewModel& vm, FrameRow* row) {
        return vm.SelectedRowObject() == row && !vm.Preview().isNull() && vm.PreviewCaption() != "Rendering…";
    }
    static QColor Pixel(const QImage& shot, QPointF scene) {
        const double k = shot.devicePixelRatio();
        return shot.pixelColor(QPoint(int(scene.x() * k), int(scene.y() * k)));
    }
    static bool Near(QColor a, QColor b, int tolerance = 10) { return test::NearColour(a, b, tolerance); }
    static void Shot(QQuickWindow* w, const char* name) {
        if (qEnvironmentVariableIsSet("QM_SHOTS"))
            w->grabWindow().save(qEnvironmentVariable("QM_SHOTS") + "/" + name + ".png");
    }
};

// The rail's lines (its list's current delegates), top to bottom.
std::vector<QQuickItem*> RailLines(QQuickItem* list) {
    std::vector<QQuickItem*> lines;
    const int count = list->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* line = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, line), Q_ARG(int, i));
        if (line) lines.push_back(line);
    }
    return lines;
}

RailNode* NodeOf(QQuickItem* line) { return qobject_cast<RailNode*>(line->property("node").value<QObject*>()); }

TEST_F(ReviewPanesTest, TheRailNarrowsTheFramesToANodeAndAllRestoresThem) {
    test::TempDir frames;
    // Two folders, two targets: three frames of M31 in "east", two of M42 in "west".
    std::filesystem::create_directories(frames / "east");
    std::filesystem::create_directories(frames / "west");
    for (int i = 0; i < 3; ++i) test::WriteFrame(frames / "east" / ("m31_" + std::to_string(i) + ".fits"), {.Object = "M31", .Seed = std::uint32_t(i + 1)});
    for (int i = 0; i < 2; ++i) test::WriteFrame(frames / "west" / ("m42_" + std::to_string(i) + ".fits"), {.Object = "M42", .Seed = std::uint32_t(i + 7)});
    Session s(*home_ / "rail.db");
    MainViewModel& vm = s.Vm();
    vm.SetSessionsAsTree(true);
    ASSERT_NO_FATAL_FAILURE(Scan(s, frames.Path(), 5));

    QQuickItem* rail = s.Item("SessionsRail");
    ASSERT_TRUE(test::WaitUntil([&] { return rail->isVisible() && rail->width() > 200; }));
    QQuickItem* list = s.Item("RailList");
    auto labels = [&] {
        QStringList all;
        for (QQuickItem* line : RailLines(list)) all << line->property("label").toString();
        return all.join(" | ").toStdString();
    };
    // Tree mode: a folder line for each folder, collapsed.
    ASSERT_TRUE(test::WaitUntil([&] { return RailLines(list).size() >= 2; })) << labels();
    // The view model may build the rail again after each choice: lines are found afresh by key.
    auto lineOf = [&](const QString& key) -> QQuickItem* {
        for (QQuickItem* line : RailLines(list))
            if (NodeOf(line)->Key() == key) return line;
        return nullptr;
    };
    QString westKey;
    for (QQuickItem* line : RailLines(list))
        if (NodeOf(line)->IsFolder() && line->property("label").toString() == "west") westKey = NodeOf(line)->Key();
    ASSERT_FALSE(westKey.isEmpty()) << labels();
    auto middleOf = [&](const QString& key) {
        QQuickItem* line = lineOf(key);
        return line ? Centre(line, line->width() / 2, line->height() / 2) : QPoint(-1, -1);
    };

    // Choosing the folder narrows the list to its frames.
    ASSERT_TRUE(s.ClickUntil([&] { return middleOf(westKey); }, [&] { return vm.RowsModel()->count() == 2; }));
    ASSERT_NE(vm.SelectedSessionObject(), nullptr);
    EXPECT_EQ(vm.SelectedSessionObject()->Key(), westKey);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(vm.RowsModel()->get(i)->FullPath().contains("/west/"));

    // Its expander opens and closes it; the choice stays.
    auto expanderOf = [&](const QString& key) -> QQuickItem* {
        if (QQuickItem* line = lineOf(key))
            for (QQuickItem* child : line->childItems())
                if (child->objectName() == "RailExpander") return child;
        return nullptr;
    };
    ASSERT_TRUE(test::WaitUntil([&] { return expanderOf(westKey) && expanderOf(westKey)->isVisible(); }));
    for (int click = 0; click < 2; ++click) {
        const bool open = NodeOf(lineOf(westKey))->IsExpanded();
        const std::size_t lines = RailLines(list).size();
        const std::size_t below = NodeOf(lineOf(westKey))->Children().size();
        ASSERT_GE(below, 1u);
        ASSERT_TRUE(s.ClickUntil([&] { QQuickItem* e = expanderOf(westKey); return Centre(e, e->width() / 2, e->height() / 2); },
                                 [&] { return RailLines(list).size() == (open ? lines - below : lines + below); }))
            << labels() << " click " << click;
        EXPECT_NE(NodeOf(lineOf(westKey))->IsExpanded(), open);
        EXPECT_EQ(vm.SelectedSessionObject()->Key(), westKey) << "the expander does not choose";
        EXPECT_EQ(vm.RowsModel()->count(), 2);
    }

    // The chosen line is marked in the drawn window.
    ASSERT_TRUE(test::WaitUntil([&] { return lineOf(westKey) && lineOf(westKey)->property("selected").toBool(); }));
    QQuickItem* west = lineOf(westKey);
    const QImage shot = s.W()->grabWindow();
    EXPECT_TRUE(Near(Pixel(shot, west->mapToScene(QPointF(west->width() - 12, 2))), QColor("#1E2A3C")))
        << Pixel(shot, west->mapToScene(QPointF(west->width() - 12, 2))).name().toStdString();
    EXPECT_TRUE(Near(Pixel(shot, rail->mapToScene(QPointF(rail->width() / 2, rail->height() - 4))), QColor("#0E131B")));
    Shot(s.W(), "rail-tree");

    // "All" widens the list again and clears the choice.
    ASSERT_TRUE(s.Click("RailAllButton", [&] { return vm.RowsModel()->count() == 5; }));
    EXPECT_EQ(vm.SelectedSessionObject(), nullptr);

    // List mode: one line per session, without expander or folder icon.
    ASSERT_TRUE(s.Click("RailTreeToggle", [&] { return !vm.SessionsAsTree(); }));
    ASSERT_TRUE(test::WaitUntil([&] { return RailLines(list).size() == 2; }));
    for (QQuickItem* line : RailLines(list)) {
        EXPECT_FALSE(NodeOf(line)->IsFolder());
        EXPECT_FALSE(line->property("hasChildren").toBool());
    }
}

TEST_F(ReviewPanesTest, TheInspectorSplitterStopsAtItsLimits) {
    Session s(*home_ / "inspector.db");
    MainViewModel& vm = s.Vm();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
    s.W()->resize(1600, 900);
    QQuickItem* splitter = s.Item("InspectorSplitter");
    QQuickItem* pane = s.Item("InspectorPane");
    ASSERT_TRUE(test::WaitUntil([&] {
        return pane->isVisible() && std::abs(pane->width() - 292) < 0.5 && std::abs(pane->mapToScene(QPointF(pane->width(), 0)).x() - 1600) < 0.5;
    }));

    // Each case drags from the splitter's middle through the moves and checks the width after
    // each of them; positions are window pixels relative to the press.
    struct Case {
        const char* name;
        std::vector<int> moves;
        std::vector<double> widths;
    } cases[] = {
        {"left-widens", {-50, -100}, {342, 392}},
        {"stops-at-640", {-500}, {640}},
        {"overshoot-then-back-changes-at-once", {-500, -480}, {640, 620}},
        {"right-narrows-to-240", {30, 200}, {262, 240}},
    };
    for (const Case& c : cases) {
        vm.SetInspectorWidth(292);
        ASSERT_TRUE(test::WaitUntil([&] {
            return std::abs(pane->width() - 292) < 0.5 &&
                   std::abs(splitter->mapToScene(QPointF(splitter->width(), 0)).x() - (1600 - 292)) < 0.5;
        })) << c.name;
        const QPoint start = Centre(splitter, splitter->width() / 2, splitter->height() / 2);
        QTest::mousePress(s.W(), Qt::LeftButton, {}, start);
        for (std::size_t i = 0; i < c.moves.size(); ++i) {
            QTest::mouseMove(s.W(), start + QPoint(c.moves[i], 0));
            EXPECT_NEAR(vm.InspectorWidth(), c.widths[i], 0.5) << c.name << " move " << i;
        }
        QTest::mouseRelease(s.W(), Qt::LeftButton, {}, start + QPoint(c.moves.back(), 0));
        ASSERT_TRUE(test::WaitUntil([&] { return std::abs(pane->width() - c.widths.back()) < 0.5; })) << c.name;
        // The pane ends at the window's right edge, its splitter just left of it.
        EXPECT_NEAR(pane->mapToScene(QPointF(pane->width(), 0)).x(), 1600, 0.5) << c.name;
        EXPECT_NEAR(splitter->mapToScene(QPointF(splitter->width(), 0)).x(), pane->mapToScene(QPointF(0, 0)).x(), 0.5);
    }
    // A move after the release changes nothing.
    const double kept = vm.InspectorWidth();
    QTest::mouseMove(s.W(), Centre(splitter, 3, 40) + QPoint(-80, 0));
    EXPECT_EQ(vm.InspectorWidth(), kept);

    // Drawn: the pane's background and its prompt, the splitter's colour beside it.
    const QImage shot = s.W()->grabWindow();
    EXPECT_TRUE(Near(Pixel(shot, pane->mapToScene(QPointF(pane->width() / 2, pane->height() - 20))), QColor("#0E131B")));
    EXPECT_TRUE(Near(Pixel(shot, splitter->mapToScene(QPointF(3, splitter->height() / 2))), QColor("#1B212B")));
    EXPECT_TRUE(s.Item("InspectorPrompt")->isVisible());

    // The inspector switched off, or the upload surface: pane and splitter go, the centre takes
    // their room.
    QQuickItem* centre = s.Item("CentreColumn");
    const double before = centre->width();
    vm.ToggleInspector();
    ASSERT_TRUE(test::WaitUntil([&] { return !pane->isVisible() && !splitter->isVisible(); }));
    EXPECT_TRUE(test::WaitUntil([&] { return std::abs(centre->width() - (before + kept + 6)) < 0.5; })) << centre->width();
    vm.ToggleInspector();
}

TEST_F(ReviewPanesTest, TheInspectorShowsTheSelectedFrame) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 3, 480, 360);
    Session s(*home_ / "frame.db");
    MainViewModel& vm = s.Vm();
    vm.SetCalculateMetrics(true);
    ASSERT_NO_FATAL_FAILURE(Scan(s, frames.Path(), 3));
    FrameRow* row = vm.RowsModel()->get(1);
    vm.SetSelectedRowObject(row);
    ASSERT_TRUE(test::WaitUntil([&] { return ShowsPreviewOf(vm, row) && !vm.StarProfile().isNull(); }, 15000))
        << vm.PreviewCaption().toStdString();

    // Single-frame view: the centre names the frame, so the inspector's header is hidden; the
    // star profile and the measurements show.
    EXPECT_FALSE(s.Item("InspectorFrameHeader")->isVisible());
    EXPECT_FALSE(s.Item("InspectorPrompt")->isVisible());
    QQuickItem* profile = s.Item("StarProfileImage");
    ASSERT_TRUE(test::WaitUntil([&] { return profile->isVisible() && profile->width() > 100; }));
    EXPECT_LE(profile->width(), 176.5);
    EXPECT_LE(profile->height(), 176.5);
    EXPECT_TRUE(s.Item("MeasurementsSection")->isVisible());
    QQuickItem* trail = s.Item("TrailEllipValue");
    const QVariant shown = trail->property("value");
    EXPECT_EQ(shown.toString(), QLocale().toString(row->TrailEllip(), 'f', 3));
    // Across the field: the tiles and their note; the map and its legend only with a map.
    ASSERT_TRUE(vm.RegionTiles().has_value()) << vm.OpticsCaption().toStdString();
    EXPECT_TRUE(s.Item("RegionTiles")->isVisible());
    EXPECT_EQ(s.Item("FieldMap")->isVisible(), vm.FieldMap().has_value());
    EXPECT_EQ(s.Item("FieldMapLegend")->isVisible(), vm.FieldMap().has_value());


    // The profile is drawn: its brightest pixel is a star, well above the dark frame around it.
    const QImage shot = s.W()->grabWindow();
    double brightest = 0;
    const QRectF r = profile->mapRectToScene(QRectF(0, 0, profile->width(), profile->height()));
    for (double y = r.top() + 1; y < r.bottom() - 1; y += 2)
        for (double x = r.left() + 1; x < r.right() - 1; x += 2) brightest = std::max(brightest, double(Pixel(shot, {x, y}).lightnessF()));
    EXPECT_GT(brightest, 0.5);
    QQuickItem* frame = s.Item("StarProfileFrame");
    EXPECT_TRUE(Near(Pixel(shot, frame->mapToScene(QPointF(2, frame->height() / 2))), QColor("#07090D"), 6));
    Shot(s.W(), "inspector-single");

    // The table view: the inspector names the frame with its verdict badge.
    vm.SetViewMode(2);
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("InspectorFrameHeader")->isVisible(); }));
    EXPECT_EQ(s.Item("InspectorFrameName")->property("text").toString(), row->Name());
    QQuickItem* verdict = s.Item("InspectorVerdict");
    ASSERT_TRUE(test::WaitUntil([&] { return verdict->isVisible() && verdict->width() > 10; }));
    const QImage table = s.W()->grabWindow();
    // The badge's translucent tint over the pane.
    const QColor tint = row->VerdictBackground(), pane("#0E131B");
    const double a = tint.alphaF();
    const QColor blended = QColor::fromRgbF(tint.redF() * a + pane.redF() * (1 - a), tint.greenF() * a + pane.greenF() * (1 - a),
                                            tint.blueF() * a + pane.blueF() * (1 - a));
    const QColor drawn = Pixel(table, verdict->mapToScene(QPointF(verdict->width() / 2, 2)));
    EXPECT_TRUE(Near(drawn, blended, 8)) << drawn.name().toStdString() << " vs " << blended.name().toStdString();
    Shot(s.W(), "inspector-table");

    // The move buttons name their counts; one with nothing to move cannot be used, the other
    // only opens the move dialog.
    EXPECT_TRUE(s.Item("ActionsSection")->isVisible());
    QQuickItem* moveRejected = s.Item("MoveRejectedButton");
    QQuickItem* moveGood = s.Item("MoveGoodButton");
    EXPECT_EQ(moveRejected->property("text").toString(), vm.MoveRejectedLabel());
    EXPECT_EQ(moveGood->property("text").toString(), vm.MoveGoodLabel());
    EXPECT_EQ(moveRejected->isEnabled(), vm.HasRejected());
    EXPECT_EQ(moveGood->isEnabled(), vm.HasGood());
    const char* usable = vm.HasGood() ? "MoveGoodButton" : "MoveRejectedButton";
    const int count = vm.HasGood() ? vm.GoodCount() : vm.BadCount();
    // Below the fold of the pane: dragging the pane's content up brings the button into sight.
    QQuickItem* inspector = s.Item("InspectorPane");
    auto bottomOf = [&](const char* name) { QQuickItem* i = s.Item(name); return i->mapToScene(QPointF(0, i->height())).y(); };
    const QPoint grip = Centre(inspector, inspector->width() / 2, inspector->height() - 40);
    QTest::mousePress(s.W(), Qt::LeftButton, {}, grip);
    for (int step = 1; step <= 20; ++step) QTest::mouseMove(s.W(), grip - QPoint(0, 30 * step), 10);
    QTest::mouseRelease(s.W(), Qt::LeftButton, {}, grip - QPoint(0, 600), 10);
    ASSERT_TRUE(test::WaitUntil([&] {
        return !s.Item("InspectorScroller")->property("moving").toBool() &&
               bottomOf(usable) <= inspector->mapToScene(QPointF(0, inspector->height())).y();
    })) << "the pane scrolls";
    ASSERT_TRUE(s.Click(usable, [&] { return vm.IsMoveVisible(); }));
    EXPECT_TRUE(vm.MoveTitle().startsWith("Move " + QString::number(count) + " ")) << vm.MoveTitle().toStdString();
    EXPECT_EQ(vm.RowsModel()->count(), 3) << "nothing moved yet";
    vm.CancelMoveCommand()->execute();
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsMoveVisible(); }));
    vm.SetViewMode(0);
}

// Each frame brings its own region tiles; when they arrive while the inspector is being widened
// (a splitter drag, a wider window), the tiles of the frame before must be gone from the layout
// that sizes them.
TEST_F(ReviewPanesTest, RegionTilesOfANewFrameArriveWhileTheInspectorResizes) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 3, 480, 360);
    Session s(*home_ / "tiles.db");
    MainViewModel& vm = s.Vm();
    vm.SetCalculateMetrics(true);
    ASSERT_NO_FATAL_FAILURE(Scan(s, frames.Path(), 3));
    int arrivals = 0;
    QObject::connect(&vm, &MainViewModel::regionTilesChanged, &vm, [&] {
        ++arrivals;
        vm.SetInspectorWidth(vm.InspectorWidth() > 320 ? 300 : 360);
    });
    // Only the middle frame has stars enough for tiles: the tiles come and go.
    for (int i = 0; i < 6; ++i) {
        FrameRow* row = vm.RowsModel()->get((i + 1) % 2);
        const int before = arrivals;
        vm.SetSelectedRowObject(row);
        ASSERT_TRUE(test::WaitUntil([&] { return ShowsPreviewOf(vm, row) && arrivals > before; }, 15000))
            << vm.OpticsCaption().toStdString();
        s.W()->grabWindow();
        EXPECT_EQ(s.Item("RegionTiles")->isVisible(), vm.RegionTiles().has_value());
    }
}

TEST_F(ReviewPanesTest, PlaybackWrapsAtTheEndAndEscStopsIt) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 3, 160, 120);
    Session s(*home_ / "play.db");
    MainViewModel& vm = s.Vm();
    ASSERT_NO_FATAL_FAILURE(Scan(s, frames.Path(), 3));
    FrameRowListModel* rows = vm.RowsModel();
    vm.SetSelectedRowObject(rows->get(2));
    ASSERT_TRUE(test::WaitUntil([&] { return ShowsPreviewOf(vm, rows->get(2)); }));
    QQuickItem* play = s.Item("PlayToggle");
    auto* motion = s.W()->findChild<BlinkPlayback*>();
    ASSERT_NE(motion, nullptr);

    // "Fast" before starting; the click on Play starts at once, the toggle shows it.
    motion->setSpeedIndex(2);
    EXPECT_EQ(vm.PlaybackInterval(), 180);
    ASSERT_TRUE(s.Click("PlayToggle", [&] { return vm.IsPlaying(); }));
    EXPECT_TRUE(play->property("checked").toBool());
    // From the last row the next step is the first, and on from there.
    ASSERT_TRUE(test::WaitUntil([&] { return vm.SelectedRowObject() == rows->get(0); }));
    ASSERT_TRUE(test::WaitUntil([&] { return vm.SelectedRowObject() == rows->get(1); }));
    EXPECT_EQ(vm.StarProfileCaption(), "Star profile pauses while the series plays.");

    // Esc stops the playback, not the scan it would otherwise cancel; the toggle goes off and
    // the frame it stopped on is rendered in full.
    QTest::keyClick(s.W(), Qt::Key_Escape);
    EXPECT_FALSE(vm.IsPlaying());
    EXPECT_FALSE(motion->playing());
    EXPECT_FALSE(play->property("checked").toBool());
    FrameRow* stopped = vm.SelectedRowObject();
    ASSERT_TRUE(test::WaitUntil([&] { return ShowsPreviewOf(vm, stopped) && vm.StarProfileCaption() != "Star profile pauses while the series plays."; }));
    QTest::qWait(400);
    EXPECT_EQ(vm.SelectedRowObject(), stopped) << "no step after the stop";

    // Space plays again; leaving the single-frame view stops it.
    s.W()->contentItem()->forceActiveFocus();
    QTest::keyClick(s.W(), Qt::Key_Space);
    ASSERT_TRUE(vm.IsPlaying());
    vm.SetViewMode(2);
    EXPECT_FALSE(vm.IsPlaying());
    EXPECT_FALSE(motion->playing());
    vm.SetViewMode(0);

    // Leaving the review surface for the upload surface stops it too: its keys are not ours.
    QTest::keyClick(s.W(), Qt::Key_Space);
    ASSERT_TRUE(vm.IsPlaying());
    vm.ShowBatch();
    EXPECT_FALSE(vm.IsPlaying());
    EXPECT_FALSE(motion->playing());
    const FrameRow* there = vm.SelectedRowObject();
    QTest::qWait(400);
    EXPECT_EQ(vm.SelectedRowObject(), there);
    vm.ShowReview();

    // Without a selection the first step selects the first row; a filter that empties the list
    // ends the playback at the next step and switches Play off.
    vm.SetSelectedRowObject(nullptr);
    motion->startPlayback();
    ASSERT_TRUE(motion->playing());
    ASSERT_TRUE(test::WaitUntil([&] { return vm.SelectedRowObject() == rows->get(0); }));
    vm.SetNameFilter("no-such-frame");
    ASSERT_TRUE(test::WaitUntil([&] { return rows->count() == 0; }));
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsPlaying() && !motion->playing(); }));
    EXPECT_FALSE(play->property("checked").toBool());
    vm.SetNameFilter("");
    ASSERT_TRUE(test::WaitUntil([&] { return rows->count() == 3; }));

    // With a single listed frame Play springs back.
    vm.SetNameFilter(rows->get(0)->Name());
    ASSERT_TRUE(test::WaitUntil([&] { return rows->count() == 1; }));
    ASSERT_TRUE(s.ClickUntil([&] { return Centre(play, play->width() / 2, play->height() / 2); }, [&] { return true; }));
    EXPECT_FALSE(vm.IsPlaying());
    EXPECT_FALSE(play->property("checked").toBool());
}

TEST_F(ReviewPanesTest, BlinkNeedsAPinnedReferenceAndAlternatesWithTheSelectedFrame) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 3, 160, 120);
    Session s(*home_ / "blink.db");
    MainViewModel& vm = s.Vm();
    ASSERT_NO_FATAL_FAILURE(Scan(s, frames.Path(), 3));
    FrameRowListModel* rows = vm.RowsModel();
    auto* motion = s.W()->findChild<BlinkPlayback*>();
    ASSERT_NE(motion, nullptr);
    QQuickItem* blink = s.Item("BlinkToggle");
    QQuickItem* badge = s.Item("ReferenceBadge");

    // No reference: Blink cannot be used, the badge and "✕" are hidden, and asking for a blink
    // leaves the picture alone.
    vm.SetSelectedRowObject(rows->get(0));
    ASSERT_TRUE(test::WaitUntil([&] { return ShowsPreviewOf(vm, rows->get(0)); }));
    EXPECT_FALSE(blink->isEnabled());
    EXPECT_FALSE(badge->isVisible());
    EXPECT_FALSE(s.Item("ClearRefButton")->isVisible());
    // A frame read without metrics has no measurements to show, not zeros.
    EXPECT_EQ(s.Item("TrailEllipValue")->property("value").toString(), "-");
    EXPECT_EQ(s.Item("StarsValue")->property("value").toString(), "-");
    EXPECT_EQ(s.Item("FwhmValue")->property("value").toString(), "-");
    EXPECT_EQ(s.Item("FwhmValue")->property("suffix").toString(), "") << "one \"-\", not \"- -\"";
    motion->startBlink();
    EXPECT_FALSE(motion->blinking());
    EXPECT_FALSE(blink->property("checked").toBool());

    // Pin the first frame, then look at the third.
    ASSERT_TRUE(s.Click("PinRefButton", [&] { return vm.HasReference(); }));
    EXPECT_TRUE(test::WaitUntil([&] { return badge->isVisible() && blink->isEnabled(); }));
    EXPECT_EQ(s.Item("ReferenceLabel")->property("text").toString(), "ref: " + rows->get(0)->ShortName());
    const qint64 reference = vm.ReferencePreview().cacheKey();
    vm.SetSelectedRowObject(rows->get(2));
    ASSERT_TRUE(test::WaitUntil([&] { return ShowsPreviewOf(vm, rows->get(2)); }));

    // A running playback ends when the blink starts: the blink compares with one frame.
    ASSERT_TRUE(s.Click("PlayToggle", [&] { return vm.IsPlaying(); }));
    ASSERT_TRUE(s.Click("BlinkToggle", [&] { return motion->blinking(); }));
    EXPECT_FALSE(vm.IsPlaying()) << "starting the blink stops the playback";
    EXPECT_FALSE(motion->playing());
    EXPECT_TRUE(blink->property("checked").toBool());
    FrameRow* shown = vm.SelectedRowObject();
    ASSERT_TRUE(test::WaitUntil([&] { return ShowsPreviewOf(vm, shown); }));

    // The reference first, then the selected frame, each with the badge's "REF" tag to match.
    QQuickItem* tag = s.Item("RefTag");
    ASSERT_TRUE(test::WaitUntil([&] { return vm.IsShowingReference(); }));
    EXPECT_EQ(vm.HeroDisplay().cacheKey(), reference);
    ASSERT_TRUE(test::WaitUntil([&] { return tag->isVisible(); }));
    const QImage withTag = s.W()->grabWindow();
    EXPECT_TRUE(Near(Pixel(withTag, tag->mapToScene(QPointF(2, tag->height() / 2))), QColor("#2A2140"), 12))
        << Pixel(withTag, tag->mapToScene(QPointF(2, tag->height() / 2))).name().toStdString();
    Shot(s.W(), "blink-reference");
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsShowingReference(); }));
    EXPECT_EQ(vm.HeroDisplay().cacheKey(), vm.Preview().cacheKey());
    EXPECT_FALSE(tag->isVisible());
    ASSERT_TRUE(test::WaitUntil([&] { return vm.IsShowingReference(); })) << "and again";

    // "✕" clears the reference and ends the blink on the selected frame.
    ASSERT_TRUE(s.Click("ClearRefButton", [&] { return !vm.HasReference(); }));
    EXPECT_FALSE(motion->blinking());
    EXPECT_FALSE(vm.IsShowingReference());
    EXPECT_EQ(vm.HeroDisplay().cacheKey(), vm.Preview().cacheKey());
    EXPECT_TRUE(test::WaitUntil([&] { return !badge->isVisible() && !blink->isEnabled(); }));
    EXPECT_FALSE(blink->property("checked").toBool());

    // Leaving the single-frame view ends a blink as well.
    ASSERT_TRUE(s.Click("PinRefButton", [&] { return vm.HasReference(); }));
    ASSERT_TRUE(s.Click("BlinkToggle", [&] { return motion->blinking(); }));
    vm.SetViewMode(1);
    EXPECT_FALSE(motion->blinking());
    EXPECT_FALSE(vm.IsShowingReference());
    vm.SetViewMode(0);
}

TEST_F(ReviewPanesTest, TheOverlaySwitchesDrawWhatTheCaptionAndLegendSay) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 2, 320, 240);
    Session s(*home_ / "switches.db");
    MainViewModel& vm = s.Vm();
    vm.SetCalculateMetrics(true);
    ASSERT_NO_FATAL_FAILURE(Scan(s, frames.Path(), 2));
    FrameRow* row = vm.RowsModel()->get(0);
    vm.SetSelectedRowObject(row);
    ASSERT_TRUE(test::WaitUntil([&] { return ShowsPreviewOf(vm, row); }, 15000));

    // The caption names the two switches, and both are on screen beside the picture.
    EXPECT_TRUE(vm.PreviewCaption().contains("Turn on Whiskers or Profile stars")) << vm.PreviewCaption().toStdString();
    QQuickItem* whiskers = s.Item("WhiskersToggle");
    QQuickItem* ring = s.Item("ProfileStarsToggle");
    EXPECT_TRUE(whiskers->isVisible() && ring->isVisible());
    EXPECT_EQ(whiskers->property("text").toString(), "Whiskers");
    EXPECT_EQ(ring->property("text").toString(), "Profile stars");
    QQuickItem* legend = s.Item("OverlayLegend");
    EXPECT_FALSE(legend->isVisible());

    struct Case {
        const char* name;
        bool whiskers, rings;
        const char* caption;  // how the caption starts
        int legendLines;
    } cases[] = {
        {"whiskers", true, false, "Whisker overlay on", 2},
        {"both", true, true, "Rings mark the", 3},
        {"rings-only", false, true, "Rings mark the", 1},
    };
    // The lines of the legend that show, and the ring's line among them.
    auto legendLines = [&] {
        int shown = 0;
        for (QQuickItem* child : legend->childItems().front()->childItems()) shown += child->isVisible() ? 1 : 0;
        return shown;
    };
    for (const Case& c : cases) {
        if (vm.ShowWhiskers() != c.whiskers) {
            ASSERT_TRUE(s.Click("WhiskersToggle", [&] { return vm.ShowWhiskers() == c.whiskers; })) << c.name;
        }
        if (vm.ShowProfileStars() != c.rings) {
            ASSERT_TRUE(s.Click("ProfileStarsToggle", [&] { return vm.ShowProfileStars() == c.rings; })) << c.name;
        }
        ASSERT_TRUE(test::WaitUntil([&] { return vm.PreviewCaption().startsWith(c.caption); }, 15000))
            << c.name << ": " << vm.PreviewCaption().toStdString();
        EXPECT_EQ(whiskers->property("checked").toBool(), c.whiskers) << c.name;
        EXPECT_EQ(ring->property("checked").toBool(), c.rings) << c.name;
        EXPECT_TRUE(legend->isVisible()) << c.name;
        EXPECT_EQ(legendLines(), c.legendLines) << c.name;
        EXPECT_EQ(s.Item("ProfileRingLegend")->isVisible(), c.rings) << c.name;
    }
    Shot(s.W(), "overlays");
    ASSERT_TRUE(s.Click("ProfileStarsToggle", [&] { return !vm.ShowProfileStars(); }));
    EXPECT_TRUE(test::WaitUntil([&] { return !legend->isVisible(); }));

    // The default window with the rail and both panes leaves a narrow viewport: the zoom box
    // goes below the playback box, both at the right edge, and Play stays in sight.
    QQuickItem* viewport = s.Item("HeroViewport");
    QQuickItem* playBox = s.Item("PlaybackBox");
    QQuickItem* zoomBox = s.Item("ZoomBox");
    auto scene = [](QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
    // At the narrowest window the rail and the inspector give up room before the picture does.
    for (const int width : {1700, 1280, 900}) {
        s.W()->resize(width, 800);
        ASSERT_TRUE(test::WaitUntil([&] {
            return std::abs(s.Item("BodySeam")->width() - width) < 0.5 && !QQuickTest::qIsPolishScheduled(s.W());
        })) << width;
        EXPECT_GE(s.Item("CentreColumn")->width(), 239.5) << width;
        const QRectF v = scene(viewport), p = scene(playBox), z = scene(zoomBox), play = scene(s.Item("PlayToggle"));
        EXPECT_NEAR(z.right(), v.right() - 8, 0.5) << width;
        EXPECT_GE(play.left(), v.left()) << width;
        if (p.width() + 8 + z.width() <= v.width() - 16) {
            EXPECT_NEAR(p.right(), z.left() - 8, 0.5) << "side by side at " << width;
        } else {
            EXPECT_LE(p.bottom(), z.top() - 7.5) << "one above the other at " << width;
        }
    }
    Shot(s.W(), "overlays-narrow");
}

}  // namespace
}  // namespace qm
