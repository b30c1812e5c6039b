#include "app/App.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QQuickStyle>
#include <chrono>

#include "Views/MainWindow.h"
#include "app/QuitSignals.h"
#include "shell/AppSettings.h"
#include "shell/AtomicFile.h"
#include "shell/ExitWatchdog.h"
#include "shell/UriSchemeRegistrar.h"
#include "workflow/MainViewModel.h"

Q_IMPORT_QML_PLUGIN(QuillmarchPlugin)

namespace qm {

namespace {

// Debian's fonts-inter; fontconfig usually knows them already, but registering the files keeps the
// face when fontconfig's cache is stale.
constexpr const char* kInterFolder = "/usr/share/fonts/opentype/inter";
constexpr const char* kInterFaces[] = {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf"};

// How long the end may take once the window has closed: the image loader alone waits up to 3 s.
constexpr std::chrono::milliseconds kEndGrace{5000};

}  // namespace

void App::Configure() {
    // Every control is restyled from the theme; Basic has no platform look to fight with.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The toolkit's own diagnostics from warning level up.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
}

void App::Initialize(QGuiApplication& app) {
    QGuiApplication::setApplicationName(QStringLiteral("Quillmarch"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillmarch"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillmarch"));
    for (const char* face : kInterFaces) {
        const QString path = QDir(QString::fromLatin1(kInterFolder)).filePath(QString::fromLatin1(face));
        if (QFile::exists(path)) QFontDatabase::addApplicationFont(path);
    }
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(13);
    app.setFont(font);
    app.setWindowIcon(QIcon(QStringLiteral(":/assets/icon.png")));
}

void App::ConfigureEngine(QQmlEngine& engine) { engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

void App::Connect(MainWindow& window, MainViewModel& viewModel) {
    window.SetViewModel(&viewModel);
    // Closing ends a scan at once and finishes the cache's writes; frames still being measured
    // are left to end on their own, so the process exits promptly.
    QObject::connect(&window, &MainWindow::closing, &viewModel, [&viewModel] { viewModel.Shutdown(); });
}

void App::CloseOnSignals(QuitSignals& quit, MainWindow& window) {
    QObject::connect(&quit, &QuitSignals::received, &window, [&window] {
        QQuickWindow* w = window.Window();
        if (!w || !w->isVisible() || !w->close()) QGuiApplication::quit();
    });
}

int App::Run(int& argc, char** argv) {
    // First, so it is disarmed last: after the view model, the window and the application object.
    ExitWatchdog watchdog;
    Configure();
    QGuiApplication app(argc, argv);
    Initialize(app);
    // A quit signal (logout, shutdown, Ctrl+C) ends the program as a close does; one that comes
    // while the window is being made waits in the pipe for the loop.
    QuitSignals quitSignals;

    UriSchemeRegistrar::EnsureRegistered();
    // A save of the settings killed mid-write last time left its temporary file; this instance
    // holds the lock, so no other save can be under way.
    RemoveLeftoverTemporaries(AppSettings::FilePath());
    QQmlApplicationEngine engine;
    ConfigureEngine(engine);
    MainWindow window(engine);  // reads "app.json" and restores the saved geometry and scale
    // Opens the scan cache, makes the sign-in and upload view models and starts its background loads.
    MainViewModel viewModel;
    Connect(window, viewModel);
    CloseOnSignals(quitSignals, window);
    window.Show();
    const int status = QGuiApplication::exec();
    // Shutdown again (it does nothing twice) in case the loop ended without the window closing: the
    // scan cache is written out and the settings saved before the watchdog may end the process.
    // From here a worker stuck in a read cannot keep the process, and the instance lock, alive. The
    // process ends with 0 whatever the loop reported, as start-up's own end does.
    viewModel.Shutdown();
    watchdog.Arm(0, kEndGrace);
    // The view model goes before the window and the engine that show it.
    window.SetViewModel(nullptr);
    return status;
}

}  // namespace qm
