// grid_sort [--rows N] [--rounds R] [--size WxH] [--scale S] [--shot DIR]
// The window (offscreen unless QT_QPA_PLATFORM says otherwise) over N synthetic frame rows
// (default 10,000), the selection two thirds down the list, and R rounds (default 3) of clicks on
// the frames grid's column titles: Verdict, Trail, Trail again (descending), Trail again
// (ascending). For each click, the wait until the window has answered: the click handled, the
// grid laid out again and a frame drawn. Prints one JSON object: rows, the median wait of each
// click over the rounds in "wait_ms", the longest in "longest_wait_ms", and the resident memory
// before the rows, with the rows and after the clicks in "rss_mb". The window is 1280 x 800 at
// scale 1 unless --size and --scale say otherwise; --shot saves the window after the last click,
// and the table view sorted the same way, as PNG files in DIR. Exit 2 on bad arguments.
#include <unistd.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Views/MainWindow.h"
#include "bench/BenchRows.h"
#include "app/App.h"
#include "workflow/MainViewModel.h"

namespace {

namespace fs = std::filesystem;

QQuickItem* HeaderCell(QQuickItem* item, int column) {
    if (!item) return nullptr;
    if (item->property("column").isValid() && item->property("column").toInt() == column &&
        item->metaObject()->indexOfProperty("grid") >= 0)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = HeaderCell(child, column)) return found;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 10000, rounds = 3, width = 1280, height = 800;
    double scale = 1;
    QString shots;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rows" && hasValue) rows = std::atoi(argv[++i]);
        else if (arg == "--rounds" && hasValue) rounds = std::atoi(argv[++i]);
        else if (arg == "--size" && hasValue && std::sscanf(argv[++i], "%dx%d", &width, &height) == 2) continue;
        else if (arg == "--scale" && hasValue) scale = std::atof(argv[++i]);
        else if (arg == "--shot" && hasValue) shots = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr, "usage: grid_sort [--rows N] [--rounds R] [--size WxH] [--scale S] [--shot DIR]\n");
            return 2;
        }
    }
    if (rows < 10 || rounds < 1 || width < 100 || height < 100 || scale < 0.5) {
        std::fprintf(stderr, "usage: grid_sort [--rows N] [--rounds R] [--size WxH] [--scale S] [--shot DIR]\n");
        return 2;
    }
    const fs::path home = fs::temp_directory_path() / ("grid_sort-" + std::to_string(::getpid()));
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    qm::App::Configure();
    QGuiApplication app(argc, argv);
    qm::App::Initialize(app);
    std::vector<double> rss;
    {
        QQmlApplicationEngine engine;
        qm::App::ConfigureEngine(engine);
        qm::MainWindow window(engine);
        qm::MainViewModel vm(nullptr, (home / "scans.db").string());
        vm.SetWelcomeVisible(false);
        qm::App::Connect(window, vm);
        window.Show();
        QQuickWindow* w = window.Window();
        vm.SetUiScale(scale);
        w->resize(width, height);
        int frames = 0;
        QObject::connect(w, &QQuickWindow::frameSwapped, [&] { ++frames; });
        // Laid out and drawn since `since` frames were: the window has answered.
        const auto answered = [&](int since) {
            while (QQuickTest::qIsPolishScheduled(w) || frames <= since) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        };
        answered(0);
        rss.push_back(qm::bench::ResidentMb());
        int next = 0;
        while (next < rows)
            vm.DrainFrom([&](qm::ScanItem& item) {
                if (next >= rows) return false;
                item = qm::ScanItem{qm::bench::SyntheticFrame(next++), vm.ScanGeneration()};
                return true;
            });
        vm.ApplyFilter();
        vm.SetSelectedRow(vm.RowsModel()->At(rows * 2 / 3));
        answered(frames);
        rss.push_back(qm::bench::ResidentMb());

        QQuickItem* header = qm::MainWindow::FindItem(w->contentItem(), QStringLiteral("FramesGridHeader"));
        const struct { const char* name; int column; } clicks[] = {
            {"verdict", 1}, {"trail_ascending", 2}, {"trail_descending", 2}, {"trail_ascending_again", 2}};
        std::vector<std::vector<double>> waits(std::size(clicks));
        for (int round = 0; round < rounds; ++round) {
            // Each round starts from the name order, as after a scan.
            vm.SetSort(0, false);
            answered(frames);
            for (std::size_t c = 0; c < std::size(clicks); ++c) {
                QQuickItem* cell = HeaderCell(header, clicks[c].column);
                if (!cell || !cell->isVisible() || cell->width() <= 0) {
                    std::fprintf(stderr, "grid_sort: the column title %d is out of sight at this size\n", clicks[c].column);
                    return 1;
                }
                const QPoint at = cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2)).toPoint();
                QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);  // a click of its own
                QElapsedTimer clock;
                clock.start();
                const int before = frames;
                QTest::mouseClick(w, Qt::LeftButton, {}, at);
                answered(before);
                waits[c].push_back(double(clock.nsecsElapsed()) / 1e6);
            }
        }
        rss.push_back(qm::bench::ResidentMb());
        if (!shots.isEmpty()) {
            const QString stem = shots + QStringLiteral("/grid_sort-%1x%2-%3").arg(width).arg(height).arg(scale);
            w->grabWindow().save(stem + QStringLiteral("-frames.png"));
            vm.SetViewMode(int(qm::ViewMode::Table));
            answered(frames);
            w->grabWindow().save(stem + QStringLiteral("-table.png"));
        }
        std::string medians, longest;
        for (std::size_t c = 0; c < std::size(clicks); ++c) {
            std::vector<double> v = waits[c];
            std::sort(v.begin(), v.end());
            char item[96];
            std::snprintf(item, sizeof item, "%s\"%s\": %.0f", c ? ", " : "", clicks[c].name, v[v.size() / 2]);
            medians += item;
            std::snprintf(item, sizeof item, "%s\"%s\": %.0f", c ? ", " : "", clicks[c].name, v.back());
            longest += item;
        }
        std::printf("{\"rows\": %d, \"wait_ms\": {%s}, \"longest_wait_ms\": {%s}, \"rss_mb\": {\"before\": %.0f, \"rows\": %.0f, "
                    "\"after\": %.0f}}\n",
                    rows, medians.c_str(), longest.c_str(), rss[0], rss[1], rss[2]);
        std::fflush(stdout);
        vm.Shutdown();
        window.SetViewModel(nullptr);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
