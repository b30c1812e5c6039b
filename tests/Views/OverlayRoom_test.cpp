// Nothing cut without a sign: every panel and dialog whose content is taller than the room the
// window leaves it shows a scroll bar, at 150 % in the smallest window of that scale and in the
// 900 x 560 minimum, and so does every view and list taller than its room; the
// FWHM limit's unit line is one line ending in its note; a column title keeps to the part of its
// column in sight; row and rail tips wait the platform's delay on every row. Offscreen, over a
// real main view model; any QML warning fails.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <functional>

#include "Views/MainWindow.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowSteps.h"
#include "tests/Views/WindowTest.h"
#include "tests/report/NightFrames.h"
#include "tests/support/ScanTestSupport.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Join;
using test::Resize;
using test::SceneRect;
using test::Session;
using test::Settle;
using test::Shown;

class OverlayRoomTest : public test::WindowTest {};

void Collect(QQuickItem* item, const char* type, std::vector<QQuickItem*>& out) {
    if (!item->isVisible()) return;
    if (item->inherits(type)) out.push_back(item);
    for (QQuickItem* child : item->childItems()) Collect(child, type, out);
}

// The part of `item` that the boxes clipping it leave in sight, in the scene.
QRectF InSight(const QQuickItem* item) {
    QRectF seen = SceneRect(item);
    for (const QQuickItem* i = item->parentItem(); i; i = i->parentItem())
        if (i->clip()) seen &= SceneRect(i);
    return seen;
}

// The one of `bars` that shows, at rest, how much of `view`'s content is in sight: a vertical
// bar beside the right edge of the part of it in sight, its handle drawn inside `box` and as long
// as the share in sight; none when no bar does.
QQuickItem* ShowsItsBar(QQuickItem* view, const std::vector<QQuickItem*>& bars, const QRectF& box) {
    const double content = view->property("contentHeight").toDouble();
    const QRectF seen = InSight(view);
    const auto found = std::find_if(bars.begin(), bars.end(), [&](QQuickItem* bar) {
        const QRectF r = SceneRect(bar);
        QQuickItem* handle = bar->property("contentItem").value<QQuickItem*>();
        return bar->property("orientation").toInt() == Qt::Vertical && handle && Shown(handle) && handle->opacity() >= 0.5 &&
               handle->height() > 0 && box.contains(SceneRect(handle)) && r.top() < seen.bottom() && r.bottom() > seen.top() &&
               std::abs(r.center().x() - seen.right()) < 40 && std::abs(bar->property("size").toDouble() - view->height() / content) < 0.02;
    });
    return found == bars.end() ? nullptr : *found;
}

// The controls of `view` that end in sight and that `bar` lies over (one cut at the view's edge
// goes on out of sight, to be scrolled to).
std::vector<std::string> UnderTheBar(QQuickItem* view, QQuickItem* bar) {
    std::vector<std::string> covered;
    const QRectF track = SceneRect(bar);
    const double edge = InSight(view).right();
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        if (item->inherits("QQuickControl") && item != bar) {
            const QRectF both = SceneRect(item).right() <= edge + 0.5 ? InSight(item) & track : QRectF();
            if (both.width() > 0.5 && both.height() > 0.5)
                covered.push_back((item->objectName().isEmpty() ? std::string(item->metaObject()->className()) : item->objectName().toStdString()) +
                                  " to x " + std::to_string(int(SceneRect(item).right())) + ", the bar from " + std::to_string(int(track.left())));
            return;
        }
        for (QQuickItem* child : item->childItems()) visit(child);
    };
    visit(view);
    return covered;
}

std::string TallWithoutABar(QQuickItem* view) {
    return (view->objectName().isEmpty() ? std::string(view->metaObject()->className()) : view->objectName().toStdString()) + ": " +
           std::to_string(int(view->property("contentHeight").toDouble())) + " tall in " + std::to_string(int(view->height())) +
           ", and no scroll bar shows it";
}

// What is wrong with a card's scrolling: a list or body taller than its view without a scroll bar
// in sight beside it, or a card that runs past the room above the window's bars.
std::vector<std::string> Unsigned(QQuickItem* card, double roomBottom, int* overflowing) {
    std::vector<std::string> faults;
    const QRectF box = SceneRect(card);
    if (box.bottom() > roomBottom + 0.5)
        faults.push_back("the card ends at " + std::to_string(box.bottom()) + ", below its room's " + std::to_string(roomBottom));
    std::vector<QQuickItem*> views, bars;
    Collect(card, "QQuickFlickable", views);
    Collect(card, "QQuickScrollBar", bars);
    for (QQuickItem* view : views) {
        if (view->property("contentHeight").toDouble() <= view->height() + 0.5) continue;
        ++*overflowing;
        if (!ShowsItsBar(view, bars, box)) faults.push_back(TallWithoutABar(view));
    }
    return faults;
}

TEST_F(OverlayRoomTest, EveryOverlayTallerThanItsRoomShowsAScrollBar) {
    test::FakeService svc(&test::ServeAccount);
    qputenv("QUILLMARCH_BASE_URL", svc.BaseUrl().toUtf8());
    test::TempDir frames;
    test::WriteLightFrames(frames / "night", 6, 64, 48);
    // Sessions enough to fill the picker's list.
    for (int i = 0; i < 24; ++i) test::WriteLightFrames(frames / "many" / ("session_" + std::to_string(100 + i)), 1, 32, 24);
    // Camera frames of a site the account does not know: a row that asks for a new location.
    test::WriteUploadLights(frames / "night" / "upload", false);
    Session s(*home_ / "room.db");
    qunsetenv("QUILLMARCH_BASE_URL");
    MainViewModel& vm = s.Vm();
    vm.SetScanSubfolders(true);
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames / "night"));
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    ASSERT_NO_FATAL_FAILURE(test::SignIn(vm));
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.Batch()->Rows().empty(); }, 20000));
    // The built-in profile with the longest description; a move from two folders; a message longer
    // than any window holds.
    vm.ResetThresholdsCommand()->execute();
    const auto overlays = test::EveryOverlay(vm, {vm.RowsModel()->At(0), vm.RowsModel()->At(vm.RowsModel()->count() - 1)}, frames / "many",
                                             QStringLiteral("Every frame's header and measurements are forgotten. ").repeated(30));
    const struct {
        const char* name;
        int width, height;
        double scale;
        int least;  // lists and bodies at least that run past their room here: the check is not idle
    } sizes[] = {
        {"1350 x 840 at 150 %", 1350, 840, 1.5, 2},
        {"900 x 560", 900, 560, 1, 2},
        {"1920 x 1200 at 150 %", 1920, 1200, 1.5, 1},
    };
    for (const auto& size : sizes) {
        ASSERT_NO_FATAL_FAILURE(Resize(s, size.width, size.height, size.scale));
        int overflowing = 0;
        for (const auto& overlay : overlays) {
            SCOPED_TRACE(std::string(overlay.Name) + " in " + size.name);
            overlay.Show(true);
            QQuickItem* frame = s.Item(overlay.Overlay);
            QQuickItem* card = s.Item(overlay.Card);
            ASSERT_TRUE(test::WaitUntil([&] { return Shown(card) && !vm.FolderPicker()->IsListing(); }));
            Settle(s.W());
            const double roomBottom = frame->mapToScene(QPointF(0, frame->property("roomHeight").toDouble())).y();
            const auto faults = Unsigned(card, roomBottom, &overflowing);
            EXPECT_TRUE(faults.empty()) << Join(faults);
            overlay.Show(false);
            ASSERT_TRUE(test::WaitUntil([&] { return !frame->isVisible(); }));
        }
        EXPECT_GE(overflowing, size.least) << size.name << ": the room is short for some of them";
    }
    vm.SetUiScale(1);
}

// The views say so too when their content runs past their room: in the 900 x 560 minimum, and at
// 150 % in the smallest window of that scale, the contact sheet, the night report, the summary,
// the sessions rail, the inspector, the upload rows and the folder dialog's list each show a
// scroll bar at rest, not only while they move, and the bar lies over none of their controls
// (the upload rows' wherever they are scrolled sideways).
TEST_F(OverlayRoomTest, EveryViewTallerThanItsRoomShowsAScrollBar) {
    test::FakeService svc(&test::ServeAccount);
    qputenv("QUILLMARCH_BASE_URL", svc.BaseUrl().toUtf8());
    test::TempDir frames;
    // A target per folder: sessions enough for the rail and the summary, tiles enough for the
    // sheet, folders enough for the dialog's list.
    for (int i = 0; i < 20; ++i) {
        const std::string target = "NGC " + std::to_string(1000 + i);
        std::filesystem::create_directories(frames / "targets" / target);
        test::WriteFrame(frames / "targets" / target / "light.fits", {.Object = target, .Width = 64, .Height = 48, .Seed = std::uint32_t(i + 1)});
    }
    test::WriteNight(frames / "m42");
    // Camera frames of sites the account does not know, a site each: upload rows.
    std::filesystem::create_directories(frames / "camera");
    for (int i = 0; i < 8; ++i) {
        test::UploadLight light;
        light.Site = "Site " + std::to_string(i);
        light.Lat = std::to_string(10 + i);
        test::WriteUploadLight(frames / "camera" / ("site_" + std::to_string(i) + ".fits"), i, light);
    }
    Session s(*home_ / "views-room.db");
    qunsetenv("QUILLMARCH_BASE_URL");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    vm.SetScanSubfolders(true);
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path()));
    ASSERT_NO_FATAL_FAILURE(test::SignIn(vm));
    ASSERT_TRUE(test::WaitUntil([&] { return vm.Batch()->Rows().size() >= 8; }, 20000));
    FrameRow* night = nullptr;
    for (int i = 0; i < vm.RowsModel()->count() && !night; ++i)
        if (vm.RowsModel()->get(i)->FullPath().contains("/m42/")) night = vm.RowsModel()->get(i);
    ASSERT_NE(night, nullptr);
    vm.SetSelectedRowObject(night);
    test::ParkPointer(w);

    QObject* dialog = s.Item("Toolbar")->findChild<QObject*>("FolderDialog");
    ASSERT_NE(dialog, nullptr);
    const auto inDialog = [&](const char* name) {
        QObject* chooser = dialog->findChild<QObject*>("FolderChooser");
        return MainWindow::FindItem(qvariant_cast<QQuickItem*>(chooser->property("contentItem")), QString::fromLatin1(name));
    };
    const struct {
        const char* name;
        std::function<void()> show;
        std::function<QQuickItem*()> view;
        const char* sideways;  // what scrolls the view sideways, also looked at scrolled to its end
    } cases[] = {
        {"sessions rail", [&] { vm.SetViewMode(0); }, [&] { return s.Item("RailList"); }, nullptr},
        {"inspector", [&] { vm.SetViewMode(0); }, [&] { return s.Item("InspectorScroller"); }, nullptr},
        {"contact sheet", [&] { vm.SetViewMode(1); }, [&] { return s.Item("ContactSheetLines"); }, nullptr},
        {"night report", [&] { vm.SetViewMode(3); }, [&] { return s.Item("ReportScroller"); }, nullptr},
        {"summary", [&] { vm.SetViewMode(4); }, [&] { return s.Item("SummaryScroll"); }, nullptr},
        {"upload rows", [&] { vm.ShowBatch(); }, [&] { return s.Item("BatchGridRows"); }, "BatchGridScroller"},
        {"folder dialog", [&] {
             vm.ShowReview();
             QMetaObject::invokeMethod(dialog, "open", Q_ARG(QVariant, QUrl::fromLocalFile(QString::fromStdString((frames / "targets").string()))));
         }, [&] { return inDialog("FolderChooserList"); }, nullptr},
    };
    for (const auto& [width, height, scale] : {std::tuple{900, 560, 1.0}, std::tuple{1350, 840, 1.5}})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (scale != 1 ? " at 150 %" : ""));
        ASSERT_NO_FATAL_FAILURE(Resize(s, width, height, scale));
        c.show();
        QQuickItem* view = nullptr;
        ASSERT_TRUE(test::WaitUntil([&] {
            view = c.view();
            return view && Shown(view) && view->property("contentHeight").toDouble() > view->height() + 0.5;
        }, 10000)) << "the content runs past the view";
        Settle(w);
        std::vector<QQuickItem*> bars;
        Collect(w->contentItem(), "QQuickScrollBar", bars);
        QQuickItem* bar = ShowsItsBar(view, bars, QRectF(0, 0, w->width(), w->height()));
        EXPECT_TRUE(bar) << TallWithoutABar(view);
        if (!bar) continue;
        EXPECT_TRUE(UnderTheBar(view, bar).empty()) << Join(UnderTheBar(view, bar));
        if (c.sideways) {
            // Wherever it is scrolled sideways to, a few units at a time.
            QQuickItem* across = s.Item(c.sideways);
            const double end = across->property("contentWidth").toDouble() - across->width();
            ASSERT_GT(end, 0) << "it scrolls sideways here";
            for (double x = 0; x < end + 4; x += 4) {
                across->setProperty("contentX", std::min(x, end));
                Settle(w);
                const auto covered = UnderTheBar(view, bar);
                EXPECT_TRUE(covered.empty()) << "scrolled sideways to " << std::min(x, end) << ":" << Join(covered);
                if (!covered.empty()) break;
            }
            across->setProperty("contentX", 0);
        }
        QMetaObject::invokeMethod(dialog, "reject");
        ASSERT_TRUE(test::WaitUntil([&] { return !dialog->property("showing").toBool(); }));
    }
    vm.SetUiScale(1);
}

// "Reject wider stars, in", the two units and "· 0 = off" on one line at every size the window
// opens at: under the slider where the line fits there, else starting further left, never cut
// and never wrapped.
TEST_F(OverlayRoomTest, TheFwhmUnitLineIsOneLineEndingInItsNote) {
    Session s(*home_ / "unit.db");
    s.Vm().SetIsScreeningVisible(true);
    const struct {
        int width, height;
        double scale;
    } sizes[] = {{1920, 1080, 1}, {1280, 800, 1}, {900, 560, 1}, {1350, 840, 1.5}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " at " + std::to_string(size.scale));
        ASSERT_NO_FATAL_FAILURE(Resize(s, size.width, size.height, size.scale));
        QQuickItem* line = s.Item("FwhmUnitLine");
        const QRectF column = SceneRect(s.Item("MaxFwhm"));
        const QRectF slider = SceneRect(s.Item("MaxFwhmSlider"));
        const QRectF arcsec = SceneRect(s.Item("FwhmArcsecRadio"));
        const QRectF pixels = SceneRect(s.Item("FwhmPixelsRadio"));
        const QRectF note = SceneRect(s.Item("FwhmOffNote"));
        const QRectF whole = SceneRect(line);
        for (const QRectF& part : {arcsec, pixels, note}) EXPECT_NEAR(part.center().y(), whole.top() + 10 * size.scale, 1) << "on the first line";
        EXPECT_LT(arcsec.right(), pixels.left());
        EXPECT_LT(pixels.right(), note.left()) << "the note ends the line";
        EXPECT_LE(note.right(), column.right() + 0.5) << "inside the column";
        EXPECT_GE(whole.left(), column.left() - 0.5);
        const double lineWidth = note.right() - whole.left();
        if (column.right() - slider.left() >= lineWidth) {
            EXPECT_NEAR(whole.left(), slider.left(), 0.5) << "under the slider, where it fits";
        }
    }
    s.Vm().SetUiScale(1);
}

// The header cell of the upload grid's `column`.
QQuickItem* UploadHeaderCell(QQuickItem* item, int column) {
    if (item->objectName() == QLatin1String("BatchGridHeaderCell") && item->property("index").toInt() == column) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = UploadHeaderCell(child, column)) return found;
    return nullptr;
}

// Scrolled sideways so that a column lies partly out of sight, its title keeps to the part in
// sight: whole where it fits there ("FWHM ▲", not "WHM ▲"), else ending in an ellipsis; in the
// frames list, the table and the upload grid.
TEST_F(OverlayRoomTest, AColumnTitleKeepsToThePartOfItsColumnInSight) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 30, 160, 120);
    Session s(*home_ / "titles.db");
    MainViewModel& vm = s.Vm();
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 30));
    vm.SetSortIndex(4);  // FWHM: the title carries the sort arrow
    enum Cut { LeftWithRoom, RightWithRoom, LeftMostly };
    constexpr int kUpload = -1;
    const struct {
        const char* name;
        int mode;            // the review view, or the upload surface
        const char* header;  // scrolled sideways with the columns
        const char* view;
        int column;  // FWHM (Location in the upload grid) among the header's own columns
        const char* title;
        Cut cut;
    } cases[] = {
        {"table, cut on the left", 2, "ResultsGridHeader", "ResultsTable", 4, "FWHM", LeftWithRoom},
        {"table, cut on the right", 2, "ResultsGridHeader", "ResultsTable", 4, "FWHM", RightWithRoom},
        {"table, mostly out of sight", 2, "ResultsGridHeader", "ResultsTable", 4, "FWHM", LeftMostly},
        {"frames list, cut on the left", 0, "FramesGridHeader", "FramesTable", 3, "FWHM", LeftWithRoom},
        {"upload grid, cut on the left", kUpload, "BatchGridScroller", "BatchGridScroller", 6, "Location", LeftWithRoom},
        {"upload grid, cut on the right", kUpload, "BatchGridScroller", "BatchGridScroller", 6, "Location", RightWithRoom},
        {"upload grid, mostly out of sight", kUpload, "BatchGridScroller", "BatchGridScroller", 6, "Location", LeftMostly},
    };
    ASSERT_NO_FATAL_FAILURE(Resize(s, 900, 560, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode == kUpload) {
            vm.ShowBatch();
        } else {
            vm.ShowReview();
            vm.SetViewMode(c.mode);
        }
        QQuickItem* header = s.Item(c.header);
        QQuickItem* view = s.Item(c.view);
        const auto cellOf = [&] { return c.mode == kUpload ? UploadHeaderCell(header, c.column) : test::HeaderCell(header, c.column); };
        ASSERT_TRUE(test::WaitUntil([&] { return view->isVisible() && view->property("contentWidth").toDouble() > view->width(); }))
            << "the columns overflow";
        // The header makes the cells of the columns in sight only: scroll along until it has it.
        QQuickItem* cell = nullptr;
        for (double at = 0; !cell && at <= view->property("contentWidth").toDouble(); at += 40) {
            view->setProperty("contentX", at);
            Settle(s.W());
            cell = cellOf();
        }
        ASSERT_NE(cell, nullptr);
        QQuickItem* title = MainWindow::FindItem(cell, QStringLiteral("HeaderText"));
        ASSERT_NE(title, nullptr);
        // Half the room the title leaves in its column, or all but 24 units of the column.
        const double slack = cell->width() - 12 - title->implicitWidth();
        ASSERT_GT(slack, 1) << "the title fits its column whole";
        const double hidden = c.cut == LeftMostly ? cell->width() - 24 : slack / 2;
        // A long jump sideways places the columns by estimate, then where they are: aim again.
        for (int aim = 0; aim < 6; ++aim) {
            cell = cellOf();
            const double want = c.cut == RightWithRoom ? cell->x() + cell->width() - hidden - view->width() : cell->x() + hidden;
            if (std::abs(header->property("contentX").toDouble() - want) < 0.5) break;
            view->setProperty("contentX", want);
            Settle(s.W());
        }
        cell = cellOf();
        title = MainWindow::FindItem(cell, QStringLiteral("HeaderText"));
        const double shownX = header->property("contentX").toDouble();
        const double off = c.cut == RightWithRoom ? cell->x() + cell->width() - shownX - header->width() : shownX - cell->x();
        ASSERT_NEAR(off, hidden, 0.5) << "the column lies as far out of sight as meant";
        const QRectF shown = SceneRect(header), box = SceneRect(title);
        EXPECT_GE(box.left(), shown.left() - 0.5) << "cut at the view's left edge";
        EXPECT_LE(box.right(), shown.right() + 0.5) << "cut at the view's right edge";
        EXPECT_TRUE(title->property("text").toString().startsWith(QString::fromLatin1(c.title)));
        EXPECT_EQ(title->property("truncated").toBool(), c.cut == LeftMostly);
        view->setProperty("contentX", 0);
    }
    vm.ShowReview();
    vm.SetViewMode(0);
}

// The text of the tool tip shown now; empty when none is.
QString ShownTip(QQuickWindow* w) {
    const QQuickItem* tip = test::ShownToolTip(w);
    return tip ? tip->parent()->property("text").toString() : QString();
}

// A row's or a rail line's tip shows once the pointer has rested on it for the platform's delay,
// also when the pointer comes from a row whose tip is up: passing over the rows pops nothing up.
TEST_F(OverlayRoomTest, RowAndRailTipsWaitThePlatformsDelayOnEveryRow) {
    test::TempDir frames;
    for (const char* target : {"M31", "M42"}) {
        std::filesystem::create_directories(frames / target);
        for (int i = 0; i < 2; ++i)
            test::WriteFrame(frames / target / (std::string(target) + "_" + std::to_string(i) + ".fits"),
                             {.Object = target, .Seed = std::uint32_t(i + 5)});
    }
    Session s(*home_ / "tips.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    vm.SetScanSubfolders(true);
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 4));
    ASSERT_NO_FATAL_FAILURE(Resize(s, 1280, 800, 1));
    const int delay = QGuiApplication::styleHints()->mousePressAndHoldInterval();
    ASSERT_GT(delay, 100);

    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    QVariant at;
    ASSERT_TRUE(QMetaObject::invokeMethod(s.Item("FramesGrid"), "selectedRowRect", Q_RETURN_ARG(QVariant, at)));
    const QRectF row = at.toRectF();
    std::vector<QQuickItem*> labels;
    std::function<void(QQuickItem*)> findLabels = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("RailLabel") && item->isVisible()) labels.push_back(item);
        for (QQuickItem* child : item->childItems()) findLabels(child);
    };
    findLabels(s.Item("SessionsRail"));
    ASSERT_GE(labels.size(), 2u);
    std::sort(labels.begin(), labels.end(), [](QQuickItem* a, QQuickItem* b) { return SceneRect(a).top() < SceneRect(b).top(); });
    const auto middle = [](QQuickItem* item) { return SceneRect(item).center().toPoint(); };

    const struct {
        const char* name;
        QPoint first, second;
        QString firstTip, secondTip;
    } cases[] = {
        {"frame names", (row.topLeft() + QPointF(60, row.height() / 2)).toPoint(), (row.topLeft() + QPointF(60, row.height() * 1.5)).toPoint(),
         vm.RowsModel()->get(0)->property("nameTip").toString(), vm.RowsModel()->get(1)->property("nameTip").toString()},
        {"rail lines", middle(labels[0]), middle(labels[1]), labels[0]->property("text").toString(), labels[1]->property("text").toString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.firstTip.isEmpty());
        ASSERT_NE(c.firstTip, c.secondTip);
        test::ParkPointer(w);
        ASSERT_TRUE(test::WaitUntil([&] { return ShownTip(w).isEmpty(); }));
        QElapsedTimer clock;
        QTest::mouseMove(w, c.first);
        clock.start();
        ASSERT_TRUE(test::WaitUntil([&] { return ShownTip(w) == c.firstTip; }, delay + 5000));
        EXPECT_GE(clock.elapsed(), delay - 50) << "the first tip waits";
        // On to the next row while the first tip is up.
        QTest::mouseMove(w, c.second);
        clock.restart();
        QCoreApplication::processEvents();
        EXPECT_NE(ShownTip(w).toStdString(), c.secondTip.toStdString()) << "the next row's tip pops up at once";
        ASSERT_TRUE(test::WaitUntil([&] { return ShownTip(w) == c.secondTip; }, delay + 5000));
        EXPECT_GE(clock.elapsed(), delay - 50) << "the next row's tip waits as long";
    }
    test::ParkPointer(w);
}

}  // namespace
}  // namespace qm
