// startup_time [--overrides N] [--runs R]
// The window's start-up as App::Run does it (settings read, QML built, view model made, window
// shown and first drawn), offscreen, with an "app.json" holding N target-name corrections
// (default 100,000) in a scratch home. Prints one JSON object: "overrides", "file_mb" and the
// median of R runs (default 3) in "startup_ms". Each run is a fresh process (the settings are
// read once per process), so the tool starts itself again with --child. Exit 2 on bad arguments.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "Views/MainWindow.h"
#include "app/App.h"
#include "workflow/MainViewModel.h"

// Measures the time from the start of App's configuration to the first frame, in a fresh process
// for each sample. The parent writes the settings file into a scratch home, points the environment
// there, then spawns its own executable once per run with a pipe as the child's standard output.
// The child's single printed number travels back through that pipe, and the parent sorts the
// samples and reports the middle one. The environment has to be set before the first spawn,
// because the children learn of the scratch home only by inheriting it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

int Child(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    qm::App::Configure();
    QGuiApplication app(argc, argv);
    qm::App::Initialize(app);
    QQmlApplicationEngine engine;
    qm::App::ConfigureEngine(engine);
    qm::MainWindow window(engine);
    qm::MainViewModel viewModel;
    qm::App::Connect(window, viewModel);
    bool drawn = false;
    // Connected before Show, so the first frame cannot go by unnoticed and leave the loop below
    // waiting.
    QObject::connect(window.Window(), &QQuickWindow::frameSwapped, [&] { drawn = true; });
    window.Show();
    while (!drawn) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // The clock stops before the shutdown calls, so teardown is not part of the figure.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f\n", ms);
    std::fflush(stdout);
    viewModel.Shutdown();
    // viewModel is declared after window and is therefore destroyed first; the window is given
    // null before that happens.
    window.SetViewModel(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child") return Child(argc, argv);
    long overrides = 100000;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--overrides" && i + 1 < argc) overrides = std::atol(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: startup_time [--overrides N] [--runs R]\n");
            return 2;
        }
    }
    // The process id in the name keeps runs started side by side out of each other's scratch home.
    const fs::path home = fs::temp_directory_path() / ("startup_time-" + std::to_string(::getpid()));
    fs::create_directories(home / "config" / "Quillmarch");
    fs::create_directories(home / "data");
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    std::string text = "{\n  \"TargetOverrides\": {\n";
    // The separator goes before each entry except the first, so no trailing comma spoils the JSON.
    // With N = 2 the entries are "NGC 0" and "NGC 1" with one comma between them.
    for (long i = 0; i < overrides; ++i)
        text += (i ? ",\n" : "") + std::string("    \"NGC ") + std::to_string(i) + "\": \"Target " + std::to_string(i) + "\"";
    text += "\n  }\n}";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before any child can read it.
    std::ofstream(home / "config" / "Quillmarch" / "app.json", std::ios::binary) << text;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        int out[2];
        if (::pipe(out) != 0) return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char child[] = "--child";
        char* args[] = {argv[0], child, nullptr};
        pid_t pid = 0;
        // /proc/self/exe names the running binary whatever argv[0] or the working directory says.
        // The result is 0 or an error number, and pid is meaningful only when it is 0.
        const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string reply;
        char buf[64];
        // Reads until end of file, which arrives only once no write end is open; that is why the
        // parent closes its own copy first.
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        if (spawned == 0) ::waitpid(pid, &status, 0);
        if (spawned != 0 || reply.empty()) {
            std::fprintf(stderr, "startup_time: a run failed\n");
            return 1;
        }
        times.push_back(std::atof(reply.c_str()));
    }
    std::sort(times.begin(), times.end());
    std::error_code ec;
    fs::remove_all(home, ec);
    // For an even number of runs this takes the upper of the two middle samples: 4 runs give index
    // 2. The index is valid because --runs is raised to at least 1.
    std::printf("{\"overrides\": %ld, \"file_mb\": %.1f, \"startup_ms\": %.0f}\n", overrides,
                double(text.size()) / (1 << 20), times[times.size() / 2]);
    return 0;
}
