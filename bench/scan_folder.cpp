// Scans folders headless through the main view model, as the window would, and prints one JSON
// line: frames, seconds, frames per second, the longest stall of the UI thread, rows and verdicts.
//
// usage: scan_folder [--cache DB] [--report [--report-target TARGET] [--report-night yyyy-MM-dd]] FOLDER...
// With --report the line also holds "report": the night report of that target and night, as the
// Report view builds it (by default the latest night of the first target), or null.
// Without --cache the scan cache is a fresh one in a scratch folder; run twice with the same
// --cache to see the cached figures. Settings are read from and written to a scratch folder, so
// the user's own "app.json" is never touched.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ScanFolderReport.h"
#include "shell/AppSettings.h"
#include "workflow/MainViewModel.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: scan_folder [--cache DB] [--report [--report-target TARGET] [--report-night yyyy-MM-dd]] FOLDER...\n");
    return 2;
}

std::string JsonText(const QString& text) {
    std::string out = "\"";
    for (char c : text.toStdString()) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    std::string cachePath;
    QStringList folders;
    bool report = false;
    QString reportTarget, reportNight;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cache") {
            if (++i >= argc) return Usage();
            cachePath = argv[i];
        } else if (arg == "--report") {
            report = true;
        } else if (arg == "--report-target" || arg == "--report-night") {
            if (++i >= argc) return Usage();
            (arg == "--report-target" ? reportTarget : reportNight) = QString::fromLocal8Bit(argv[i]);
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            folders << QString::fromStdString(arg);
        }
    }
    if (folders.isEmpty()) return Usage();
    if ((!reportTarget.isEmpty() || !reportNight.isEmpty()) && !report) return Usage();

    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "scan_folder: no scratch folder\n");
        return 1;
    }
    const std::string root = scratch.path().toStdString();
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (cachePath.empty()) cachePath = root + "/scans.db";

    QGuiApplication app(argc, argv);
    qm::MainViewModel vm(nullptr, cachePath);
    vm.SetCalculateMetrics(true);
    for (const auto& profile : vm.Profiles())
        if (profile->IsBuiltIn && profile->Name == "Balanced") vm.SetSelectedProfile(profile);
    vm.SetFolderPath(folders.join(QStringLiteral("; ")));

    // The UI thread's stalls: the longest gap between ticks of a 5 ms timer, less the interval.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });

    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    probe.start();
    QFuture<void> run = vm.AnalyseAsync();
    while (!run.isFinished() || !vm.IsJudgeIdle() || vm.IsRejudging())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    probe.stop();

    int frames = 0;
    for (const auto& row : vm.AllRows())
        if (!row->Result().Error) ++frames;
    std::printf("{\"frames\": %d, \"seconds\": %.3f, \"frames_per_second\": %.2f, \"longest_stall_ms\": %lld, "
                "\"rows\": %d, \"good\": %d, \"bad\": %d, \"status\": %s, \"cache\": %s%s}\n",
                frames, seconds, seconds > 0 ? frames / seconds : 0.0,
                static_cast<long long>(std::max<qint64>(0, longestGap - 5)), vm.RowsModel()->count(),
                vm.GoodCount(), vm.BadCount(), JsonText(vm.Status()).c_str(), JsonText(vm.CacheSummary()).c_str(),
                report ? (", \"report\": " + qm::ScanFolderReport(vm, reportTarget, reportNight)).c_str() : "");
    vm.Shutdown();
    return 0;
}
