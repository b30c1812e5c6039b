// Scans folders headless through the main view model, as the window would, and prints one JSON
// line: frames, seconds, frames per second, the longest stall of the UI thread and its longest
// single step (wall time and the thread's CPU time), rows and verdicts, and the longest of the
// clicks on the verdict filters and the rail that follow.
//
// usage: scan_folder [--cache DB] [--storage] [--move rejected|good --mode subfolder|tree|flat
//                    [--to NAME_OR_FOLDER]] [--report [--report-target TARGET] [--report-night yyyy-MM-dd]]
//                    FOLDER...
//        scan_folder --picker ROOT
// --storage adds the storage advice as "storage"; --move then moves the frames as the move dialog
// would and adds "moved", "failed", "move_status" and "move_error"; --picker prints the
// multi-folder picker's list for ROOT as "picker" instead of scanning. With --report the line also
// holds "report": the night report of that target and night, as the Report view builds it (by
// default the latest night of the first target), or null; it is taken before any move.
// Without --cache the scan cache is a fresh one in a scratch folder; run twice with the same
// --cache to see the cached figures. Settings are read from and written to a scratch folder, so
// the user's own "app.json" is never touched.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench/ScanFolderReport.h"
#include "shell/AppSettings.h"
#include "workflow/MainViewModel.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: scan_folder [--cache DB] [--storage] [--move rejected|good --mode subfolder|tree|flat "
                 "[--to NAME_OR_FOLDER]] [--report [--report-target TARGET] [--report-night yyyy-MM-dd]] FOLDER...\n"
                 "       scan_folder --picker ROOT\n");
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

// The storage advice as one JSON object.
std::string StorageJson(const qm::StorageSummary& s) {
    std::string out = "{\"total_freed_bytes\": " + std::to_string(s.TotalFreedBytes) +
                      ", \"weaker_kept_bytes\": " + std::to_string(s.WeakerKeptBytes) +
                      ", \"scanned_bytes\": " + std::to_string(s.ScannedBytes) +
                      ", \"kept_count\": " + std::to_string(s.KeptCount) +
                      ", \"recommended_count\": " + std::to_string(s.RecommendedCount) +
                      ", \"weaker_kept_count\": " + std::to_string(s.WeakerKeptCount) +
                      ", \"held_back_count\": " + std::to_string(s.HeldBackCount) +
                      ", \"held_back_targets\": " + std::to_string(s.HeldBackTargets) +
                      ", \"headline\": " + JsonText(s.Headline()) + ", \"detail\": " + JsonText(s.Detail()) + ", \"groups\": [";
    for (std::size_t i = 0; i < s.Groups.size(); ++i) {
        const qm::SummaryGroup& g = *s.Groups[i];
        char hours[96];
        std::snprintf(hours, sizeof hours, "\"total_hours\": %.4f, \"kept_hours\": %.4f", g.TotalHours, g.KeptHours);
        out += (i ? ", " : "") + std::string("{\"target\": ") + JsonText(g.Target) + ", \"filter\": " + JsonText(g.Filter) +
               ", \"label\": " + JsonText(g.Label()) + ", \"kept\": " + std::to_string(g.KeptFrames.size()) +
               ", \"weaker\": " + std::to_string(g.WeakerFrames.size()) +
               ", \"unusable\": " + std::to_string(g.UnusableFrames.size()) +
               ", \"recommended\": " + std::to_string(g.Recommended().size()) + ", " + hours +
               ", \"freed_bytes\": " + std::to_string(g.FreedBytes()) + ", \"freed\": " + JsonText(g.Freed()) +
               ", \"advice\": " + JsonText(g.Advice()) + ", \"needs_look\": " + (g.NeedsLook() ? "true" : "false") + "}";
    }
    return out + "]}";
}

// Waits as the window's event loop does: asleep until an event comes. (The overload with a time
// limit drops WaitForMoreEvents: the UI thread would spin at full speed, unlike the window's,
// taking a core from the scan and skewing the stalls it measures.)
template <class Pred>
void SpinUntil(Pred done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The application, timing every event the UI thread handles from the event loop (nested sends
// count with the event that made them): the longest in wall time and in the thread's CPU time.
// The CPU time is the step's own cost, which the load of the machine hardly changes.
class StepTimingApp : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ != 0 || !timing_) {
            const bool done = QGuiApplication::notify(receiver, event);
            --depth_;
            return done;
        }
        QElapsedTimer wall;
        wall.start();
        const double cpu = ThreadCpuMs();
        const bool done = QGuiApplication::notify(receiver, event);
        LongestCpuMs = std::max(LongestCpuMs, ThreadCpuMs() - cpu);
        LongestWallMs = std::max(LongestWallMs, double(wall.nsecsElapsed()) / 1e6);
        --depth_;
        return done;
    }
    void SetTiming(bool on) { timing_ = on; }
    double LongestWallMs = 0, LongestCpuMs = 0;

private:
    int depth_ = 0;
    bool timing_ = false;
};

// The rail's first night node, else its first node.
qm::RailNodePtr NightToPick(const std::vector<qm::RailNodePtr>& top) {
    qm::RailNodePtr first;
    std::function<qm::RailNodePtr(const std::vector<qm::RailNodePtr>&)> night =
        [&](const std::vector<qm::RailNodePtr>& nodes) -> qm::RailNodePtr {
        for (const auto& node : nodes) {
            if (!first) first = node;
            if (node->Kind() == qm::RailNode::NightKind) return node;
            if (auto inner = night(node->Children())) return inner;
        }
        return nullptr;
    };
    const qm::RailNodePtr found = night(top);
    return found ? found : first;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cachePath;
    QStringList folders;
    bool report = false;
    QString reportTarget, reportNight;
    bool storage = false;
    QString moveKind, moveMode, moveTo, pickerRoot;
    bool hasTo = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](QString& into) {
            if (++i >= argc) return false;
            into = QString::fromLocal8Bit(argv[i]);
            return true;
        };
        if (arg == "--cache") {
            if (++i >= argc) return Usage();
            cachePath = argv[i];
        } else if (arg == "--report") {
            report = true;
        } else if (arg == "--report-target" || arg == "--report-night") {
            if (++i >= argc) return Usage();
            (arg == "--report-target" ? reportTarget : reportNight) = QString::fromLocal8Bit(argv[i]);
        } else if (arg == "--storage") {
            storage = true;
        } else if (arg == "--move") {
            if (!value(moveKind) || (moveKind != "rejected" && moveKind != "good")) return Usage();
        } else if (arg == "--mode") {
            if (!value(moveMode) || (moveMode != "subfolder" && moveMode != "tree" && moveMode != "flat")) return Usage();
        } else if (arg == "--to") {
            if (!value(moveTo)) return Usage();
            hasTo = true;
        } else if (arg == "--picker") {
            if (!value(pickerRoot)) return Usage();
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            folders << QString::fromStdString(arg);
        }
    }
    if ((!reportTarget.isEmpty() || !reportNight.isEmpty()) && !report) return Usage();
    if (moveKind.isEmpty() != moveMode.isEmpty() || (hasTo && moveKind.isEmpty())) return Usage();
    if (pickerRoot.isEmpty() ? folders.isEmpty() : !folders.isEmpty()) return Usage();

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

    StepTimingApp app(argc, argv);
    // The application set the C library to the user's locale; JSON numbers need a point.
    std::setlocale(LC_NUMERIC, "C");
    qm::MainViewModel vm(nullptr, cachePath);
    if (!pickerRoot.isEmpty()) {
        qm::FolderPickerViewModel& picker = *vm.FolderPicker();
        QFuture<void> listed = picker.SetRootAsync(pickerRoot);
        SpinUntil([&] { return listed.isFinished(); });
        std::string list;
        for (const auto& choice : picker.FullListing())
            list += (list.empty() ? "" : ", ") + std::string("{\"relative_path\": ") + JsonText(choice->RelativePath()) +
                    ", \"frame_count\": " + std::to_string(choice->FrameCount()) + "}";
        std::printf("{\"picker\": [%s], \"message\": %s, \"left_out\": %s}\n", list.c_str(),
                    JsonText(picker.Message()).c_str(), JsonText(picker.LeftOutNote()).c_str());
        vm.Shutdown();
        return 0;
    }
    vm.SetCalculateMetrics(true);
    for (const auto& profile : vm.Profiles())
        if (profile->IsBuiltIn && profile->Name == "Balanced") vm.SetSelectedProfile(profile);
    vm.SetFolderPath(folders.join(QStringLiteral("; ")));

    // The UI thread's stalls: the longest gap between ticks of a 5 ms timer, less the interval.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });

    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    probe.start();
    app.SetTiming(true);
    QFuture<void> run = vm.AnalyseAsync();
    SpinUntil([&] { return run.isFinished() && vm.IsJudgeIdle() && !vm.IsRejudging(); });
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    app.SetTiming(false);
    probe.stop();

    // What a user clicks next on the results, each timed from the click until the window's
    // thread has handled what it posted: the verdict filters, a night picked in the rail (a
    // session where the rail has no nights), and back to everything.
    double longestClick = 0;
    const auto click = [&](const std::function<void()>& action) {
        QElapsedTimer wall;
        wall.start();
        action();
        QCoreApplication::processEvents();
        longestClick = std::max(longestClick, double(wall.nsecsElapsed()) / 1e6);
    };
    const qm::RailNodePtr pick = NightToPick(vm.RailItems()->Nodes());
    if (!vm.AllRows().empty()) {
        click([&] { vm.SetVerdictFilter(int(qm::VerdictFilter::Good)); });
        click([&] { vm.SetVerdictFilter(int(qm::VerdictFilter::Rejected)); });
        click([&] { vm.SetVerdictFilter(int(qm::VerdictFilter::All)); });
        if (pick) click([&] { vm.SetSelectedSession(pick); });
        click([&] { vm.SetSelectedSession(nullptr); });
    }

    int frames = 0;
    for (const auto& row : vm.AllRows())
        if (!row->Result().Error) ++frames;
    const QString scanStatus = vm.Status();
    const int rows = vm.RowsModel()->count(), good = vm.GoodCount(), bad = vm.BadCount();

    std::string extra;
    if (report) extra += ", \"report\": " + qm::ScanFolderReport(vm, reportTarget, reportNight);
    if (storage) {
        vm.SetViewMode(int(qm::ViewMode::Summary));
        extra += ", \"storage\": " + (vm.Storage() ? StorageJson(*vm.Storage()) : std::string("null"));
    }
    if (!moveKind.isEmpty()) {
        // As the move dialog: open it on the frames of that verdict, choose, confirm.
        vm.openMove(moveKind == "good" ? QStringLiteral("good") : QStringLiteral("bad"), moveKind);
        const std::vector<qm::FrameRowPtr> planned = vm.IsMoveVisible() ? vm.MoveRows() : std::vector<qm::FrameRowPtr>{};
        int moved = 0, failed = 0;
        if (vm.IsMoveVisible()) {
            if (moveMode == "tree") vm.SetMoveToTree(true);
            else if (moveMode == "flat") vm.SetMoveToFlat(true);
            else vm.SetMoveToSubfolder(true);
            if (hasTo) (moveMode == "subfolder" ? vm.SetMoveSubfolder(moveTo) : vm.SetMoveRoot(moveTo));
            QFuture<void> moving = vm.ConfirmMoveAsync();
            SpinUntil([&] { return moving.isFinished(); });
            if (!vm.IsMoveVisible()) {
                for (const auto& row : planned)
                    if (std::find(vm.AllRows().begin(), vm.AllRows().end(), row) == vm.AllRows().end()) ++moved;
                failed = static_cast<int>(planned.size()) - moved;
            }
        }
        extra += ", \"moved\": " + std::to_string(moved) + ", \"failed\": " + std::to_string(failed) +
                 ", \"move_status\": " + JsonText(vm.Status()) + ", \"move_error\": " + JsonText(vm.MoveError());
    }
    std::printf("{\"frames\": %d, \"seconds\": %.3f, \"frames_per_second\": %.2f, \"longest_stall_ms\": %lld, "
                "\"longest_step_ms\": %.1f, \"longest_step_cpu_ms\": %.1f, \"rows\": %d, \"good\": %d, \"bad\": %d, \"status\": %s, \"cache\": %s, "
                "\"longest_click_ms\": %.1f%s}\n",
                frames, seconds, seconds > 0 ? frames / seconds : 0.0,
                static_cast<long long>(std::max<qint64>(0, longestGap - 5)), app.LongestWallMs, app.LongestCpuMs, rows,
                good, bad,
                JsonText(scanStatus).c_str(), JsonText(vm.CacheSummary()).c_str(), longestClick, extra.c_str());
    vm.Shutdown();
    return 0;
}
