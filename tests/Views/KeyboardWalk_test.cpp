// The window driven by the keyboard alone, over a real main view model, offscreen: a night scanned
// from the folder box, stepped, judged and moved; every panel, dialog and menu opened from a
// control gives the keyboard back to that control, ring and all; Enter runs a dialog's default
// button; our folder dialog keeps its ring and pages through a long list. Any QML warning fails.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <filesystem>
#include <functional>
#include <string>

#include "Views/KeyboardFocus.h"
#include "Views/MainWindow.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowSteps.h"
#include "tests/Views/WindowTest.h"
#include "tests/support/ScanTestSupport.h"
#include "workflow/MainViewModel.h"

namespace fs = std::filesystem;

namespace qm {
namespace {

using test::Session;

std::string Describe(const QQuickItem* item) {
    if (!item) return "nothing";
    return (item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName()).toStdString();
}

// Whether `item` shows the ring of keyboard focus: a control by its visual focus, a list by
// KeyboardFocus.
bool RingShown(QQuickItem* item) {
    if (!item || !item->hasActiveFocus()) return false;
    const QVariant visual = item->property("visualFocus");
    if (visual.isValid()) return visual.toBool();
    auto* attached = qobject_cast<KeyboardFocus*>(qmlAttachedPropertiesObject<KeyboardFocus>(item, false));
    return attached && attached->shown();
}

// Saved for a look when QM_SHOTS names a folder.
void Shot(QQuickWindow* w, const std::string& name) {
    if (!qEnvironmentVariableIsSet("QM_SHOTS")) return;
    test::Settle(w);
    w->grabWindow().save(qEnvironmentVariable("QM_SHOTS") + "/keys-" + QString::fromStdString(name).replace(' ', '-') + ".png");
}

// Whether `item` is `scope` or lies inside it.
bool Within(const QQuickItem* item, const QQuickItem* scope) {
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (i == scope) return true;
    return false;
}

class KeyboardWalkTest : public test::WindowTest {
protected:
    void SetUp() override { AppSettings::Current() = AppSettings{}; }

    // A window, active, with its view model.
    static std::unique_ptr<Session> Open(const char* cache) {
        auto s = std::make_unique<Session>(*home_ / cache);
        s->W()->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(s->W()));
        return s;
    }
    static QQuickItem* Focused(Session& s) { return s.W()->activeFocusItem(); }
    static bool FocusedIs(Session& s, const char* name) { return Focused(s) && Focused(s)->objectName() == QLatin1String(name); }
    // Tab until the control of that name has the keyboard, as a user reaches it; false when
    // it is not reached in a few hundred stops.
    static bool TabTo(Session& s, const char* name) {
        for (int i = 0; i < 400; ++i) {
            if (FocusedIs(s, name)) return true;
            QTest::keyClick(s.W(), Qt::Key_Tab);
        }
        return false;
    }
    static void Type(QQuickWindow* w, const QString& text) {
        for (const QChar c : text) QTest::keyClick(w, c.toLatin1());
    }
};

// The README's first use: type the folder, Enter, then J/K and P/X act on the frames (not on the
// path), the menu key's menu starts on its first entry and gives the list back, and the rejected
// frame is moved by Tab, Space and Enter.
TEST_F(KeyboardWalkTest, TheFirstUseWalkScansStepsJudgesAndMovesByKeysAlone) {
    test::TempDir data;
    const fs::path night = data / "night";
    test::WriteLightFrames(night, 3);
    auto s = Open("walk.db");
    MainViewModel& vm = s->Vm();
    QQuickWindow* w = s->W();

    // The welcome card opens with the keyboard on its first control; Enter starts.
    vm.SetWelcomeVisible(true);
    ASSERT_TRUE(test::WaitUntil([&] { return FocusedIs(*s, "ShowOnStartupBox"); })) << Describe(Focused(*s));
    Shot(w, "welcome-open");
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_FALSE(vm.WelcomeVisible());
    EXPECT_TRUE(vm.ShowWelcomeOnStartup()) << "Enter is not Space: the tick stays";

    ASSERT_TRUE(TabTo(*s, "FolderBox"));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    Type(w, QString::fromStdString(night.string()));
    QTest::keyClick(w, Qt::Key_Return);
    QQuickItem* frames = s->Item("FramesGrid");
    EXPECT_TRUE(RingShown(frames)) << "Enter that scans hands the keys to the frames: " << Describe(Focused(*s));
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsRunning() && vm.RowsModel()->count() == 3; }, 60000)) << vm.Status().toStdString();
    Shot(w, "frames-after-enter");

    // J twice, P; K, X: two frames judged a row apart, and not a letter in the path.
    QTest::keyClick(w, Qt::Key_J);
    QTest::keyClick(w, Qt::Key_J);
    FrameRow* approved = vm.SelectedRowObject();
    QTest::keyClick(w, Qt::Key_P);
    QTest::keyClick(w, Qt::Key_K);
    FrameRow* rejected = vm.SelectedRowObject();
    QTest::keyClick(w, Qt::Key_X);
    ASSERT_TRUE(approved && rejected);
    EXPECT_EQ(vm.RowsModel()->IndexOf(approved), vm.RowsModel()->IndexOf(rejected) + 1);
    EXPECT_EQ(vm.FolderPath(), QString::fromStdString(night.string())) << "no letters in the path";
    ASSERT_TRUE(test::WaitUntil([&] { return approved->IsManual() && rejected->IsManual(); }))
        << vm.Status().toStdString() << " on " << Describe(Focused(*s));

    // The menu key: the first entry highlighted; Esc gives the list its keys and ring back.
    QObject* menu = s->Item("MainView")->findChild<QObject*>(QStringLiteral("FrameMenu"));
    ASSERT_NE(menu, nullptr);
    QTest::keyClick(w, Qt::Key_Menu);
    ASSERT_TRUE(test::WaitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_EQ(menu->property("currentIndex").toInt(), 0) << "Approve, highlighted";
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !menu->property("visible").toBool(); }));
    EXPECT_TRUE(test::WaitUntil([&] { return RingShown(frames); })) << Describe(Focused(*s));

    // The rejected frame moves: Tab to the inspector's button, Space opens, Enter moves.
    ASSERT_TRUE(TabTo(*s, "MoveRejectedButton"));
    QTest::keyClick(w, Qt::Key_Space);
    ASSERT_TRUE(vm.IsMoveVisible());
    ASSERT_TRUE(test::WaitUntil([&] { return RingShown(Focused(*s)) && FocusedIs(*s, "MoveToSubfolder"); })) << Describe(Focused(*s));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsMoveVisible() && !vm.IsMoving(); }, 20000)) << vm.MoveError().toStdString();
    const auto inRejected = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(night / "rejected")) n += e.is_regular_file() ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(fs::is_directory(night / "rejected") && inRejected() == 1) << vm.Status().toStdString();
    // Nothing rejected is left, so the button that opened the dialog can no longer act: the
    // keyboard goes on to the control after it rather than out of the window.
    ASSERT_TRUE(test::WaitUntil([&] { return RingShown(Focused(*s)); })) << Describe(Focused(*s));
    EXPECT_TRUE(FocusedIs(*s, "MoveGoodButton")) << Describe(Focused(*s));
}

// Each panel, dialog and menu, opened by the keyboard from its control and closed by Esc or by
// one of its buttons, gives the keyboard back to that control with its ring; dialogs open with
// the keyboard on their first control.
TEST_F(KeyboardWalkTest, EachOverlayGivesTheKeyboardBackToTheControlThatOpenedIt) {
    test::TempDir data;
    test::WriteLightFrames(data / "night", 3);
    fs::create_directories(data / "sessions" / "a");
    test::WriteLightFrames(data / "sessions" / "a" / "lights", 1);
    AppSettings::Current().MultiFolderRoot = (data / "sessions").string();
    auto s = Open("overlays.db");
    MainViewModel& vm = s->Vm();
    QQuickWindow* w = s->W();
    ASSERT_NO_FATAL_FAILURE(Scan(vm, data / "night", 3));
    vm.SetSelectedRow(vm.RowsModel()->At(0));
    vm.RejectFrame();
    ASSERT_TRUE(test::WaitUntil([&] { return vm.RowsModel()->At(0)->IsManual(); }));
    QObject* menu = s->Item("MainView")->findChild<QObject*>(QStringLiteral("FrameMenu"));
    QObject* browse = s->Item("Toolbar")->findChild<QObject*>(QStringLiteral("FolderDialog"));
    ASSERT_TRUE(menu && browse);

    struct Case {
        const char* Name;
        const char* Opener;
        Qt::Key Opens;  // Qt::Key_unknown: the program opens it (OpenBy) while the opener has the keyboard
        std::function<bool()> IsOpen;
        const char* First;   // the control that has the keyboard once open (or a row of it); null: not checked
        bool FirstRing;      // it shows a ring of its own (a picker's row draws its own mark)
        const char* Button;  // the button that closes, by Tab and Space; null: Esc only
        std::function<void()> OpenBy = {};
    };
    const Case cases[] = {
        {"screening panel", "ScreeningButton", Qt::Key_Space, [&] { return vm.IsScreeningVisible(); }, "ProfileBox", true, "ScreeningDoneButton"},
        {"move dialog", "MoveRejectedButton", Qt::Key_Space, [&] { return vm.IsMoveVisible(); }, "MoveToSubfolder", true, "MoveCancelButton"},
        {"confirmation", "ScreeningButton", Qt::Key_unknown, [&] { return vm.IsConfirmVisible(); }, "ConfirmCancelButton", true,
         "ConfirmCancelButton", [&] { vm.RequestConfirm(QStringLiteral("Create?"), QStringLiteral("A site."), [] {}, QStringLiteral("Create"), false); }},
        {"frame menu", "FramesGrid", Qt::Key_Menu, [&] { return menu->property("opened").toBool(); }, nullptr, false, nullptr},
        {"folder dialog", "BrowseButton", Qt::Key_Space, [&] { return browse->property("showing").toBool(); }, "FolderChooserList", true,
         "FolderChooserCancel"},
        {"folder picker", "AddFoldersButton", Qt::Key_Space, [&] { return vm.FolderPicker()->IsVisible(); }, "FolderPickerList", false,
         "PickerCancel"},
    };
    // At the default size, the minimum and at 150 %: the Tab walk reaches each opener wherever
    // the layout puts it.
    const struct {
        const char* Name;
        int Width, Height;
        double Scale;
    } sizes[] = {{"1280x800", 1280, 800, 1}, {"900x560", 900, 560, 1}, {"150pc", 1350, 840, 1.5}};
    for (const auto& size : sizes) {
        ASSERT_NO_FATAL_FAILURE(test::Resize(*s, size.Width, size.Height, size.Scale));
        for (const Case& c : cases) {
            for (const bool byButton : {false, true}) {
                if (byButton && !c.Button) continue;
                const std::string how = std::string(size.Name) + " " + c.Name + (byButton ? " closed by its button" : " closed by Esc");
                ASSERT_TRUE(TabTo(*s, c.Opener)) << how;
                QQuickItem* opener = Focused(*s);
                if (c.OpenBy) c.OpenBy();
                else QTest::keyClick(w, c.Opens);
                ASSERT_TRUE(test::WaitUntil([&] { return c.IsOpen(); })) << how;
                if (c.First) {
                    EXPECT_TRUE(test::WaitUntil([&] {
                        QQuickItem* first = test::Find(w, c.First);
                        return Within(Focused(*s), first) && (!c.FirstRing || RingShown(first));
                    }))
                        << how << ": " << Describe(Focused(*s));
                }
                if (!byButton) Shot(w, std::string(size.Name) + "-" + c.Name + "-open");
                if (byButton) {
                    ASSERT_TRUE(TabTo(*s, c.Button)) << how;
                    QTest::keyClick(w, Qt::Key_Space);
                } else {
                    QTest::keyClick(w, Qt::Key_Escape);
                }
                ASSERT_TRUE(test::WaitUntil([&] { return !c.IsOpen(); })) << how;
                EXPECT_TRUE(test::WaitUntil([&] { return Focused(*s) == opener && RingShown(opener); }))
                    << how << ": the keyboard is on " << Describe(Focused(*s));
                if (!byButton) Shot(w, std::string(size.Name) + "-" + c.Name + "-closed");
            }
        }
    }

    // The save-profile dialog over the panel gives the keyboard back to "Save…" in the panel;
    // the panel, closed, to the toolbar's button.
    ASSERT_TRUE(TabTo(*s, "ScreeningButton"));
    QTest::keyClick(w, Qt::Key_Space);
    ASSERT_TRUE(vm.IsScreeningVisible());
    ASSERT_TRUE(TabTo(*s, "SaveProfileButton"));
    QTest::keyClick(w, Qt::Key_Space);
    ASSERT_TRUE(vm.IsProfileNameVisible());
    EXPECT_TRUE(test::WaitUntil([&] { return FocusedIs(*s, "ProfileNameBox"); })) << Describe(Focused(*s));
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_FALSE(vm.IsProfileNameVisible());
    EXPECT_TRUE(test::WaitUntil([&] { return FocusedIs(*s, "SaveProfileButton") && RingShown(Focused(*s)); })) << Describe(Focused(*s));
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_FALSE(vm.IsScreeningVisible());
    EXPECT_TRUE(test::WaitUntil([&] { return FocusedIs(*s, "ScreeningButton") && RingShown(Focused(*s)); })) << Describe(Focused(*s));

    // A scan started from the Scan button leaves the keyboard on Cancel while it runs and gives
    // it back to Scan when it ends.
    ASSERT_TRUE(TabTo(*s, "ScanButton"));
    QTest::keyClick(w, Qt::Key_Space);
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.IsRunning() && FocusedIs(*s, "ScanButton"); }, 60000))
        << Describe(Focused(*s)) << " running " << vm.IsRunning();
    EXPECT_TRUE(RingShown(Focused(*s)));
}

// Enter runs the default (accent) button of each dialog wherever the keyboard is in it; Esc
// cancels; a focused button keeps Space. A confirmation that destroys something has no default.
TEST_F(KeyboardWalkTest, EnterRunsEachDialogsDefaultButton) {
    test::TempDir data;
    test::WriteLightFrames(data / "night", 2);
    auto s = Open("enter.db");
    MainViewModel& vm = s->Vm();
    QQuickWindow* w = s->W();
    ASSERT_NO_FATAL_FAILURE(Scan(vm, data / "night", 2));

    int confirmed = 0;
    struct Case {
        const char* Name;
        std::function<void()> Open;
        std::function<bool()> IsOpen;
        int TabsFirst;      // Tab presses before Enter: Enter acts wherever the keyboard is
        bool Acts;          // Enter runs the default button (else the dialog stays and Esc closes it)
    };
    const Case cases[] = {
        {"welcome card", [&] { vm.SetWelcomeVisible(true); }, [&] { return vm.WelcomeVisible(); }, 0, true},
        {"screening panel", [&] { vm.OpenScreeningCommand()->execute(); }, [&] { return vm.IsScreeningVisible(); }, 3, true},
        {"confirmation", [&] { vm.RequestConfirm(QStringLiteral("Create?"), QStringLiteral("A site."), [&] { ++confirmed; }, QStringLiteral("Create"), false); },
         [&] { return vm.IsConfirmVisible(); }, 0, true},
        {"destructive confirmation", [&] { vm.RequestConfirm(QStringLiteral("Forget?"), QStringLiteral("All."), [&] { ++confirmed; }, QStringLiteral("Forget"), true); },
         [&] { return vm.IsConfirmVisible(); }, 0, false},
        {"move dialog, in the name box", [&] { vm.OpenMove({vm.RowsModel()->At(0)}, QStringLiteral("rejected")); },
         [&] { return vm.IsMoveVisible() || vm.IsMoving(); }, 1, true},
    };
    for (const Case& c : cases) {
        const int before = confirmed;
        c.Open();
        ASSERT_TRUE(c.IsOpen()) << c.Name;
        ASSERT_TRUE(test::WaitUntil([&] { return Focused(*s) && Focused(*s)->objectName() != QLatin1String("MainView"); })) << c.Name;
        for (int i = 0; i < c.TabsFirst; ++i) QTest::keyClick(w, Qt::Key_Tab);
        QTest::keyClick(w, Qt::Key_Return);
        if (c.Acts) {
            EXPECT_TRUE(test::WaitUntil([&] { return !c.IsOpen(); }, 20000)) << c.Name << " on " << Describe(Focused(*s));
        } else {
            EXPECT_TRUE(c.IsOpen()) << c.Name;
            QTest::keyClick(w, Qt::Key_Escape);
            EXPECT_FALSE(c.IsOpen()) << c.Name;
            EXPECT_EQ(confirmed, before) << c.Name;
        }
    }
    EXPECT_EQ(confirmed, 1) << "the confirmation's action, once";
    EXPECT_TRUE(fs::exists(data / "night" / "rejected" / "light_100.fits")) << vm.Status().toStdString();

    // Space on the focused Cancel button cancels: the default does not take it.
    vm.OpenMove({vm.RowsModel()->At(0)}, QStringLiteral("rejected"));
    ASSERT_TRUE(TabTo(*s, "MoveCancelButton"));
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_FALSE(vm.IsMoveVisible());
    EXPECT_FALSE(fs::exists(data / "night" / "rejected" / "light_101.fits"));
}

// Our folder dialog: Home, End, PageUp and PageDown reach every one of 5,000 folders, and the
// list keeps its ring when Enter opens a folder and Backspace goes back up.
TEST_F(KeyboardWalkTest, TheFolderDialogPagesThroughItsListAndKeepsItsRing) {
    test::TempDir data;
    const fs::path many = data / "many";
    for (int i = 0; i < 5000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        fs::create_directories(many / name);
    }
    auto s = Open("chooser.db");
    MainViewModel& vm = s->Vm();
    QQuickWindow* w = s->W();
    vm.SetFolderPath(QString::fromStdString(many.string()));
    QObject* dialog = s->Item("Toolbar")->findChild<QObject*>(QStringLiteral("FolderDialog"));
    ASSERT_TRUE(TabTo(*s, "BrowseButton"));
    QTest::keyClick(w, Qt::Key_Space);
    ASSERT_TRUE(test::WaitUntil([&] { return dialog->property("showing").toBool(); }));
    QQuickItem* list = Focused(*s);
    ASSERT_TRUE(list && list->objectName() == QLatin1String("FolderChooserList")) << Describe(list);
    ASSERT_TRUE(test::WaitUntil([&] { return list->property("count").toInt() == 5000; }, 20000));
    const auto index = [&] { return list->property("currentIndex").toInt(); };
    // The highlighted row lies whole inside the list's view.
    const auto inSight = [&] {
        const double top = index() * 30.0 - list->property("contentY").toDouble();
        return top >= -0.5 && top + 30 <= list->height() + 0.5;
    };

    QTest::keyClick(w, Qt::Key_End);
    EXPECT_EQ(index(), 4999);
    EXPECT_TRUE(test::WaitUntil(inSight)) << "the last folder is shown";
    QTest::keyClick(w, Qt::Key_PageUp);
    const int page = 4999 - index();
    EXPECT_GT(page, 2);
    EXPECT_TRUE(test::WaitUntil(inSight));
    QTest::keyClick(w, Qt::Key_Home);
    EXPECT_EQ(index(), 0);
    EXPECT_TRUE(test::WaitUntil(inSight));
    QTest::keyClick(w, Qt::Key_PageDown);
    EXPECT_EQ(index(), page);
    QTest::keyClick(w, Qt::Key_PageUp);
    QTest::keyClick(w, Qt::Key_PageUp);
    EXPECT_EQ(index(), 0) << "kept within the list";

    // Into the highlighted folder and back up: the ring stays on the list.
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(test::WaitUntil([&] { return dialog->property("currentFolder").toUrl().toLocalFile().endsWith(QStringLiteral("/f0000")); }));
    EXPECT_TRUE(RingShown(list)) << Describe(Focused(*s));
    QTest::keyClick(w, Qt::Key_Backspace);
    ASSERT_TRUE(test::WaitUntil([&] { return list->property("count").toInt() == 5000 && index() == 0; }, 20000));
    EXPECT_TRUE(RingShown(list)) << Describe(Focused(*s));
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(test::WaitUntil([&] { return !dialog->property("showing").toBool(); }));
    EXPECT_TRUE(test::WaitUntil([&] { return FocusedIs(*s, "BrowseButton") && RingShown(Focused(*s)); })) << Describe(Focused(*s));
}

}  // namespace
}  // namespace qm
