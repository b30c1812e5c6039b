// Where the keyboard is, as a user sees it: a Tab walk through each view and each overlay over a
// real main view model (our folder dialog too), offscreen, grabbing the window after every press.
// Every stop changes the picture inside the control the focus reached, and nowhere but there and
// in the one it left; a control focused by a click shows no ring. Any QML warning fails.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRegion>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QUrl>
#include <QtQuickTest/quicktest.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "Views/MainWindow.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowSteps.h"
#include "tests/Views/WindowTest.h"
#include "tests/report/NightFrames.h"
#include "tests/support/ScanTestSupport.h"
#include "tests/sync/FakeService.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Join;
using test::ParkPointer;
using test::Resize;
using test::SceneRect;
using test::Session;
using test::Settle;

// Frames in two folders, and a night with a site and a rig: a rail, a report and a summary.
void WriteFolders(const std::filesystem::path& root) {
    for (const char* folder : {"east", "west"}) {
        std::filesystem::create_directories(root / folder);
        for (int i = 0; i < 3; ++i)
            test::WriteFrame(root / folder / ("M31_" + std::string(folder) + "_" + std::to_string(i) + ".fits"),
                             {.Object = "M31", .Seed = std::uint32_t(i + 3)});
    }
    test::WriteNight(root / "m42");
}

class FocusRingTest : public test::WindowTest {
protected:
    static void SetUpTestSuite() {
        WindowTest::SetUpTestSuite();
        // A steady caret: a blinking one would change the picture between two grabs by itself.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    }
    // A window over scanned frames: two folders, a night with a site and a rig, camera frames of a
    // site the account does not know and, with `home`, of the one it knows; signed in to an account
    // on a fake service.
    static void OpenScanned(std::unique_ptr<Session>& s, test::FakeService& service, const test::TempDir& frames,
                            const std::filesystem::path& cache, bool home) {
        qputenv("QUILLMARCH_BASE_URL", service.BaseUrl().toUtf8());
        WriteFolders(frames.Path());
        test::WriteUploadLights(frames / "upload", home);
        s = std::make_unique<Session>(cache);
        qunsetenv("QUILLMARCH_BASE_URL");
        s->W()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(s->W()));
        s->Vm().SetScanSubfolders(true);
        ASSERT_NO_FATAL_FAILURE(Scan(s->Vm(), frames.Path()));
        ASSERT_NO_FATAL_FAILURE(test::SignIn(s->Vm()));
    }
};

std::string Describe(const QQuickItem* item) {
    if (!item) return "nothing";
    QString s = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
    const QString text = item->property("text").toString();
    if (!text.isEmpty()) s += " \"" + text.left(40) + "\"";
    return s.toStdString();
}

// The control that shows the focus of `item`: the item itself, or the control whose editing
// part it is (a spin box's text).
QQuickItem* Holder(QQuickItem* item) {
    for (QQuickItem* p = item->parentItem(); p && p->inherits("QQuickControl"); p = p->parentItem())
        if (p->property("contentItem").value<QQuickItem*>() == item) item = p;
    return item;
}
// An item's box in the window's pixels, a pixel wider all round for the smoothing of its edge.
QRect PixelRect(QQuickWindow* w, QQuickItem* item) {
    const QRectF scene = SceneRect(item);
    const qreal dpr = w->effectiveDevicePixelRatio();
    return QRectF(scene.topLeft() * dpr, scene.size() * dpr).toAlignedRect().adjusted(-1, -1, 1, 1);
}

// Where every list and pane of the window is scrolled to.
std::map<const QQuickItem*, QPointF> ScrollOffsets(QQuickItem* root) {
    std::map<const QQuickItem*, QPointF> out;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (item->inherits("QQuickFlickable"))
            out[item] = {item->property("contentX").toDouble(), item->property("contentY").toDouble()};
        for (QQuickItem* child : item->childItems()) visit(child);
    };
    visit(root);
    return out;
}

struct Change {
    int Inside = 0;   // pixels changed inside `here`
    int Outside = 0;  // pixels changed outside `here` and `also`
};
Change Compare(const QImage& a, const QImage& b, const QRect& here, const QRegion& also) {
    Change c;
    const int width = std::min(a.width(), b.width()), height = std::min(a.height(), b.height());
    for (int y = 0; y < height; ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (lineA[x] == lineB[x]) continue;
            if (here.contains(x, y)) ++c.Inside;
            else if (!also.contains(QPoint(x, y))) ++c.Outside;
        }
    }
    return c;
}

// Where the tool tip shown now lies in the window's pixels (a control shows its tip on keyboard
// focus too), or nothing.
QRect TipRect(QQuickWindow* w) {
    QQuickItem* tip = test::ShownToolTip(w);
    return tip ? PixelRect(w, tip) : QRect();
}

// Saved for a look when QM_SHOTS names a folder.
void Shot(const QImage& shot, const std::string& name) {
    if (qEnvironmentVariableIsSet("QM_SHOTS"))
        shot.save(qEnvironmentVariable("QM_SHOTS") + "/focus-" + QString::fromStdString(name).replace(' ', '-') + ".png");
}

QImage Grab(QQuickWindow* w) {
    Settle(w);
    return w->grabWindow().convertToFormat(QImage::Format_RGB32);
}

// Waits until the picture holds still: a few grabs in a row, each after the event loop has run a
// while, come out the same. Previews, thumbnails and star profiles arrive from worker threads.
QImage Quiet(QQuickWindow* w) {
    QImage last = Grab(w);
    QElapsedTimer clock;
    clock.start();
    for (int same = 0; same < 4 && clock.elapsed() < 20000;) {
        QElapsedTimer pass;
        pass.start();
        while (pass.elapsed() < 25) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QImage next = Grab(w);
        same = next == last ? same + 1 : 0;
        last = std::move(next);
    }
    return last;
}

// Presses Tab until the focus comes back to a control it has been on, grabbing the window after
// every press. A stop must change the picture inside its control and nowhere but there and in
// the control the focus left. When the press scrolled a list or pane to bring the control into
// sight, the picture moved anyway: the control is then compared with and without the focus.
std::vector<std::string> TabWalk(QQuickWindow* w, const std::string& where, int* stops = nullptr,
                                 std::vector<QQuickItem*>* visited = nullptr) {
    std::vector<std::string> faults;
    std::vector<QQuickItem*> seen;
    QImage before = Quiet(w);
    QRect tipBefore = TipRect(w);
    QQuickItem* previous = w->activeFocusItem();
    for (int press = 1; press <= 150; ++press) {
        const auto offsets = ScrollOffsets(w->contentItem());
        QTest::keyClick(w, Qt::Key_Tab);
        QImage after = Grab(w);
        QRect tipAfter = TipRect(w);
        QQuickItem* focused = w->activeFocusItem();
        const std::string at = where + ", press " + std::to_string(press) + " on " + Describe(focused);
        if (!focused) {
            faults.push_back(at + ": nothing holds the focus");
            return faults;
        }
        if (std::find(seen.begin(), seen.end(), focused) != seen.end()) {
            if (stops) *stops = int(seen.size());
            if (visited) *visited = seen;
            return faults;
        }
        seen.push_back(focused);
        QQuickItem* holder = Holder(focused);
        const QRect here = PixelRect(w, holder);
        // A view or overlay that holds the focus itself draws no ring: its box is not the stop's.
        // The tips of the two controls come and go with the focus.
        const QRegion left = QRegion(previous && previous->activeFocusOnTab() ? PixelRect(w, Holder(previous)) : QRect()) + tipBefore + tipAfter;
        if (ScrollOffsets(w->contentItem()) != offsets) {
            // Rows scrolled into sight load their pictures.
            after = Quiet(w);
            tipAfter = TipRect(w);
            focused->setFocus(false);
            const QImage without = Grab(w);
            const Change c = Compare(after, without, here, QRegion(tipAfter) + TipRect(w));
            if (c.Inside == 0) faults.push_back(at + " (scrolled into sight): the focus changes nothing there");
            if (c.Outside > 0) faults.push_back(at + " (scrolled into sight): the focus changes " + std::to_string(c.Outside) + " pixels elsewhere");
            focused->forceActiveFocus(Qt::TabFocusReason);
            before = Grab(w);
            tipBefore = TipRect(w);
        } else {
            const Change c = Compare(before, after, here, left);
            if (c.Inside == 0) faults.push_back(at + ": the stop changes nothing there");
            if (c.Outside > 0) {
                faults.push_back(at + ": the press changes " + std::to_string(c.Outside) + " pixels outside the stop and the control it left");
                Shot(before, where + "-" + std::to_string(press) + "-before");
                Shot(after, where + "-" + std::to_string(press) + "-after");
            }
            before = after;
            tipBefore = tipAfter;
        }
        previous = focused;
    }
    faults.push_back(where + ": Tab never came back round");
    return faults;
}

TEST_F(FocusRingTest, EveryTabStopOfEachViewShowsInsideItsControl) {
    test::FakeService svc(&test::ServeAccount);
    test::TempDir frames;
    std::unique_ptr<Session> window;
    ASSERT_NO_FATAL_FAILURE(OpenScanned(window, svc, frames, *home_ / "views.db", true));
    Session& s = *window;
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_GT(vm.RowsModel()->count(), 6);
    ASSERT_NO_FATAL_FAILURE(Resize(s, 1280, 800, 1));
    ParkPointer(w);
    FrameRow* m42 = nullptr;
    for (int i = 0; i < vm.RowsModel()->count() && !m42; ++i)
        if (vm.RowsModel()->get(i)->FullPath().contains("/m42/"))
            m42 = vm.RowsModel()->get(i);

    const struct {
        const char* name;
        std::function<void()> show;
        std::function<bool()> ready;
    } views[] = {
        {"single frame", [&] { vm.SetViewMode(0); }, [&] { return vm.HasSelection(); }},
        {"contact sheet", [&] { vm.SetViewMode(1); }, [] { return true; }},
        {"table", [&] { vm.SetViewMode(2); }, [] { return true; }},
        {"night report", [&] { if (m42) vm.SetSelectedRowObject(m42); vm.SetViewMode(3); }, [&] { return vm.NightReport() != nullptr; }},
        {"summary", [&] { vm.SetViewMode(4); }, [&] { return vm.Storage() != nullptr; }},
        {"upload surface", [&] { vm.ShowBatch(); }, [&] { return s.Item("UploadSurface")->isVisible() && vm.Batch()->Rows().size() == 2; }},
    };
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        view.show();
        ASSERT_TRUE(test::WaitUntil(view.ready, 20000));
        s.Item("MainView")->forceActiveFocus();
        int stops = 0;
        const auto faults = TabWalk(w, view.name, &stops);
        EXPECT_TRUE(faults.empty()) << Join(faults);
        EXPECT_GE(stops, 20) << "a walk through the whole window";
    }
    vm.ShowReview();
    vm.SetViewMode(0);
}

// A stop that Tab reaches while it lies scrolled out of sight is brought into sight, whatever kind
// of item it is: the night ribbon (a chart, not a control) above a report scrolled to its end,
// and a button below the inspector scrolled to its top, in the 900 x 560 minimum.
TEST_F(FocusRingTest, TabBringsAStopOutOfSightIntoSight) {
    test::TempDir frames;
    test::WriteNight(frames / "m42");
    Session s(*home_ / "sight.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames / "m42", 12));
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    ASSERT_NO_FATAL_FAILURE(Resize(s, 900, 560, 1));
    ParkPointer(w);
    const struct {
        const char* name;
        int mode;
        const char* scroller;
        const char* stop;
        bool toEnd;  // the scroller starts at its end, else at its top
    } cases[] = {
        {"night ribbon", 3, "ReportScroller", "ReportRibbon", true},
        {"inspector button", 0, "InspectorScroller", "MoveGoodButton", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm.SetViewMode(c.mode);
        QQuickItem* scroller = s.Item(c.scroller);
        QQuickItem* stop = s.Item(c.stop);
        ASSERT_TRUE(test::WaitUntil([&] { return scroller->isVisible() && scroller->property("contentHeight").toDouble() > scroller->height() + 40; }));
        scroller->setProperty("contentY", c.toEnd ? scroller->property("contentHeight").toDouble() - scroller->height() : 0.0);
        Settle(w);
        const QRectF seen = SceneRect(scroller);
        ASSERT_FALSE(seen.contains(SceneRect(stop))) << "out of sight at first";
        s.Item("MainView")->forceActiveFocus();
        for (int press = 0; press < 60 && !stop->hasActiveFocus(); ++press) QTest::keyClick(w, Qt::Key_Tab);
        ASSERT_TRUE(stop->hasActiveFocus()) << "Tab reaches it";
        Settle(w);
        const QRectF at = SceneRect(stop);
        EXPECT_TRUE(seen.contains(at)) << "at " << at.y() << " to " << at.bottom() << ", the view shows " << seen.y() << " to " << seen.bottom();
    }
    vm.SetViewMode(0);
}

// The window's pixels inside an item's box.
QImage Pixels(QQuickWindow* w, QQuickItem* item) { return Grab(w).copy(PixelRect(w, item)); }

// Every kind of control takes the focus from a press and shows no ring for it, and shows the
// ring in its own box when Tab brings the focus: filled, danger, link, tool and icon buttons,
// toggles on and off, boxes ticked and not, and radio buttons. The press is let go away from the
// control, so nothing runs.
TEST_F(FocusRingTest, APressFocusesWithoutARingAndTabShowsItOnEveryKindOfControl) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 6, 160, 120);
    Session s(*home_ / "press.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 6));
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    ASSERT_NO_FATAL_FAILURE(Resize(s, 1280, 800, 1));

    const struct {
        const char* name;
        const char* control;
        std::function<void()> open;
        std::function<void()> close;
    } cases[] = {
        {"accent button", "SaveProfileSaveButton", [&] { vm.SaveProfile(); }, [&] { vm.CancelSaveProfile(); }},
        {"danger button", "ConfirmActionButton",
         [&] { vm.RequestConfirm(QStringLiteral("Forget every stored scan?"), QStringLiteral("Frames are read again."), [] {}, QStringLiteral("Forget"), true); },
         [&] { vm.CancelConfirm(); }},
        {"link button", "RailAllButton", [] {}, [] {}},
        {"icon tool button", "BrowseButton", [] {}, [] {}},
        {"toggle on", "MetricsToggle", [] {}, [] {}},
        {"toggle off", "WhiskersToggle", [&] { vm.SetShowWhiskers(false); }, [] {}},
        {"ticked box", "RejectCloudsBox", [&] { vm.SetIsScreeningVisible(true); }, [&] { vm.SetIsScreeningVisible(false); }},
        {"unticked box", "ShowOnStartupBox", [&] { vm.SetShowWelcomeOnStartup(false); vm.SetWelcomeVisible(true); }, [&] { vm.SetWelcomeVisible(false); }},
        {"chosen radio button", "FwhmArcsecRadio", [&] { vm.SetMaxFwhmInArcsec(true); vm.SetIsScreeningVisible(true); }, [&] { vm.SetIsScreeningVisible(false); }},
        {"radio button", "FwhmPixelsRadio", [&] { vm.SetMaxFwhmInArcsec(true); vm.SetIsScreeningVisible(true); }, [&] { vm.SetIsScreeningVisible(false); }},
        {"drop-down", "SortBox", [] {}, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        QQuickItem* control = s.Item(c.control);
        ASSERT_TRUE(test::WaitUntil([&] { return control->isVisible() && control->isEnabled() && control->width() > 0; }));
        Settle(w);
        const QPoint centre = test::Centre(control, control->width() / 2, control->height() / 2);
        const QPoint away = test::Centre(control, control->width() / 2, control->height() + 60);
        QTest::mousePress(w, Qt::LeftButton, {}, centre);
        QTest::mouseMove(w, away);
        QTest::mouseRelease(w, Qt::LeftButton, {}, away);
        ParkPointer(w);
        ASSERT_TRUE(test::WaitUntil([&] { return control->hasActiveFocus(); })) << "the press gives it the focus";
        const QImage pressed = Pixels(w, control);
        control->setFocus(false);
        const QImage none = Pixels(w, control);
        EXPECT_TRUE(pressed == none) << "a ring after a press";
        control->forceActiveFocus(Qt::TabFocusReason);
        const QImage tabbed = Pixels(w, control);
        EXPECT_FALSE(tabbed == none) << "no ring after Tab";
        Shot(tabbed, std::string("ring-") + c.name);
        c.close();
    }
}

TEST_F(FocusRingTest, EveryTabStopOfEachOverlayShowsInsideItsControl) {
    test::FakeService svc(&test::ServeAccount);
    test::TempDir frames;
    std::unique_ptr<Session> window;
    ASSERT_NO_FATAL_FAILURE(OpenScanned(window, svc, frames, *home_ / "overlays.db", false));
    Session& s = *window;
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    vm.SetSelectedRowObject(vm.RowsModel()->get(0));
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.Batch()->Rows().empty(); }, 20000));
    const auto overlays = test::EveryOverlay(vm, {vm.RowsModel()->At(0)}, frames.Path(), QStringLiteral("Frames are read again."));
    // The default window, and the smallest one at 150 %.
    for (const auto& [width, height, scale] : {std::tuple{1280, 800, 1.0}, std::tuple{1350, 840, 1.5}}) {
        ASSERT_NO_FATAL_FAILURE(Resize(s, width, height, scale));
        ParkPointer(w);
        for (const auto& overlay : overlays) {
            const std::string where = std::string(overlay.Name) + (scale != 1 ? " at 150 %" : "");
            SCOPED_TRACE(where);
            overlay.Show(true);
            QQuickItem* frame = s.Item(overlay.Overlay);
            ASSERT_TRUE(test::WaitUntil([&] { return frame->isVisible() && !vm.FolderPicker()->IsListing(); }));
            int stops = 0;
            const auto faults = TabWalk(w, where, &stops);
            EXPECT_TRUE(faults.empty()) << Join(faults);
            EXPECT_GE(stops, 2);
            overlay.Show(false);
            ASSERT_TRUE(test::WaitUntil([&] { return !frame->isVisible(); }));
        }
        // Our folder dialog over a folder with subfolders: its list of them is a stop too.
        SCOPED_TRACE(std::string("folder dialog") + (scale != 1 ? " at 150 %" : ""));
        QObject* dialog = s.Item("Toolbar")->findChild<QObject*>("FolderDialog");
        ASSERT_NE(dialog, nullptr);
        QMetaObject::invokeMethod(dialog, "open", Q_ARG(QVariant, QUrl::fromLocalFile(QString::fromStdString(frames.Path().string()))));
        QQuickItem* list = nullptr;
        ASSERT_TRUE(test::WaitUntil([&] {
            QObject* chooser = dialog->findChild<QObject*>("FolderChooser");
            list = MainWindow::FindItem(qvariant_cast<QQuickItem*>(chooser->property("contentItem")), QStringLiteral("FolderChooserList"));
            return list && list->isVisible() && list->property("count").toInt() > 0;
        }));
        // It opens with the keyboard in the list, and shows it there.
        ASSERT_TRUE(test::WaitUntil([&] { return list->hasActiveFocus(); }));
        const QImage opened = Pixels(w, list);
        list->setFocus(false);
        EXPECT_FALSE(opened == Pixels(w, list)) << "no ring on the list the keys go to";
        list->forceActiveFocus();
        std::vector<QQuickItem*> visited;
        const auto faults = TabWalk(w, "folder dialog", nullptr, &visited);
        EXPECT_TRUE(faults.empty()) << Join(faults);
        EXPECT_TRUE(std::find(visited.begin(), visited.end(), list) != visited.end()) << "Tab never reaches the list of folders";
        QMetaObject::invokeMethod(dialog, "reject");
        ASSERT_TRUE(test::WaitUntil([&] { return !dialog->property("showing").toBool(); }));
    }
    vm.SetUiScale(1);
}

}  // namespace
}  // namespace qm
