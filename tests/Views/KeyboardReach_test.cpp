// The window by the keyboard alone and through a screen reader's eyes, over a real main view
// model, offscreen: the page keys move every view that scrolls, the status bar's flyouts and the
// upload grid's rows are reached and used by keys, every control a view shows has a name, the
// texts that matter read as text, and the toolbar holds still while its counts and the profile's
// name change. Any QML warning fails.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
using test::Shown;

class KeyboardReachTest : public test::WindowTest {
protected:
    static void SetUpTestSuite() {
        WindowTest::SetUpTestSuite();
        // As when a screen reader runs: the controls publish their names.
        QAccessible::setActive(true);
    }
    // A window over the frames in `folder` and its subfolders, signed in to the account on
    // `service`, active.
    static void OpenSignedIn(std::unique_ptr<Session>& s, test::FakeService& service, const std::filesystem::path& folder,
                             const std::filesystem::path& cache) {
        qputenv("QUILLMARCH_BASE_URL", service.BaseUrl().toUtf8());
        s = std::make_unique<Session>(cache);
        qunsetenv("QUILLMARCH_BASE_URL");
        s->W()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(s->W()));
        s->Vm().SetScanSubfolders(true);
        ASSERT_NO_FATAL_FAILURE(Scan(s->Vm(), folder));
        ASSERT_NO_FATAL_FAILURE(test::SignIn(s->Vm()));
    }
};

// The first frame whose path holds `part`, or null.
FrameRow* FirstIn(MainViewModel& vm, const char* part) {
    for (int i = 0; i < vm.RowsModel()->count(); ++i)
        if (vm.RowsModel()->get(i)->FullPath().contains(QLatin1String(part))) return vm.RowsModel()->get(i);
    return nullptr;
}

double Y(QQuickItem* view) { return view->property("contentY").toDouble(); }
double EndY(QQuickItem* view) {
    return view->property("originY").toDouble() + view->property("contentHeight").toDouble() +
           view->property("bottomMargin").toDouble() - view->height();
}
int Selected(MainViewModel& vm) { return vm.RowsModel()->IndexOf(vm.SelectedRowObject()); }

// The first control inside `root` that Tab stops at.
QQuickItem* FirstStop(QQuickItem* root) {
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible() || !child->isEnabled()) continue;
        if (child->activeFocusOnTab()) return child;
        if (QQuickItem* found = FirstStop(child)) return found;
    }
    return nullptr;
}

// PageDown, End and Home move each view that scrolls: the frames list, the contact sheet and the
// table by a page of frames and to their ends (the selection moves, the list follows), the
// night report and the inspector by a page of their own and to their top and end, from the
// control of theirs that holds the focus.
TEST_F(KeyboardReachTest, PageKeysMoveEveryViewThatScrolls) {
    test::TempDir frames;
    test::WriteNight(frames / "m42");
    test::WriteLightFrames(frames / "lights", 40, 64, 48);
    Session s(*home_ / "pages.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    vm.SetScanSubfolders(true);
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 52));
    ASSERT_NO_FATAL_FAILURE(Resize(s, 900, 560, 1));
    ParkPointer(w);
    FrameRow* m42 = FirstIn(vm, "/m42/");
    ASSERT_NE(m42, nullptr);
    const int last = vm.RowsModel()->count() - 1;

    const struct {
        const char* name;
        int mode;
        const char* scroller;
        bool selects;                       // the page keys move the selection, which the list follows
        std::function<QQuickItem*()> focus;  // what holds the focus; nothing: the view itself
    } cases[] = {
        {"frames list", 0, "FramesTable", true, nullptr},
        {"contact sheet", 1, "ContactSheetLines", true, [&] { return s.Item("ContactSheetLines"); }},
        {"table", 2, "ResultsTable", true, nullptr},
        {"night report", 3, "ReportScroller", false, [&] { return s.Item("ReportRibbon"); }},
        {"inspector", 0, "InspectorScroller", false, [&] { return FirstStop(s.Item("InspectorScroller")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm.SetSelectedRowObject(c.mode == 3 ? m42 : vm.RowsModel()->get(0));
        vm.SetViewMode(c.mode);
        if (c.mode == 3) {
            ASSERT_TRUE(test::WaitUntil([&] { return vm.NightReport() != nullptr; }));
        }
        vm.SetSelectedRowObject(vm.RowsModel()->get(0));
        QQuickItem* view = s.Item(c.scroller);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(test::WaitUntil([&] { Settle(w); return Shown(view) && EndY(view) > 60; })) << "the view overflows";
        view->setProperty("contentY", view->property("originY").toDouble());
        QQuickItem* focus = c.focus ? c.focus() : s.Item("MainView");
        ASSERT_NE(focus, nullptr);
        focus->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(focus->hasActiveFocus());
        const double top = view->property("originY").toDouble() - view->property("topMargin").toDouble();
        const double start = Y(view);  // Tab's focus may have scrolled its control into sight

        QVariant page;
        ASSERT_TRUE(QMetaObject::invokeMethod(s.Item("MainView"), "pageRows", Q_RETURN_ARG(QVariant, page)));
        QTest::keyClick(w, Qt::Key_PageDown);
        Settle(w);
        if (c.selects) {
            EXPECT_GE(page.toInt(), 1);
            EXPECT_EQ(Selected(vm), page.toInt()) << "a page of frames on from the first";
        } else {
            EXPECT_NEAR(Y(view), std::min(EndY(view), start + view->height() - 40), 1) << "a page less a line";
        }
        QTest::keyClick(w, Qt::Key_End);
        Settle(w);
        EXPECT_NEAR(Y(view), EndY(view), 1) << "at the end";
        if (c.selects) {
            EXPECT_EQ(Selected(vm), last);
        }
        QTest::keyClick(w, Qt::Key_PageUp);
        Settle(w);
        EXPECT_LT(Y(view), EndY(view) - 1) << "a page back up";
        QTest::keyClick(w, Qt::Key_Home);
        Settle(w);
        EXPECT_NEAR(Y(view), top, 1) << "back at the top";
        if (c.selects) {
            EXPECT_EQ(Selected(vm), 0);
        }
        EXPECT_TRUE(focus->hasActiveFocus()) << "the focus stays where it was";
    }
    // A text box keeps Home and End for its caret.
    vm.SetViewMode(1);
    vm.SetSelectedRowObject(vm.RowsModel()->get(3));
    QQuickItem* filter = s.Item("SheetFilter");
    filter->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(w, Qt::Key_End);
    EXPECT_EQ(Selected(vm), 3);
    vm.SetViewMode(0);
}

// The stored-scans flyout opens from the keyboard and takes the keys: its button is the first
// stop, Tab stays inside, Esc closes it and gives the keys back to the button. The keys button
// opens the list of shortcuts with Space and with Enter.
TEST_F(KeyboardReachTest, TheStatusBarsFlyoutsOpenAndTakeTheKeys) {
    test::TempDir frames;
    test::WriteLightFrames(frames.Path(), 3, 64, 48);
    Session s(*home_ / "flyouts.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_NO_FATAL_FAILURE(Scan(vm, frames.Path(), 3));
    ASSERT_NO_FATAL_FAILURE(Resize(s, 1280, 800, 1));
    ParkPointer(w);

    QQuickItem* stored = s.Item("StoredScansButton");
    ASSERT_TRUE(Shown(stored));
    stored->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(w, Qt::Key_Space);
    QQuickItem* forget = s.Item("ForgetStoredScansButton");
    ASSERT_TRUE(test::WaitUntil([&] { return forget->hasActiveFocus(); })) << "the flyout's button takes the keys";
    for (int press = 0; press < 3; ++press) {
        QTest::keyClick(w, Qt::Key_Tab);
        EXPECT_TRUE(forget->hasActiveFocus()) << "Tab stays in the flyout, press " << press;
    }
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !Shown(forget); }));
    EXPECT_TRUE(stored->hasActiveFocus()) << "the keys go back to the button";
    EXPECT_FALSE(vm.IsConfirmVisible()) << "nothing forgotten";

    QQuickItem* keys = s.Item("KeysButton");
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        keys->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(w, key);
        QQuickItem* list = test::Find(w, "KeysList");
        ASSERT_TRUE(test::WaitUntil([&] { list = test::Find(w, "KeysList"); return list && Shown(list); })) << key;
        EXPECT_GE(list->childItems().size(), 16) << "a key and what it does, line by line";
        QTest::keyClick(w, Qt::Key_Escape);
        ASSERT_TRUE(test::WaitUntil([&] { return !Shown(list); }));
        EXPECT_TRUE(keys->hasActiveFocus());
    }
}

// The upload grid's rows by the keyboard: Tab reaches the grid, Down selects a row, Shift+Down
// extends the selection, Space on the keyboard's row selects it alone, Ctrl+Space takes it out.
TEST_F(KeyboardReachTest, UploadRowsAreSelectedByKeys) {
    test::FakeService svc(&test::ServeAccount);
    test::TempDir frames;
    test::WriteUploadLights(frames.Path(), true);
    std::unique_ptr<Session> window;
    ASSERT_NO_FATAL_FAILURE(OpenSignedIn(window, svc, frames.Path(), *home_ / "rows.db"));
    Session& s = *window;
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_NO_FATAL_FAILURE(Resize(s, 1280, 800, 1));
    ParkPointer(w);
    vm.ShowBatch();
    BatchViewModel* batch = vm.Batch();
    ASSERT_TRUE(test::WaitUntil([&] { return s.Item("UploadSurface")->isVisible() && batch->Rows().size() == 2; }));
    QQuickItem* grid = s.Item("BatchGrid");
    s.Item("MainView")->forceActiveFocus();
    for (int press = 0; press < 80 && !grid->hasActiveFocus(); ++press) QTest::keyClick(w, Qt::Key_Tab);
    ASSERT_TRUE(grid->hasActiveFocus()) << "Tab reaches the grid";

    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int selected;
    } steps[] = {
        {"down-selects-the-first-row", Qt::Key_Down, Qt::NoModifier, 1},
        {"shift-down-extends", Qt::Key_Down, Qt::ShiftModifier, 2},
        {"space-selects-the-keyboards-row-alone", Qt::Key_Space, Qt::NoModifier, 1},
        {"ctrl-space-takes-it-out", Qt::Key_Space, Qt::ControlModifier, 0},
        {"ctrl-up-moves-alone", Qt::Key_Up, Qt::ControlModifier, 0},
        {"ctrl-space-adds-it", Qt::Key_Space, Qt::ControlModifier, 1},
    };
    for (const auto& step : steps) {
        QTest::keyClick(w, step.key, step.modifiers);
        EXPECT_EQ(batch->SelectedGroupCount(), step.selected) << step.name;
    }
    EXPECT_TRUE(grid->hasActiveFocus());
    QQuickItem* hint = s.Item("SelectionHint");
    batch->SetSelection({});
    Settle(w);
    EXPECT_FALSE(hint->property("truncated").toBool()) << "the hint is shown whole";
    vm.ShowReview();
}

// What a screen reader reads off an item: its name, and its role.
QString AccessibleName(QQuickItem* item) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->text(QAccessible::Name) : QString();
}
QAccessible::Role AccessibleRole(QQuickItem* item) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->role() : QAccessible::NoRole;
}
bool HasLetter(const QString& s) {
    for (const QChar c : s)
        if (c.isLetter()) return true;
    return false;
}
// A control a user reaches or works: a button of any kind, a drop-down, a slider, a text box, a
// spin box, or anything else Tab stops at. The parts inside a drop-down or a spin box are theirs.
bool IsControl(QQuickItem* item) {
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (p->inherits("QQuickComboBox") || p->inherits("QQuickSpinBox")) return false;
    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickSlider") ||
           item->inherits("QQuickTextField") || item->inherits("QQuickSpinBox") || item->activeFocusOnTab();
}
std::string Describe(QQuickItem* item) {
    QString s = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
    for (QQuickItem* p = item->parentItem(); p && s.count('/') < 3; p = p->parentItem())
        if (!p->objectName().isEmpty()) s = p->objectName() + "/" + s;
    return s.toStdString();
}
// Every control shown in the window, the pop-ups' included, whose name names nothing.
void Unnamed(QQuickItem* item, std::vector<std::string>& faults, int& controls) {
    if (!item->isVisible() || item->opacity() <= 0 || item->inherits("QQuickToolTip")) return;
    if (item->parent() && item->parent()->inherits("QQuickToolTip")) return;
    if (IsControl(item) && item->width() > 0 && item->height() > 0) {
        ++controls;
        const QString name = AccessibleName(item);
        if (!HasLetter(name)) faults.push_back(Describe(item) + " is named \"" + name.toStdString() + "\"");
    }
    for (QQuickItem* child : item->childItems()) Unnamed(child, faults, controls);
}

// Every control each view and panel shows carries a name that says what it does, the five
// threshold sliders too; the status line, the inspector's verdict and its reasons read as text.
TEST_F(KeyboardReachTest, EveryControlShownHasANameAndTheKeyTextsReadAsText) {
    test::FakeService svc(&test::ServeAccount);
    test::TempDir frames;
    test::WriteNight(frames / "m42");
    test::WriteUploadLights(frames / "upload", true);
    std::unique_ptr<Session> window;
    ASSERT_NO_FATAL_FAILURE(OpenSignedIn(window, svc, frames.Path(), *home_ / "names.db"));
    Session& s = *window;
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    ASSERT_NO_FATAL_FAILURE(Resize(s, 1280, 800, 1));
    ParkPointer(w);
    FrameRow* m42 = FirstIn(vm, "/m42/");
    ASSERT_NE(m42, nullptr);
    vm.SetSelectedRowObject(m42);

    const auto open = [&](const char* button, const char* inside) {
        return [&s, w, button, inside] {
            s.Item(button)->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(w, Qt::Key_Space);
            ASSERT_TRUE(test::WaitUntil([&] { QQuickItem* i = test::Find(w, inside); return i && Shown(i); }));
        };
    };
    const auto close = [w] { QTest::keyClick(w, Qt::Key_Escape); };
    const struct {
        const char* name;
        std::function<void()> show;
        std::function<bool()> ready;
        std::function<void()> hide;
    } views[] = {
        {"single frame", [&] { vm.SetViewMode(0); }, [&] { return vm.HasSelection(); }, nullptr},
        {"contact sheet", [&] { vm.SetViewMode(1); }, [] { return true; }, nullptr},
        {"table", [&] { vm.SetViewMode(2); }, [] { return true; }, nullptr},
        {"night report", [&] { vm.SetSelectedRowObject(m42); vm.SetViewMode(3); }, [&] { return vm.NightReport() != nullptr; }, nullptr},
        {"summary", [&] { vm.SetViewMode(4); }, [&] { return vm.Storage() != nullptr; }, nullptr},
        {"screening panel", [&] { vm.SetIsScreeningVisible(true); }, [&] { return Shown(s.Item("ScreeningCard")); },
         [&] { vm.SetIsScreeningVisible(false); }},
        {"stored scans", open("StoredScansButton", "ForgetStoredScansButton"), [] { return true; }, close},
        {"keys list", open("KeysButton", "KeysList"), [] { return true; }, close},
        {"upload surface", [&] { vm.ShowBatch(); }, [&] { return Shown(s.Item("UploadSurface")) && vm.Batch()->Rows().size() == 2; },
         [&] { vm.ShowReview(); }},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        view.show();
        ASSERT_TRUE(test::WaitUntil([&] { Settle(w); return view.ready(); }, 20000));
        std::vector<std::string> faults;
        int controls = 0;
        Unnamed(w->contentItem(), faults, controls);
        EXPECT_TRUE(faults.empty()) << controls << " controls shown:" << Join(faults);
        EXPECT_GE(controls, 10) << "the window's controls are walked";
        if (view.hide) view.hide();
    }

    // Read as text: the status line, and in the table view the inspector's verdict and reasons.
    vm.SetViewMode(2);
    FrameRow* reasoned = nullptr;
    for (int i = 0; i < vm.RowsModel()->count() && !reasoned; ++i)
        if (!vm.RowsModel()->get(i)->Reasons().isEmpty()) reasoned = vm.RowsModel()->get(i);
    ASSERT_NE(reasoned, nullptr) << "the night has a rejected frame";
    vm.SetSelectedRowObject(reasoned);
    Settle(w);
    QQuickItem* verdict = MainWindow::FindItem(s.Item("InspectorVerdict"), QStringLiteral("VerdictWordText"));
    const struct {
        const char* name;
        QQuickItem* item;
        QString text;
    } texts[] = {
        {"status line", MainWindow::FindItem(s.Item("StatusBar"), QStringLiteral("StatusText")), vm.Status()},
        {"verdict", verdict, reasoned->VerdictText().remove(QChar(0x270E)).trimmed()},
        {"reasons", s.Item("InspectorReasons"), vm.SelectedReasons()},
    };
    for (const auto& t : texts) {
        ASSERT_NE(t.item, nullptr) << t.name;
        EXPECT_TRUE(Shown(t.item)) << t.name;
        EXPECT_EQ(AccessibleRole(t.item), QAccessible::StaticText) << t.name;
        EXPECT_FALSE(t.text.isEmpty()) << t.name;
        EXPECT_TRUE(AccessibleName(t.item).startsWith(t.text)) << t.name << ": " << AccessibleName(t.item).toStdString();
    }
    vm.SetViewMode(0);
}

// The toolbar's controls keep their boxes while the counts go from 9 to 10 to 1,000 and the
// rejected count from 9 to 10, and while the profile changes, at 1280 and at 900.
TEST_F(KeyboardReachTest, TheToolbarHoldsStillAsCountsAndTheProfileChange) {
    test::TempDir frames;
    test::WriteLightFrames(frames / "a", 9, 16, 16);
    test::WriteLightFrames(frames / "b", 1, 16, 16);
    test::WriteLightFrames(frames / "c", 990, 16, 16);
    Session s(*home_ / "still.db");
    MainViewModel& vm = s.Vm();
    QQuickWindow* w = s.W();
    const char* const controls[] = {"FolderBox",    "ScanButton",     "ClearButton", "MetricsToggle", "AiToggle",
                                    "SubfoldersToggle", "ScreeningButton", "AllFilter", "GoodFilter",   "RejectedFilter",
                                    "ViewSwitch",   "SurfaceSwitch",  "InspectorButton"};
    const auto boxes = [&] {
        std::map<std::string, QRectF> out;
        Settle(w);
        for (const char* name : controls) out[name] = SceneRect(s.Item(name));
        return out;
    };
    const auto scan = [&](const char* folder, int rows) {
        vm.SetFolderPath(QString::fromStdString((frames / folder).string()));
        vm.SetCalculateMetrics(false);
        QFuture<void> run = vm.AnalyseAsync();
        ASSERT_TRUE(test::WaitUntil([&] { return run.isFinished() && !vm.IsRunning() && vm.RowsModel()->count() == rows; }, 60000));
        vm.SetFolderPath(QString::fromStdString((frames / "a").string()));
    };
    const auto reject = [&](int count) {
        for (int i = 0; i < count; ++i) {
            vm.SetSelectedRowObject(vm.RowsModel()->get(i));
            vm.RejectFrame();
        }
        ASSERT_TRUE(test::WaitUntil([&] { return vm.BadCount() == count; }));
    };
    ASSERT_NO_FATAL_FAILURE(scan("a", 9));
    ASSERT_NO_FATAL_FAILURE(reject(9));
    const int profiles = int(vm.Profiles().size());
    ASSERT_GE(profiles, 3);
    vm.SetSelectedProfileIndex(0);
    const std::pair<int, int> sizes[] = {{1280, 800}, {900, 560}};
    std::map<int, std::map<std::string, QRectF>> first;
    for (const auto& [width, height] : sizes) {
        ASSERT_NO_FATAL_FAILURE(Resize(s, width, height, 1));
        first[width] = boxes();
    }
    const auto same = [&](const std::string& when) {
        for (const auto& [width, height] : sizes) {
            ASSERT_NO_FATAL_FAILURE(Resize(s, width, height, 1));
            const auto now = boxes();
            for (const char* name : controls)
                EXPECT_EQ(now.at(name), first[width].at(name)) << name << " moved at " << width << " when " << when;
        }
    };
    for (int p = 1; p < profiles; ++p) {
        vm.SetSelectedProfileIndex(p);
        same("the profile became " + vm.SelectedProfile()->Label());
    }
    vm.SetSelectedProfileIndex(0);
    ASSERT_NO_FATAL_FAILURE(scan("b", 10));
    same("10 frames");
    ASSERT_NO_FATAL_FAILURE(reject(10));
    same("10 rejected");
    ASSERT_NO_FATAL_FAILURE(scan("c", 1000));
    same("1,000 frames");
}

}  // namespace
}  // namespace qm
