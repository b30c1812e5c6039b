// Starts the program's QML engine offscreen with the real theme and main window: no QML warning,
// the saved geometry and scale applied, geometry saved once after a burst of moves, and at close;
// the focused element's kind as the shortcuts see it, and real key presses over a real view model.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <mutex>

#include "Views/MainWindow.h"
#include "app/App.h"
#include "tests/support/QtTestApp.h"
#include "tests/Views/WindowSession.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScanTestSupport.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

// A stand-in view model with the one member the window follows.
class ScaleModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(double uiScale READ uiScale WRITE setUiScale NOTIFY uiScaleChanged)
public:
    double uiScale() const { return scale_; }
    void setUiScale(double v) {
        if (scale_ == v) return;
        scale_ = v;
        emit uiScaleChanged();
    }
signals:
    void uiScaleChanged();

private:
    double scale_ = 1;
};

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Settings and data folders of a user of our own, before anything reads them.
        home_ = test::UseScratchHome();
        test::QtMessages::Install();
        App::Configure();
        App::Initialize(test::QtApp());
    }
    // Each test starts from the same saved settings, whatever an earlier test saved.
    void SetUp() override {
        test::WriteFile(AppFile(), R"({ "Width": 600, "Height": 400, "X": -5000, "Y": 10, "UiScale": 2 })");
        AppSettings::Current() = AppSettings::Load();
    }
    static std::filesystem::path AppFile() { return *home_ / "config/Quillmarch/app.json"; }
    static test::TempDir* home_;
};
test::TempDir* MainWindowTest::home_ = nullptr;

TEST_F(MainWindowTest, LoadsWithoutWarningsAndAppliesSizeAndScale) {
    QQmlApplicationEngine engine;
    App::ConfigureEngine(engine);
    MainWindow window(engine);
    QQuickWindow* w = window.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title(), "Quillmarch");
    // The test screen (the offscreen platform's 800 x 600) holds no window larger than the
    // smallest scale's minimum: the saved 200 % gives way to 100 %, and the view model takes that.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(screen.width(), 1125) << "a screen that holds 125 %";
    QQuickItem* scaler = window.Scaler();
    ASSERT_NE(scaler, nullptr);
    EXPECT_DOUBLE_EQ(scaler->property("uiScale").toDouble(), 1);
    EXPECT_DOUBLE_EQ(AppSettings::Current().UiScale, 1);
    EXPECT_EQ(w->width(), 900) << "a saved 600 x 400 opens at the minimum";
    EXPECT_EQ(w->height(), 560);
    EXPECT_EQ(w->minimumWidth(), 900);
    EXPECT_EQ(w->minimumHeight(), 560);
    EXPECT_NE(w->x(), -5000) << "a corner off every screen is not used";
    EXPECT_DOUBLE_EQ(scaler->width(), 900) << "laid out at window size / scale";
    EXPECT_DOUBLE_EQ(scaler->height(), 560);
    auto* view = w->findChild<QQuickItem*>("MainView");
    ASSERT_NE(view, nullptr);
    EXPECT_DOUBLE_EQ(view->width(), 900);
    auto* status = w->findChild<QQuickItem*>("StatusSeam");
    ASSERT_NE(status, nullptr);
    for (const char* overlay : {"ScreeningOverlay", "WelcomeOverlay", "FolderPickerOverlay"}) {
        auto* o = w->findChild<QQuickItem*>(overlay);
        ASSERT_NE(o, nullptr) << overlay;
        EXPECT_FALSE(o->isVisible()) << overlay << " is hidden without a view model";
    }

    // The view model's scale relays out at once; the window's minimum follows, and the window
    // grows to it.
    ScaleModel vm;
    window.SetViewModel(&vm);
    vm.setUiScale(1.25);
    EXPECT_EQ(w->minimumWidth(), 1125);
    EXPECT_EQ(w->minimumHeight(), 700);
    EXPECT_EQ(w->width(), 1125);
    EXPECT_EQ(w->height(), 700);
    EXPECT_DOUBLE_EQ(scaler->width(), 900);
    EXPECT_DOUBLE_EQ(scaler->height(), 560);
    window.ApplyScale(0);
    window.ApplyScale(std::nan(""));
    EXPECT_DOUBLE_EQ(scaler->width(), 900) << "a scale of 0 or NaN is ignored";
    EXPECT_EQ(w->minimumWidth(), 1125);
    // The scale in use is on offer even where the screen is too small for it, so it can be shown.
    EXPECT_EQ(w->property("offeredScales").toList(), (QVariantList{1.0, 1.25}));

    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

    // A drop-down list opens in the window's overlay layer, outside the scaled view: it is
    // scaled all the same.
    QObject* scaleBox = w->findChild<QObject*>("ScaleBox");
    ASSERT_NE(scaleBox, nullptr);
    auto* popup = scaleBox->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(test::WaitUntil([&] { return popup->property("opened").toBool(); }));
    auto* list = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->width(), 0);
    EXPECT_NEAR(list->mapRectToScene(QRectF(0, 0, list->width(), 10)).width(), list->width() * 1.25, 0.01);
    QMetaObject::invokeMethod(popup, "close");

    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

// The window's minimum is 900 x 560 of the view's units at every scale, and a scale is offered
// only where the screen holds that minimum with the window's frame.
TEST(WindowScales, OnlyScalesWhoseMinimumTheScreenHoldsAreOffered) {
    const std::vector<double> options{1.0, 1.25, 1.5, 1.75, 2.0};
    const ScreenArea fullHd{0, 0, 1920, 1050}, laptop{0, 0, 1366, 740}, fourK{0, 0, 3840, 2100}, tiny{0, 0, 800, 600};
    const WindowGeometry::Size titleBar{0, 30};
    struct Case {
        const char* name;
        ScreenArea area;
        WindowGeometry::Size frame;
        double current;
        std::vector<double> offered;
    } cases[] = {
        {"full-hd-holds-up-to-175", fullHd, titleBar, 1, {1, 1.25, 1.5, 1.75}},
        {"full-hd-without-a-frame-the-same", fullHd, {}, 1, {1, 1.25, 1.5, 1.75}},
        {"laptop-holds-125", laptop, titleBar, 1, {1, 1.25}},
        {"laptop-frame-too-tall-for-125", laptop, {0, 41}, 1, {1}},
        {"four-k-holds-every-scale", fourK, titleBar, 1, {1, 1.25, 1.5, 1.75, 2}},
        {"tiny-screen-keeps-the-smallest", tiny, titleBar, 1, {1}},
        {"the-scale-in-use-stays-listed", laptop, titleBar, 2, {1, 1.25, 2}},
        {"unknown-screen-offers-all", ScreenArea{}, titleBar, 1, {1, 1.25, 1.5, 1.75, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowGeometry::OfferedScales(options, c.area, c.frame, c.current), c.offered) << c.name;

    const struct {
        const char* name;
        double saved;
        ScreenArea area;
        double applied;
    } starts[] = {
        {"fits-as-saved", 1.5, fourK, 1.5},
        {"two-on-a-laptop-opens-at-125", 2, laptop, 1.25},
        {"too-large-for-any-opens-at-100", 1.75, tiny, 1},
        {"no-screen-known-keeps-it", 2, ScreenArea{}, 2},
    };
    for (const auto& c : starts) EXPECT_EQ(WindowGeometry::FittingScale(c.saved, options, c.area, {}), c.applied) << c.name;

    EXPECT_EQ(WindowGeometry::MinimumSize(1), (WindowGeometry::Size{900, 560}));
    EXPECT_EQ(WindowGeometry::MinimumSize(1.25), (WindowGeometry::Size{1125, 700}));
    EXPECT_EQ(WindowGeometry::MinimumSize(1.75), (WindowGeometry::Size{1575, 980}));
    EXPECT_EQ(WindowGeometry::MinimumSize(2), (WindowGeometry::Size{1800, 1120}));
}

TEST_F(MainWindowTest, GeometryIsSavedOnceAfterABurstOfMovesAndAtClose) {
    QQmlApplicationEngine engine;
    App::ConfigureEngine(engine);
    MainWindow window(engine);
    QQuickWindow* w = window.Window();
    std::filesystem::remove(AppFile());
    window.Show();
    // The first reported geometry is saved too.
    ASSERT_TRUE(test::WaitUntil([] { return std::filesystem::exists(AppFile()); }, 10000));
    std::filesystem::remove(AppFile());

    // Moves in quick succession: no save until the window has stood still for the delay. Each
    // step waits only for its move to arrive; a step that came late (a loaded machine) may
    // legitimately have let a save through, and then only its timing is checked.
    const auto delay = std::chrono::milliseconds(WindowGeometry::SaveDelayMs);
    // The window reports its own geometry at once; the window system's event (what the window
    // follows) comes later, so each step waits for the signal.
    QSignalSpy moved(w, &QWindow::xChanged);
    auto lastMove = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        const int x = 100 + 10 * i;
        moved.clear();
        w->setPosition(x, 100);
        ASSERT_TRUE(test::WaitUntil([&] { return !moved.isEmpty() && moved.last().at(0).toInt() == x; })) << "step " << i;
        const auto now = std::chrono::steady_clock::now();
        if (std::filesystem::exists(AppFile())) {
            EXPECT_GE(now - lastMove, delay * 9 / 10) << "saved while moving, step " << i;
            std::filesystem::remove(AppFile());
        }
        lastMove = now;
    }
    ASSERT_TRUE(test::WaitUntil([] { return std::filesystem::exists(AppFile()); }, 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - lastMove, delay * 9 / 10) << "saved only after the delay";
    const std::string saved = test::ReadFile(AppFile());
    EXPECT_NE(saved.find("\"X\": 170"), std::string::npos) << saved;

    QSignalSpy resized(w, &QWindow::heightChanged);
    w->resize(1000, 700);
    ASSERT_TRUE(test::WaitUntil([&] { return !resized.isEmpty() && resized.last().at(0).toInt() == 700; }));
    bool closed = false;
    QObject::connect(&window, &MainWindow::closing, [&] { closed = true; });
    w->close();
    EXPECT_TRUE(closed);
    const std::string atClose = test::ReadFile(AppFile());
    EXPECT_NE(atClose.find("\"Width\": 1000"), std::string::npos) << atClose;
    EXPECT_NE(atClose.find("\"Maximized\": false"), std::string::npos) << atClose;
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

TEST_F(MainWindowTest, FocusedControlsAreTakenForTheirKinds) {
    QQmlApplicationEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        Window {
            width: 500; height: 500
            Column {
                TextField { objectName: "field" }
                TextArea { objectName: "area" }
                TextInput { objectName: "input"; width: 50; height: 20 }
                TextEdit { objectName: "edit"; width: 50; height: 20 }
                Item { objectName: "FolderBox"; width: 50; height: 20; TextInput { objectName: "folderInner"; width: 50; height: 20 } }
                TextField { objectName: "FolderBox" }
                Button { objectName: "button" }
                ToolButton { objectName: "toolButton" }
                CheckBox { objectName: "check" }
                RadioButton { objectName: "radio" }
                Switch { objectName: "switch" }
                Slider { objectName: "slider" }
                ComboBox { objectName: "combo"; model: ["a", "b"]; Item { objectName: "insideCombo" } }
                ComboBox { objectName: "editable"; editable: true; model: ["c"] }
                Rectangle { objectName: "plain"; width: 10; height: 10 }
                Text { objectName: "label"; text: "x" }
            }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    auto named = [&](const char* name) { return root->findChild<QQuickItem*>(QString::fromLatin1(name)); };
    const struct {
        const char* Name;
        FocusKind Kind;
    } cases[] = {{"field", FocusKind::TextBox},       {"area", FocusKind::TextBox},       {"input", FocusKind::TextBox},
                 {"edit", FocusKind::TextBox},        {"folderInner", FocusKind::FolderBox}, {"button", FocusKind::Button},
                 {"toolButton", FocusKind::Button},   {"check", FocusKind::Button},       {"radio", FocusKind::Button},
                 {"switch", FocusKind::Button},       {"slider", FocusKind::Slider},      {"combo", FocusKind::ComboBox},
                 {"editable", FocusKind::ComboBox},   {"insideCombo", FocusKind::InsideComboBox},
                 {"plain", FocusKind::Other},         {"label", FocusKind::Other}};
    for (const auto& c : cases) {
        QQuickItem* item = named(c.Name);
        ASSERT_NE(item, nullptr) << c.Name;
        EXPECT_EQ(int(MainWindow::ClassifyFocus(item)), int(c.Kind)) << c.Name << " is a " << item->metaObject()->className();
    }
    EXPECT_EQ(int(MainWindow::ClassifyFocus(nullptr)), int(FocusKind::Other));

    // A text field named as the folder box (the toolbar's), and the text field inside an
    // editable combo box, which is a text box first.
    QQuickItem* folderField = nullptr;
    for (QQuickItem* i : root->findChildren<QQuickItem*>(QStringLiteral("FolderBox")))
        if (i->inherits("QQuickTextField")) folderField = i;
    ASSERT_NE(folderField, nullptr);
    EXPECT_EQ(int(MainWindow::ClassifyFocus(folderField)), int(FocusKind::FolderBox));
    auto* editable = named("editable");
    auto* editor = editable->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(int(MainWindow::ClassifyFocus(editor)), int(FocusKind::TextBox));

    // The rows of an open combo box's list live in a popup, not under the combo box's item.
    auto* combo = named("combo");
    auto* popup = combo->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    QMetaObject::invokeMethod(popup, "open");
    auto* list = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(list, nullptr);
    QList<QQuickItem*> rows;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->inherits("QQuickItemDelegate")) rows.append(item);
        for (QQuickItem* child : item->childItems()) collect(child);
    };
    ASSERT_TRUE(test::WaitUntil([&] {
        rows.clear();
        collect(list);
        return rows.size() == 2;
    })) << rows.size();
    for (QQuickItem* row : rows)
        EXPECT_EQ(int(MainWindow::ClassifyFocus(row)), int(FocusKind::ComboBoxItem)) << row->metaObject()->className();
}

TEST_F(MainWindowTest, KeysScanStepAndSetVerdictsThroughTheWindow) {
    test::TempDir frames;
    const int count = 4;
    test::WriteLightFrames(frames.Path(), count);

    test::Session session(*home_ / "keys-scans.db");
    MainViewModel& vm = session.Vm();
    MainWindow& window = session.Window();
    vm.SetWelcomeVisible(true);
    QQuickWindow* w = window.Window();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QQuickItem* view = w->findChild<QQuickItem*>("MainView");
    QQuickItem* folderBox = w->findChild<QQuickItem*>("FolderBox");
    ASSERT_NE(view, nullptr);
    ASSERT_NE(folderBox, nullptr);
    // The welcome card holds the keyboard on its first control while it is shown.
    ASSERT_TRUE(test::WaitUntil([&] { return w->activeFocusItem() && w->activeFocusItem()->objectName() == "ShowOnStartupBox"; }));

    int runs = 0;
    QObject::connect(vm.AnalyseCommand(), &Command::runningChanged, [&] { runs += vm.AnalyseCommand()->running(); });
    const QString folder = QString::fromStdString(frames.Path().string());
    vm.SetFolderPath(folder);

    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(vm.WelcomeVisible()) << "Esc dismisses the welcome overlay";
    ASSERT_TRUE(test::WaitUntil([&] { return w->activeFocusItem() == view; })) << "the view has the focus";
    EXPECT_EQ(int(MainWindow::ClassifyFocus(w->activeFocusItem())), int(FocusKind::Other));

    QTest::keyClick(w, Qt::Key_Return);  // delivered at once, as F5 below
    EXPECT_EQ(runs, 0) << "Enter outside the folder box scans only with Ctrl";
    QTest::keyClick(w, Qt::Key_F5);
    ASSERT_EQ(runs, 1) << "F5 scans";
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.AnalyseCommand()->running() && vm.RowsModel()->count() == count; }, 30000))
        << "rows: " << vm.RowsModel()->count() << " status: " << vm.Status().toStdString();

    // Stepping: from no selection Right takes the first row and Left the last; both clamp.
    const FrameRowListModel* rows = vm.RowsModel();
    auto selected = [&] { return rows->IndexOf(vm.SelectedRowObject()); };
    const struct {
        const char* Name;
        bool ClearFirst;
        Qt::Key Key;
        int Expected;
    } steps[] = {{"right-from-none", true, Qt::Key_Right, 0},  {"right", false, Qt::Key_Right, 1},
                 {"j", false, Qt::Key_J, 2},                    {"left", false, Qt::Key_Left, 1},
                 {"k", false, Qt::Key_K, 0},                    {"left-on-the-first", false, Qt::Key_Left, 0},
                 {"left-from-none", true, Qt::Key_Left, 3},     {"right-on-the-last", false, Qt::Key_Right, 3}};
    for (const auto& s : steps) {
        if (s.ClearFirst) vm.SetSelectedRow(nullptr);
        QTest::keyClick(w, s.Key);
        EXPECT_EQ(selected(), s.Expected) << s.Name;
    }

    // P approves and U clears the selected frame while the view has the focus ...
    QTest::keyClick(w, Qt::Key_P);
    EXPECT_TRUE(vm.Status().endsWith(" approved by you.")) << vm.Status().toStdString();
    QTest::keyClick(w, Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_U);
    const QString cleared = vm.Status();
    EXPECT_TRUE(cleared.endsWith(" back to the automatic verdict.")) << "Ctrl+P is no approval: " << cleared.toStdString();

    // ... but typed into the folder box they are text.
    folderBox->forceActiveFocus();
    ASSERT_EQ(int(MainWindow::ClassifyFocus(w->activeFocusItem())), int(FocusKind::FolderBox));
    QTest::keyClick(w, Qt::Key_End);
    QTest::keyClick(w, Qt::Key_P);
    EXPECT_EQ(vm.FolderPath(), folder + "p");
    EXPECT_EQ(vm.Status(), cleared) << "nothing approved";
    QTest::keyClick(w, Qt::Key_Left);
    EXPECT_EQ(selected(), 3) << "Left moves the caret, not the selection";
    QTest::keyClick(w, Qt::Key_Right);
    QTest::keyClick(w, Qt::Key_Backspace);
    EXPECT_EQ(vm.FolderPath(), folder);

    // Ctrl+Enter scans wherever the focus is.
    view->forceActiveFocus();
    QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(runs, 2) << "Ctrl+Enter scans";
    ASSERT_TRUE(test::WaitUntil([&] { return !vm.AnalyseCommand()->running(); }, 30000));
    EXPECT_EQ(rows->count(), count);

    // Ctrl+O opens the folder dialog even from the folder box, where O alone is text.
    QQuickItem* toolbar = MainWindow::FindItem(window.Window()->contentItem(), "Toolbar");
    ASSERT_NE(toolbar, nullptr);
    folderBox->forceActiveFocus();
    QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(test::WaitUntil([&] { return toolbar->property("browsing").toBool(); }));
    EXPECT_EQ(vm.FolderPath(), folder) << "the key typed nothing";
    QMetaObject::invokeMethod(toolbar->findChild<QObject*>("FolderDialog"), "reject");
    EXPECT_TRUE(test::WaitUntil([&] { return !toolbar->property("browsing").toBool(); }));
    EXPECT_EQ(vm.FolderPath(), folder) << "a cancelled dialog keeps the folder box's text";

    vm.Shutdown();
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

TEST_F(MainWindowTest, APressOnASliderHoldsTheRejudgeUntilTheRelease) {
    test::Session session(*home_ / "slider-scans.db");
    MainViewModel& vm = session.Vm();
    MainWindow& window = session.Window();
    QQuickWindow* w = window.Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

    // A slider such as the screening panel's thresholds, laid over the view.
    QQmlComponent component(qmlEngine(window.Scaler()));
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\n"
                      "Slider { x: 60; y: 120; z: 100; width: 240; height: 40; from: 0; to: 1 }", QUrl());
    std::unique_ptr<QQuickItem> slider(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_NE(slider, nullptr) << component.errorString().toStdString();
    slider->setParentItem(window.Scaler());
    const QPoint onSlider = slider->mapToScene(QPointF(120, 20)).toPoint();
    const QPoint elsewhere = slider->mapToScene(QPointF(120, -90)).toPoint();

    QTest::mousePress(w, Qt::LeftButton, {}, onSlider);
    EXPECT_TRUE(vm.IsThresholdDragging());
    QTest::mouseMove(w, onSlider + QPoint(40, 0));
    QTest::mouseRelease(w, Qt::LeftButton, {}, onSlider + QPoint(40, 0));
    EXPECT_FALSE(vm.IsThresholdDragging()) << "any release ends the drag";

    QTest::mousePress(w, Qt::LeftButton, {}, elsewhere);
    EXPECT_FALSE(vm.IsThresholdDragging()) << "a press beside the slider is no drag";
    QTest::mouseRelease(w, Qt::LeftButton, {}, elsewhere);
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

}  // namespace
}  // namespace qm

#include "MainWindow_test.moc"
