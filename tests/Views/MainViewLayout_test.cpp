// The main view's layout over a real main view model, offscreen: it loads without a QML warning,
// scans a folder of small frames, sorts by header clicks through the view model, selects a row
// by a click, and draws the toolbar and the rows in their verdict colours.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStyleHints>

#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <mutex>

#include "Views/MainWindow.h"
#include "Views/SortColumns.h"
#include "Views/ViewFormat.h"
#include "shell/app/App.h"
#include "tests/Views/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "tests/workflow/ScanTestSupport.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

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
    EXPECT_EQ(ViewFormat::ScalePercent(1.25), "125%");
    EXPECT_EQ(ViewFormat::Fixed(0.1234, 3), "0.123");
    EXPECT_EQ(ViewFormat::Fixed(std::nan(""), 3), "-");
    EXPECT_EQ(ViewFormat::LocalPath(QUrl("file:///data/night 1")), "/data/night 1");
    EXPECT_EQ(ViewFormat::LocalPath(QUrl("https://example.org/x")), "") << "a location without a local path";
}

class MainViewLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = test::UseScratchHome();
        test::QtMessages::Install();
        App::Configure();
        App::Initialize(test::QtApp());
    }
    static test::TempDir* home_;
};
test::TempDir* MainViewLayoutTest::home_ = nullptr;

QQuickItem* FindIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = FindIn(child, name)) return found;
    return nullptr;
}

QQuickItem* Find(QQuickWindow* w, const char* name) { return FindIn(w->contentItem(), QString::fromLatin1(name)); }

// The visible header cell of a column (a delegate with that `column`), wherever the layout put it.
QQuickItem* HeaderCell(QQuickItem* item, int column) {
    const QVariant c = item->property("column");
    if (c.isValid() && c.toInt() == column && item->property("columnSpec").isValid() && item->isVisible() && item->width() > 0)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = HeaderCell(child, column)) return found;
    return nullptr;
}

QPoint Centre(QQuickItem* item, double x, double y) { return item->mapToScene(QPointF(x, y)).toPoint(); }

bool Near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_F(MainViewLayoutTest, ScansSortsSelectsAndDrawsTheRows) {
    test::TempDir frames;
    const int count = 4;
    for (int i = 0; i < count; ++i) {
        test::FrameSpec frame;
        frame.Seed = static_cast<std::uint32_t>(i + 1);
        frame.Stars = 8 + 3 * i;
        test::WriteFrame(frames / ("light_" + std::to_string(i) + ".fits"), frame);
    }

    QQmlApplicationEngine engine;
    App::ConfigureEngine(engine);
    MainWindow window(engine);
    MainViewModel vm(nullptr, (*home_ / "scans.db").string());
    vm.SetWelcomeVisible(false);
    window.SetViewModel(&vm);
    window.Show();
    QQuickWindow* w = window.Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

    vm.SetFolderPath(QString::fromStdString(frames.Path().string()));
    vm.AnalyseCommand()->execute();
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsRunning() && vm.RowsModel()->count() == count; }, 30000))
        << "rows: " << vm.RowsModel()->count() << " status: " << vm.Status().toStdString();

    // The Trail header twice: ascending, then descending, both through the view model.
    QQuickItem* header = Find(w, "FramesGridHeader");
    ASSERT_NE(header, nullptr);
    ASSERT_NE(HeaderCell(header, 2), nullptr);
    auto trail = [&] {
        QQuickItem* cell = HeaderCell(header, 2);
        return Centre(cell, cell->width() / 2, cell->height() / 2);
    };
    // Each click comes well past the double-click interval, so it counts as a click of its own, and
    // its point is taken only then: the busy strip folds away after the scan and moves the panes up.
    auto clickUntil = [&](const std::function<QPoint()>& at, const std::function<bool()>& done) {
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150);
        QTest::mouseClick(w, Qt::LeftButton, {}, at());
        return test::WaitUntil(done, 2000);
    };
    ASSERT_TRUE(clickUntil(trail, [&] { return vm.SortIndex() == 2; }));
    EXPECT_FALSE(vm.SortDescending());
    ASSERT_TRUE(clickUntil(trail, [&] { return vm.SortDescending(); })) << "sort index " << vm.SortIndex();
    EXPECT_EQ(vm.SortIndex(), 2);

    // A click on the second row's reasons cell selects that row.
    QQuickItem* table = Find(w, "FramesTable");
    ASSERT_NE(table, nullptr);
    // The scan's end already selected a row, so wait for this very row.
    ASSERT_TRUE(clickUntil([&] { return Centre(table, 300, 45); }, [&] { return vm.SelectedRowObject() == vm.RowsModel()->get(1); }));
    QQuickItem* frameName = Find(w, "FrameName");
    ASSERT_NE(frameName, nullptr);
    ASSERT_TRUE(test::WaitUntil([&] { return frameName->property("text").toString() == vm.RowsModel()->get(1)->Name(); }));

    test::WaitUntil([] { return false; }, 200);
    const QImage shot = w->grabWindow();
    ASSERT_FALSE(shot.isNull());
    const double ratio = shot.devicePixelRatio();
    auto pixel = [&](QPoint p) { return shot.pixelColor(QPoint(int(p.x() * ratio), int(p.y() * ratio))); };

    // The toolbar's band and its accent Scan button.
    QQuickItem* toolbar = Find(w, "Toolbar");
    ASSERT_NE(toolbar, nullptr);
    EXPECT_TRUE(Near(pixel(Centre(toolbar, toolbar->width() / 2, 2)), QColor("#0E131B")));
    QQuickItem* scan = Find(w, "ScanButton");
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(Near(pixel(Centre(scan, 4, scan->height() / 2)), QColor("#7C5CBF")));

    // Every row's dot in its verdict colour, on the unselected and the selected background alike.
    for (int r = 0; r < count; ++r) {
        const QColor expected = vm.RowsModel()->get(r)->VerdictForeground();
        EXPECT_TRUE(Near(pixel(Centre(table, 12, 30 * r + 15)), expected, 30))
            << "row " << r << " " << pixel(Centre(table, 12, 30 * r + 15)).name().toStdString() << " vs "
            << expected.name().toStdString();
    }
    EXPECT_TRUE(Near(pixel(Centre(table, 300, 30 * 1 + 4)), QColor("#1E2A3C"))) << "the selected row is marked";

    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

}  // namespace
}  // namespace qm
