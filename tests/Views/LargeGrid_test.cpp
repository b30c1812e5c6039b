// The frames grid and the table over a few thousand rows, sorted by clicks on their column titles
// in both directions and filtered while scrolled far down: each costs the rows in sight, counted
// as calls of the grid's row-height provider (one per row the grid lays out), never a walk
// through every row above the view; and every cell in sight shows the row at its place.
#include <gtest/gtest.h>

#include <QJSEngine>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cmath>
#include <cstdio>

#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowSteps.h"
#include "tests/Views/WindowTest.h"
#include "tests/workflow/MainViewModelFixture.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Centre;
using test::Session;

class LargeGridTest : public test::WindowTest {};

// The workflow tests' measured light frame.
struct Frames : test::MainViewModelTest {
    using MainViewModelTest::Light;
};

// Frames of one night with trailing, FWHM and star counts spread over the rows, so each sort
// moves nearly every row.
std::shared_ptr<FrameResult> Synthetic(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "/synthetic/night/light_%05d.fits", i);
    auto r = Frames::Light(name);
    r->NStars = 50 + (i * 37) % 200;
    r->MedianFwhm = 2 + (i * 13 % 100) / 50.0;
    r->CoherentEllip = (i * 7919 % 1000) / 2000.0;  // every fifth or so over the 0.15 limit
    return r;
}

void Fill(MainViewModel& vm, int count) {
    int next = 0;
    while (next < count)
        vm.DrainFrom([&](ScanItem& item) {
            if (next >= count) return false;
            item = ScanItem{Synthetic(next++), vm.ScanGeneration()};
            return true;
        });
}

// The grid's row-height provider wrapped in one that counts its calls.
class RowHeightCalls {
public:
    explicit RowHeightCalls(QQuickItem* table) {
        QJSEngine* engine = qmlEngine(table);
        const QJSValue wrap = engine->evaluate(
            "(function (inner) { const counter = { n: 0 };"
            " return [counter, function (row) { ++counter.n; return inner(row) }] })");
        const QJSValue pair = wrap.call({table->property("rowHeightProvider").value<QJSValue>()});
        counter_ = pair.property(0);
        table->setProperty("rowHeightProvider", QVariant::fromValue(pair.property(1)));
    }
    int Take() {
        const int n = counter_.property("n").toInt();
        counter_.setProperty("n", 0);
        return n;
    }

private:
    QJSValue counter_;
};

// The loaded cells whose row is not the list's row at their place, as "place: shown / expected".
std::vector<std::string> MisplacedCells(QQuickItem* table, const FrameRowListModel& rows, double rowHeight) {
    std::vector<std::string> wrong;
    auto* content = qvariant_cast<QQuickItem*>(table->property("contentItem"));
    for (QQuickItem* cell : content->childItems()) {
        if (!cell->isVisible()) continue;  // pooled for reuse
        auto* shown = qobject_cast<FrameRow*>(cell->property("row").value<QObject*>());
        const int place = int(std::lround(cell->y() / rowHeight));
        FrameRow* expected = rows.get(place);
        if (shown != expected)
            wrong.push_back(std::to_string(place) + ": " + (shown ? shown->Name().toStdString() : "none") + " / " +
                            (expected ? expected->Name().toStdString() : "none"));
    }
    return wrong;
}

struct GridCase {
    const char* name;
    ViewMode mode;
    const char* table;
    const char* verdictHeader;  // the header holding the Verdict column, and its column there
    int verdictColumn;
    const char* trailHeader;
    int trailColumn;
};

TEST_F(LargeGridTest, SortingEitherWayAndFilteringCostTheRowsInSight) {
    constexpr int kRows = 3000;
    const GridCase grids[] = {
        {"frames-grid", ViewMode::Single, "FramesTable", "FramesGridHeader", 1, "FramesGridHeader", 2},
        {"table", ViewMode::Table, "ResultsTable", "ResultsGridFrozenHeader", 1, "ResultsGridHeader", 2},
    };
    for (const GridCase& grid : grids) {
        SCOPED_TRACE(grid.name);
        Session s(*home_ / (std::string(grid.name) + ".db"));
        MainViewModel& vm = s.Vm();
        QQuickWindow* w = s.W();
        w->resize(1280, 800);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        Fill(vm, kRows);
        vm.ApplyFilter();
        ASSERT_EQ(vm.RowsModel()->count(), kRows);
        vm.SetViewMode(int(grid.mode));
        QQuickItem* table = s.Item(grid.table);
        ASSERT_TRUE(test::WaitUntil([&] { return table->isVisible() && table->height() > 0; }));
        test::Settle(w);
        const double rowHeight = table->property("contentHeight").toDouble() / kRows;
        ASSERT_GT(rowHeight, 10);
        const int inSight = int(std::ceil(table->height() / rowHeight)) + 1;
        RowHeightCalls calls(table);
        // Far down the list: a walk from the first row would lay out thousands of rows.
        vm.SetSelectedRow(vm.RowsModel()->At(kRows * 2 / 3));
        test::Settle(w);
        calls.Take();

        const auto header = [&](const char* name, int column) {
            return [&s, name, column] {
                QQuickItem* cell = test::HeaderCell(s.Item(name), column);
                return cell ? Centre(cell, cell->width() / 2, cell->height() / 2) : QPoint(-1, -1);
            };
        };
        const auto sorted = [&](int index, bool descending) {
            return [&vm, index, descending] { return vm.SortIndex() == index && vm.SortDescending() == descending; };
        };
        struct Step {
            const char* name;
            std::function<void()> act;
        } steps[] = {
            {"verdict-ascending", [&] { ASSERT_TRUE(s.ClickUntil(header(grid.verdictHeader, grid.verdictColumn), sorted(1, false))); }},
            {"trail-ascending", [&] { ASSERT_TRUE(s.ClickUntil(header(grid.trailHeader, grid.trailColumn), sorted(2, false))); }},
            {"trail-descending", [&] { ASSERT_TRUE(s.ClickUntil(header(grid.trailHeader, grid.trailColumn), sorted(2, true))); }},
            {"trail-ascending-again", [&] { ASSERT_TRUE(s.ClickUntil(header(grid.trailHeader, grid.trailColumn), sorted(2, false))); }},
            {"rejected-only-filter", [&] { vm.SetVerdictFilter(2); }},
            {"all-frames-again", [&] { vm.SetVerdictFilter(0); }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            ASSERT_NO_FATAL_FAILURE(step.act());
            test::Settle(w);
            // The reset handler's deferred step, then the layout it asked for.
            QCoreApplication::processEvents();
            test::Settle(w);
            EXPECT_LE(calls.Take(), 10 * inSight) << "rows laid out for one step; " << inSight << " in sight";
            const int index = vm.RowsModel()->IndexOf(vm.SelectedRow().get());
            ASSERT_GE(index, 0);
            const double contentY = table->property("contentY").toDouble();
            EXPECT_LE(contentY, index * rowHeight) << "the selected row " << index << " in sight";
            EXPECT_GE(contentY + table->height(), (index + 1) * rowHeight) << "the selected row " << index << " in sight";
            EXPECT_EQ(test::Join(MisplacedCells(table, *vm.RowsModel(), rowHeight)), "");
        }
        for (int i = 1; i < vm.RowsModel()->count(); ++i)
            ASSERT_LE(vm.RowsModel()->get(i - 1)->Result().CoherentEllip, vm.RowsModel()->get(i)->Result().CoherentEllip)
                << "row " << i;
    }
}

}  // namespace
}  // namespace qm
