#pragma once
// The UI application: the toolkit's set-up (style, font, icon, diagnostics) and the creation of
// the main window with its view model.
class QGuiApplication;
class QQmlEngine;

namespace qm {

class MainWindow;
class MainViewModel;
class QuitSignals;

class App {
public:
    // Builds the application, opens the main window and runs the UI loop until it closes.
    static int Run(int& argc, char** argv);

    // Before the QGuiApplication exists: the control style and the toolkit's log level.
    static void Configure();
    // Once it exists: the Inter font as the UI font and the window icon.
    static void Initialize(QGuiApplication& app);
    // Where the engine finds the program's QML module.
    static void ConfigureEngine(QQmlEngine& engine);
    // Gives the window its view model and ends the view model's work when the window closes.
    static void Connect(MainWindow& window, MainViewModel& viewModel);
    // A quit signal closes the window as the user closes it; when the close is refused, the UI
    // loop ends all the same.
    static void CloseOnSignals(QuitSignals& quit, MainWindow& window);
};

}  // namespace qm
