// Scans a folder through the main view model (headless, metrics on, one scan cache), clears the
// results and scans again, CYCLES times, and prints one JSON line per cycle: the resident memory
// and the heap in use (malloc's statistics) after the scan and after the clear, and the rows,
// frame rows and results still alive after the clear. What a clear leaves behind shows as growth
// from one cycle to the next.
//
// usage: clear_cycles [--cycles N] FOLDER
#include <malloc.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRows.h"
#include "workflow/MainViewModel.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: clear_cycles [--cycles N] FOLDER\n");
    return 2;
}

template <class Pred>
void SpinUntil(Pred done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Lets queued work (deferred deletes, a freeing thread's hand-back) run for `ms`.
void Drain(int ms) {
    bool over = false;
    QTimer::singleShot(ms, [&] { over = true; });
    SpinUntil([&] { return over; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double HeapMb() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
    int cycles = 8;
    QString folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cycles" && i + 1 < argc) cycles = std::atoi(argv[++i]);
        else if (!arg.empty() && arg[0] == '-') return Usage();
        else if (folder.isEmpty()) folder = QString::fromLocal8Bit(argv[i]);
        else return Usage();
    }
    if (folder.isEmpty() || cycles < 1) return Usage();

    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    const std::string root = scratch.path().toStdString();
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    qm::MainViewModel vm(nullptr, root + "/scans.db");
    vm.SetCalculateMetrics(true);
    vm.SetFolderPath(folder);

    for (int cycle = 1; cycle <= cycles; ++cycle) {
        QFuture<void> run = vm.AnalyseAsync();
        SpinUntil([&] { return run.isFinished() && vm.IsJudgeIdle() && !vm.IsRejudging(); });
        Drain(300);
        const int rows = int(vm.AllRows().size());
        const double scanRss = qm::bench::ResidentMb(), scanHeap = HeapMb();
        // What the rows were, to see whether the clear let them go.
        std::vector<std::weak_ptr<qm::FrameRow>> rowsSeen;
        std::vector<std::weak_ptr<qm::FrameResult>> resultsSeen;
        for (const auto& row : vm.AllRows()) {
            rowsSeen.push_back(row);
            resultsSeen.push_back(row->ResultPtr());
        }
        vm.ClearScan();
        Drain(500);
        int rowsAlive = 0, resultsAlive = 0;
        for (const auto& row : rowsSeen) rowsAlive += !row.expired();
        for (const auto& result : resultsSeen) resultsAlive += !result.expired();
        std::printf("{\"cycle\": %d, \"rows\": %d, \"scan_rss_mb\": %.1f, \"scan_heap_mb\": %.1f, \"clear_rss_mb\": %.1f, "
                    "\"clear_heap_mb\": %.1f, \"rows_alive\": %d, \"results_alive\": %d}\n",
                    cycle, rows, scanRss, scanHeap, qm::bench::ResidentMb(), HeapMb(), rowsAlive, resultsAlive);
        std::fflush(stdout);
    }
    vm.Shutdown();
    return 0;
}
