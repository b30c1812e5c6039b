// frame_memory --folder DIR [--budget-mb N] [--workers N]
// Measures every FITS file of DIR (metrics on, no cache, no network model) through the scan
// worker, as a scan does, and prints one JSON object: frames, errors, seconds, the memory budget
// the frames were admitted against ("budget_mb", 0 = the program's own: half the memory) and the
// process's peak resident memory ("peak_rss_mb"). --budget-mb -1 admits without a budget.
// Frames for it: make_large_frames.py. Exit 1 when a frame failed, 2 on bad arguments.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QCoreApplication>

#include "engine/FrameAnalyzer.h"
#include "workflow/FolderListing.h"
#include "workflow/ScanWorker.h"

int main(int argc, char** argv) {
    std::string folder;
    long long budgetMb = 0;
    int workers = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--folder" && hasValue) folder = argv[++i];
        else if (arg == "--budget-mb" && hasValue) budgetMb = std::atoll(argv[++i]);
        else if (arg == "--workers" && hasValue) workers = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: frame_memory --folder DIR [--budget-mb N] [--workers N]\n");
            return 2;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: frame_memory --folder DIR [--budget-mb N] [--workers N]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const auto listing = qm::FolderListing::List({{folder}, false, "rejected"});
    if (!listing.Error.empty() || listing.Files.empty()) {
        std::fprintf(stderr, "frame_memory: no frames in %s %s\n", folder.c_str(), listing.Error.c_str());
        return 2;
    }
    qm::ScanRequest request;
    request.Files = listing.Files;
    request.Metrics = true;
    request.Workers = workers;
    request.MemoryBudgetBytes = budgetMb > 0 ? budgetMb << 20 : budgetMb < 0 ? -1 : 0;
    const long long budgetShown = budgetMb != 0 ? budgetMb : qm::FrameAnalyzer::FrameMemoryBudget() >> 20;

    qm::ScanWorker worker;
    bool ended = false;
    const auto start = std::chrono::steady_clock::now();
    const int generation = worker.StartAsync(request, [&](bool) { ended = true; });
    int frames = 0, errors = 0;
    auto drain = [&] {
        qm::ScanItem item;
        while (worker.TryPop(item)) {
            if (item.Generation != generation) continue;
            ++frames;
            if (item.Result->Error) {
                ++errors;
                std::fprintf(stderr, "%s: %s\n", item.Result->Path.c_str(), item.Result->Error->c_str());
            }
        }
    };
    while (!ended) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        drain();
    }
    drain();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"frames\": %d, \"errors\": %d, \"seconds\": %.2f, \"budget_mb\": %lld, \"peak_rss_mb\": %.0f}\n",
                frames, errors, seconds, budgetMb < 0 ? -1LL : budgetShown, usage.ru_maxrss / 1024.0);
    return errors > 0 ? 1 : 0;
}
