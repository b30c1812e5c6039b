// Scans folders headless through the main view model, signs in with an API token, rebuilds the
// upload surface, uploads every ticked ready row and follows the service's filing, then prints one
// JSON line: per group its key, target, frame count, status and flag; the frames synced and not;
// and the final upload line. Exit 0 when every ticked ready row was filed, 1 otherwise, 2 for a
// wrong command line.
//
// usage: upload_folder --base-url URL --token TOKEN [--labels "a,b"] [--location-id N]
//                      [--equipment-id N] [--poll-limit SECONDS] [--metrics] FOLDER...
// --metrics measures the frames as a scan with Metrics on does, so the records carry the measured
// star count, HFR, FWHM and eccentricity; without it only the headers are read.
// Settings and the scan cache live in a scratch folder: the user's own files are never touched.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "batching/BatchViewModel.h"
#include "sync/PublishViewModel.h"
#include "workflow/MainViewModel.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: upload_folder --base-url URL --token TOKEN [--labels \"a,b\"] [--location-id N] [--equipment-id N] "
                 "[--poll-limit SECONDS] [--metrics] FOLDER...\n");
    return 2;
}

std::optional<long long> Number(const char* text) {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (!end || *end != '\0' || end == text) return std::nullopt;
    return v;
}

template <class Done>
void Wait(Done done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void Print(const nlohmann::json& j) { std::printf("%s\n", j.dump().c_str()); }

}  // namespace

int main(int argc, char** argv) {
    std::string baseUrl, token, labels;
    std::optional<long long> locationId, equipmentId;
    long long pollLimit = 30 * 60;
    bool labelsGiven = false;
    bool metrics = false;
    QStringList folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return ++i < argc ? argv[i] : nullptr; };
        if (arg == "--base-url") {
            const char* v = value();
            if (!v) return Usage();
            baseUrl = v;
        } else if (arg == "--token") {
            const char* v = value();
            if (!v) return Usage();
            token = v;
        } else if (arg == "--labels") {
            const char* v = value();
            if (!v) return Usage();
            labels = v;
            labelsGiven = true;
        } else if (arg == "--location-id" || arg == "--equipment-id" || arg == "--poll-limit") {
            const char* v = value();
            const auto n = v ? Number(v) : std::nullopt;
            if (!n || *n < 0) return Usage();
            if (arg == "--location-id")
                locationId = n;
            else if (arg == "--equipment-id")
                equipmentId = n;
            else
                pollLimit = *n;
        } else if (arg == "--metrics") {
            metrics = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            folders << QString::fromStdString(arg);
        }
    }
    if (folders.isEmpty() || baseUrl.empty() || token.empty()) return Usage();

    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "upload_folder: no scratch folder\n");
        return 1;
    }
    const std::string root = scratch.path().toStdString();
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The service address for this run only.
    ::setenv("QUILLMARCH_BASE_URL", baseUrl.c_str(), 1);

    QGuiApplication app(argc, argv);
    qm::MainViewModel vm(nullptr, root + "/scans.db");
    qm::PublishViewModel* publish = vm.Publish();
    qm::BatchViewModel* batch = vm.Batch();
    batch->SetPollTiming(std::chrono::seconds(3), std::chrono::seconds(pollLimit));
    nlohmann::json out;

    // Signed in first, so the scan's own rebuild already matches the account.
    publish->SetApiTokenInput(QString::fromStdString(token));
    QFuture<void> signIn = publish->UseTokenAsync();
    Wait([&] { return signIn.isFinished(); });
    if (!publish->IsSignedIn()) {
        out["error"] = publish->AccountStatus().toStdString();
        Print(out);
        vm.Shutdown();
        return 1;
    }
    if (labelsGiven) publish->SetLabels(QString::fromStdString(labels));

    vm.SetCalculateMetrics(metrics);
    vm.SetFolderPath(folders.join(QStringLiteral("; ")));
    QFuture<void> scan = vm.AnalyseAsync();
    Wait([&] { return scan.isFinished() && vm.IsJudgeIdle() && !vm.IsRejudging(); });
    batch->Rebuild();
    Wait([&] { return !batch->IsRebuilding(); });

    auto fail = [&](const std::string& message) {
        out["error"] = message;
        Print(out);
        vm.Shutdown();
        return 1;
    };
    // The bulk bar over every row.
    batch->selectAllRows();
    if (locationId) {
        const int index = batch->LocationChoices()->indexOfId(*locationId);
        if (index < 0) return fail("location " + std::to_string(*locationId) + " is not in the account");
        batch->SetBulkLocationIndex(index);
        batch->ApplyBulkLocationCommand()->execute();
    }
    if (equipmentId) {
        const int index = batch->EquipmentChoices()->indexOfId(*equipmentId);
        if (index < 0) return fail("equipment " + std::to_string(*equipmentId) + " is not in the account");
        batch->SetBulkEquipmentIndex(index);
        batch->ApplyBulkEquipmentCommand()->execute();
    }

    std::vector<QString> readyKeys;
    for (const auto* row : batch->Rows())
        if (row->IsIncluded() && row->IsReady()) readyKeys.push_back(row->Key());
    QFuture<void> upload = batch->UploadReadyAsync();
    Wait([&] { return upload.isFinished(); });

    bool allFiled = !readyKeys.empty();
    for (const auto& key : readyKeys) {
        const qm::BatchGroupRow* row = batch->RowByKey(key);
        if (!row) {
            allFiled = false;
            continue;
        }
        bool synced = true;
        for (const auto& f : row->Group()->Frames)
            if (f->CanUpload() && !f->IsSynced()) synced = false;
        const QString& status = row->Status();
        // Filed: every frame accepted and the service's filing seen to its end without failures.
        const bool filed = (synced && !row->HadStagingFailures && status.endsWith(QStringLiteral(" and filed on Quillmarch."))) ||
                           status == QStringLiteral("Nothing new to upload.");
        if (!filed) allFiled = false;
    }

    nlohmann::json groups = nlohmann::json::array();
    int syncedFrames = 0, notSynced = 0;
    for (const auto* row : batch->Rows()) {
        groups.push_back({{"key", row->Key().toStdString()},
                          {"TargetLabel", row->TargetLabel().toStdString()},
                          {"FrameCount", row->FrameCount()},
                          {"DisplayStatus", row->DisplayStatus().toStdString()},
                          {"Flag", row->Flag().toStdString()}});
        for (const auto& f : row->Group()->Frames) (f->IsSynced() ? syncedFrames : notSynced) += 1;
    }
    out["groups"] = groups;
    out["synced"] = syncedFrames;
    out["not_synced"] = notSynced;
    out["UploadStatus"] = batch->UploadStatus().toStdString();
    Print(out);
    vm.Shutdown();
    return allFiled ? 0 : 1;
}
