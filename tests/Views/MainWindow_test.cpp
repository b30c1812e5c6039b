// Starts the program's QML engine offscreen with the real theme and main window: no QML warning,
// the saved geometry and scale applied, geometry saved once after a burst of moves, and at close.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <mutex>

#include "Views/MainWindow.h"
#include "shell/app/App.h"
#include "tests/Views/QtTestApp.h"
#include "tests/support/TestSupport.h"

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
        test::WriteFile(AppFile(), R"({ "Width": 600, "Height": 400, "X": -5000, "Y": 10, "UiScale": 2 })");
        test::QtMessages::Install();
        App::Configure();
        App::Initialize(test::QtApp());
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
    EXPECT_EQ(w->width(), 900) << "a saved 600 x 400 opens at the minimum";
    EXPECT_EQ(w->height(), 560);
    EXPECT_EQ(w->minimumWidth(), 900);
    EXPECT_EQ(w->minimumHeight(), 560);
    EXPECT_NE(w->x(), -5000) << "a corner off every screen is not used";

    QQuickItem* scaler = window.Scaler();
    ASSERT_NE(scaler, nullptr);
    EXPECT_DOUBLE_EQ(scaler->width(), 450) << "laid out at window size / scale";
    EXPECT_DOUBLE_EQ(scaler->height(), 280);
    auto* view = w->findChild<QQuickItem*>("MainView");
    ASSERT_NE(view, nullptr);
    EXPECT_DOUBLE_EQ(view->width(), 450);
    auto* status = w->findChild<QQuickItem*>("StatusSeam");
    ASSERT_NE(status, nullptr);
    for (const char* overlay : {"ScreeningOverlay", "WelcomeOverlay", "FolderPickerOverlay"}) {
        auto* o = w->findChild<QQuickItem*>(overlay);
        ASSERT_NE(o, nullptr) << overlay;
        EXPECT_FALSE(o->isVisible()) << overlay << " is hidden without a view model";
    }

    ScaleModel vm;
    window.SetViewModel(&vm);
    vm.setUiScale(1.25);
    EXPECT_DOUBLE_EQ(scaler->width(), 900 / 1.25) << "the view model's scale relays out at once";
    window.ApplyScale(0);
    window.ApplyScale(std::nan(""));
    EXPECT_DOUBLE_EQ(scaler->width(), 900 / 1.25) << "a scale of 0 or NaN is ignored";

    w->show();
    test::WaitUntil([] { return false; }, 100);
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

TEST_F(MainWindowTest, GeometryIsSavedOnceAfterABurstOfMovesAndAtClose) {
    QQmlApplicationEngine engine;
    App::ConfigureEngine(engine);
    MainWindow window(engine);
    QQuickWindow* w = window.Window();
    window.Show();
    test::WaitUntil([] { return false; }, 800);  // the first reported geometry is saved too
    std::filesystem::remove(AppFile());

    for (int i = 0; i < 8; ++i) {
        w->setPosition(100 + 10 * i, 100);
        test::WaitUntil([] { return false; }, 100);
        EXPECT_FALSE(std::filesystem::exists(AppFile())) << "not while moving, step " << i;
    }
    test::WaitUntil([] { return false; }, 300);
    EXPECT_FALSE(std::filesystem::exists(AppFile()));
    ASSERT_TRUE(test::WaitUntil([] { return std::filesystem::exists(AppFile()); }, 1000));
    const std::string saved = test::ReadFile(AppFile());
    EXPECT_NE(saved.find("\"X\": 170"), std::string::npos) << saved;

    w->resize(1000, 700);
    test::WaitUntil([] { return false; }, 200);  // the size change arrives as a window-system event
    bool closed = false;
    QObject::connect(&window, &MainWindow::closing, [&] { closed = true; });
    w->close();
    EXPECT_TRUE(closed);
    const std::string atClose = test::ReadFile(AppFile());
    EXPECT_NE(atClose.find("\"Width\": 1000"), std::string::npos) << atClose;
    EXPECT_NE(atClose.find("\"Maximized\": false"), std::string::npos) << atClose;
    EXPECT_TRUE(test::QtMessages::All().isEmpty()) << test::QtMessages::All().join("\n").toStdString();
}

}  // namespace
}  // namespace qm

#include "MainWindow_test.moc"
