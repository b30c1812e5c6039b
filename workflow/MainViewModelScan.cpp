// The UI side of a scan: the folder box, the listing's outcome, which rows stay, the start of
// reading, cancelling and the end sequence. The listing and the reading run in ScanWorker.
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <set>

#include "batching/BatchViewModel.h"
#include "sync/PublishViewModel.h"
#include "viewmodel/DisplayFormat.h"
#include "workflow/MainViewModel.h"

namespace qm {

namespace {

QString Plural(int n, const char* singular, const char* plural) {
    return QString::fromUtf8(n == 1 ? singular : plural);
}

std::string ToStd(const QString& text) { return text.toStdString(); }

}  // namespace

bool MainViewModel::IsFitsFile(const QString& path) { return FolderListing::IsFitsFile(ToStd(path)); }
bool MainViewModel::IsProcessingProduct(const QString& path) { return FolderListing::IsProcessingProduct(ToStd(path)); }
bool MainViewModel::IsScannableFrame(const QString& path) { return FolderListing::IsScannableFrame(ToStd(path)); }

QStringList MainViewModel::SplitFolders(const QString& text) {
    QStringList folders;
    for (const std::string& folder : FolderListing::SplitFolders(ToStd(text))) folders << QString::fromStdString(folder);
    return folders;
}

QFuture<void> MainViewModel::AnalyseAsync() {
    // Files leaving their folders now would be listed half moved.
    if (isMoving_) {
        SetStatus(QStringLiteral("Frames are being moved - scan again when the move has ended."), true);
        QFutureInterface<void> refused;
        refused.reportStarted();
        refused.reportFinished();
        return refused.future();
    }
    analyseRun_.emplace();
    analyseRun_->reportStarted();
    QFuture<void> future = analyseRun_->future();
    // A running re-judge is awaited first: its outcome would otherwise land on a scan's rows.
    if (isRejudging_) {
        startScanAfterRejudge_ = true;
        return future;
    }
    StartScan();
    return future;
}

void MainViewModel::EndRun() {
    if (!analyseRun_) return;
    std::optional<QFutureInterface<void>> run;
    run.swap(analyseRun_);
    run->reportFinished();
}

void MainViewModel::StopScan(const QString& message, bool isError) {
    drainTimer_->stop();
    SetIsRunning(false);
    SetIsCancelling(false);
    SetIsListing(false);
    SetStatus(message, isError);
    EndRun();
}

void MainViewModel::StartScan() {
    const QStringList folders = SplitFolders(folderPath_);
    QStringList missing;
    for (const QString& folder : folders)
        if (!QFileInfo(folder).isDir()) missing << folder;
    if (folders.isEmpty()) {
        SetStatus(QStringLiteral("Choose a folder first."), true);
        return EndRun();
    }
    if (!missing.isEmpty()) {
        SetStatus(QStringLiteral("Folder not found: ") + missing.join(QStringLiteral("; ")), true);
        return EndRun();
    }
    std::vector<std::string> folderList;
    QStringList typed;  // the folders not put into the box by the picker
    for (const QString& folder : folders) {
        folderList.push_back(ToStd(folder));
        const std::string full = ToStd(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
        scanRoots_.insert(full);
        const auto picked = pickedFrom_.find(full);
        if (picked != pickedFrom_.end()) treeBases_[full] = picked->second;
        else typed << QString::fromStdString(full);
    }
    // The tree mode keeps the structure below the picker's root, else below what the folders of
    // this scan share.
    const std::string common = typed.isEmpty() ? std::string() : ToStd(CommonFolder(typed));
    for (const QString& folder : typed) treeBases_[ToStd(folder)] = common;
    foldersScanned_ = static_cast<int>(folders.size());
    const bool subfolders = scanSubfolders_;

    SetIsCancelling(false);
    SetIsRunning(true);
    SetProgress(0);
    SetIsListing(true);
    SetScanHeadline(QStringLiteral("Looking for FITS frames…"));
    SetScanDetail(subfolders ? QStringLiteral("in the folders and their subfolders") : QString());
    SetStatus(subfolders ? QStringLiteral("Looking for FITS frames in the folders and their subfolders…")
                         : QStringLiteral("Looking for FITS frames…"),
              false);

    FolderListing::Request request;
    request.Folders = folderList;
    request.Subfolders = subfolders;
    request.RejectedSubfolder = settings_.RejectedSubfolder;
    worker_->ListAsync(std::move(request), [this](FolderListing::Listing listing) { OnListed(std::move(listing)); });
}

void MainViewModel::OnListed(FolderListing::Listing listing) {
    if (listing.Cancelled) return StopScan(QStringLiteral("Cancelled while looking for frames - nothing was scanned."), false);
    if (!listing.Error.empty())
        return StopScan(QStringLiteral("Could not list the folder: ") + QString::fromStdString(listing.Error), true);

    skipped_ = listing.Skipped;
    skippedNote_.clear();
    if (skipped_ != 0)
        skippedNote_ = QStringLiteral(" Skipped ") + QString::number(skipped_) + QStringLiteral(" processed file") +
                       (skipped_ == 1 ? QString() : QStringLiteral("s")) +
                       QStringLiteral(" (masters, stacks, Siril/APP intermediates).");
    passedOverNote_ = QString::fromStdString(FolderListing::PassedOverNote(listing));
    skippedNote_ += passedOverNote_;
    std::vector<std::string> files = std::move(listing.Files);
    if (files.empty())
        return StopScan((foldersScanned_ == 1 ? QStringLiteral("No FITS frames in that folder.")
                                              : QStringLiteral("No FITS frames in those folders.")) + skippedNote_,
                        true);

    runMetrics_ = calculateMetrics_;
    // Both lists are in ordinal path order: one walk along them, with nothing copied, finds the
    // files already in the results (a set of 50,000 paths took the window's thread 80 ms).
    const auto keeps = [this](const FrameResult& r) {
        // Failed files are always read again, with or without Metrics.
        return !r.Error && (r.Measured || !runMetrics_ || !r.IsLightFrame());
    };
    int already = 0;
    std::vector<std::string> toRead;
    std::vector<std::size_t> staleAt;  // positions in allRows_ of rows whose files are read again
    std::size_t at = 0;
    for (std::string& file : files) {
        while (at < allRows_.size() && allRows_[at]->Result().Path < file) ++at;
        const bool listed = at < allRows_.size() && allRows_[at]->Result().Path == file;
        if (listed && keeps(allRows_[at]->Result())) {
            ++already;
            continue;
        }
        if (listed) staleAt.push_back(at);
        toRead.push_back(std::move(file));
    }
    if (toRead.empty())
        return StopScan(QStringLiteral("Already scanned - all ") + QString::number(already) + QStringLiteral(" frame") +
                            (already == 1 ? QStringLiteral(" is") : QStringLiteral("s are")) +
                            QStringLiteral(" in the results. Clear to scan afresh."),
                        false);

    // Rows of files read again (failed before, or read without measuring) leave the results now.
    if (!staleAt.empty()) {
        std::vector<FrameRowPtr> keptRows;
        keptRows.reserve(allRows_.size() - staleAt.size());
        bool selectionGone = false;
        std::size_t next = 0;
        for (std::size_t i = 0; i < allRows_.size(); ++i) {
            FrameRowPtr& row = allRows_[i];
            if (next < staleAt.size() && staleAt[next] == i) {
                ++next;
                rows_->Remove(row.get());
                if (row == selectedRow_) selectionGone = true;
                continue;
            }
            keptRows.push_back(std::move(row));
        }
        allRows_ = std::move(keptRows);
        ++rowsVersion_;
        // A selection that left the results must not stay selected (its row is gone from every list).
        if (selectionGone) SetSelectedRow(nullptr);
    }
    rowsKeptBefore_ = static_cast<int>(allRows_.size());

    const int count = static_cast<int>(toRead.size());
    SetIsDirty(false);
    scanStart_ = QDateTime::currentDateTimeUtc();
    SetIsListing(false);
    otherFrameCount_ = 0;
    rowsRead_ = rowsStored_ = 0;
    totalCount_ = count;
    UpdateScanStatus(0, count);
    SetStatus((runMetrics_ ? QStringLiteral("Scanning ") + QString::number(count) + QStringLiteral(" frames…")
                           : QStringLiteral("Reading ") + QString::number(count) + QStringLiteral(" headers…")) +
                  skippedNote_,
              false);

    ScanRequest request;
    request.Files = std::move(toRead);
    request.Metrics = runMetrics_;
    if (runMetrics_ && useCnn_) request.CnnModelPath = ToStd(cnnModelPath_);
    request.Cache = cache_;
    request.BeforeRead = beforeRead_;
    scanGeneration_ = worker_->StartAsync(std::move(request), [this](bool cancelled) { OnWorkerDone(cancelled); });
    judge_->BeginStreaming(scanGeneration_);
    drainTimer_->start();
}

void MainViewModel::OnWorkerDone(bool cancelled) {
    runCancelled_ = cancelled || worker_->IsCancelled();
    drainTimer_->stop();
    DrainRest();
}

void MainViewModel::DrainRest() {
    // One drain per turn of the event loop, so input and painting run between drains.
    DrainPending();
    if (worker_->HasPending()) {
        Later([this] { DrainRest(); });
        return;
    }
    FinishScan();
}

void MainViewModel::FinishScan() {
    judge_->EndStreaming();
    if (runCancelled_) {
        const int added = static_cast<int>(allRows_.size()) - rowsKeptBefore_;
        SetStatus(QStringLiteral("Stopping - sorting out the ") + QString::number(added) +
                      QStringLiteral(" frames scanned so far…"),
                  false);
        SetScanHeadline(QStringLiteral("Stopping - sorting out the ") + FormatGrouped(added) +
                        QStringLiteral(" frames scanned so far"));
        if (hasResults_) SetIsDirty(true);
    }
    RefreshCacheSummaryAsync();
    LoadRigHistoryAsync([this] { RunFinalPass(); });
}

void MainViewModel::RunFinalPass() {
    int lights = 0;
    for (const FrameRowPtr& row : allRows_)
        if (row->Result().IsLightFrame()) ++lights;
    SetScanHeadline(QStringLiteral("Checking ") + FormatGrouped(lights) + QStringLiteral(" frames against their sessions"));
    SetScanDetail(QStringLiteral("clouds, transparency, halos and each rig's best"));
    if (allRows_.empty()) return ContinueEndSequence();
    waitingForFinal_ = true;
    // The pass's snapshot of every row is a step of its own. The executor folds the request into
    // the streaming pass still running, so it also waits for it.
    Later([this] { judge_->Request(JudgeKind::Final); });
}

void MainViewModel::ContinueEndSequence() {
    waitingForFinal_ = false;
    ShowVerdicts();
    // The rest is made again from every row in steps of bounded size; the scan counts as
    // running until the last.
    Later([this] { HandOverRows([this] { EndSequenceSummary(); }); });
}

void MainViewModel::EndSequenceSummary() {
    const int light = handedCounts_.Light, unreadable = handedCounts_.Unreadable, unmeasured = handedCounts_.Unmeasured;
    const int added = static_cast<int>(allRows_.size()) - rowsKeptBefore_;
    SetIsRunning(false);
    SetIsCancelling(false);

    QString summary;
    if (runCancelled_) {
        summary = QStringLiteral("Cancelled - kept the ") + QString::number(added) + QStringLiteral(" of ") +
                  QString::number(totalCount_) + QStringLiteral(" frame") + Plural(totalCount_, "", "s") +
                  QStringLiteral(" scanned so far");
        summary += rowsKeptBefore_ == 0 ? QStringLiteral(".")
                                        : QStringLiteral(" (") + QString::number(allRows_.size()) + QStringLiteral(" in the results).");
        summary += CacheNote();
        if (unreadable != 0) summary += QStringLiteral(" ") + QString::number(unreadable) + QStringLiteral(" could not be read.");
        summary += QStringLiteral(" Scan again to finish the rest.");
    } else {
        QStringList parts;
        QString first = rowsKeptBefore_ == 0
                            ? (runMetrics_ ? QStringLiteral("Analysed ") : QStringLiteral("Read "))
                            : QStringLiteral("Added ") + FormatGrouped(added) + QStringLiteral(" frame") +
                                  Plural(added, "", "s") + QStringLiteral(" - now ");
        first += FormatGrouped(light) + QStringLiteral(" light frame") + Plural(light, "", "s");
        parts << first;
        // The frames of the first part: calibration files come from the cache or are read too,
        // but only the skipped part counts them.
        if (rowsStored_ > 0)
            parts << (rowsRead_ == 0 ? QStringLiteral("all from stored scans")
                                     : FormatGrouped(rowsRead_) + QStringLiteral(" read, ") + FormatGrouped(rowsStored_) +
                                           QStringLiteral(" stored"));
        if (unreadable > 0) parts << FormatGrouped(unreadable) + QStringLiteral(" unreadable");
        if (runMetrics_ && useCnn_) parts << QStringLiteral("AI scored");
        if (unmeasured > 0) parts << FormatGrouped(unmeasured) + QStringLiteral(" without metrics (turn on Metrics and Scan)");
        if (otherFrameCount_ > 0 || skipped_ > 0) {
            QStringList items;
            if (otherFrameCount_ > 0) items << FormatGrouped(otherFrameCount_) + QStringLiteral(" calibration");
            if (skipped_ > 0) items << FormatGrouped(skipped_) + QStringLiteral(" processed");
            parts << QStringLiteral("skipped ") + items.join(QStringLiteral(" + ")) + QStringLiteral(" files");
        }
        summary = parts.join(QStringLiteral(" · ")) + QStringLiteral(".");
    }
    summary += passedOverNote_;
    SetStatus(summary, false);
    if (!selectedRow_) SelectFirstRejected();
    EndRun();
}

void MainViewModel::SelectFirstRejected() {
    const auto& shown = rows_->Rows();
    for (const FrameRowPtr& row : shown)
        if (row->Result().Verdict == "bad" && !row->Result().Error) return SetSelectedRow(row);
    SetSelectedRow(shown.empty() ? nullptr : shown.front());
}

void MainViewModel::Cancel() {
    if (!isRunning_ || worker_->IsCancelled()) return;
    SetIsCancelling(true);
    const int done = worker_->Counters().Done;
    SetStatus(QStringLiteral("Stopping - keeping the ") + QString::number(done) + QStringLiteral(" frame") +
                  Plural(done, "", "s") + QStringLiteral(" scanned so far…"),
              false);
    SetScanHeadline(isListing_ ? QStringLiteral("Stopping…")
                               : QStringLiteral("Stopping - keeping the ") + FormatGrouped(done) +
                                     QStringLiteral(" frame") + Plural(done, "", "s") + QStringLiteral(" scanned so far"));
    SetScanDetail(QString());
    worker_->Cancel();
}

// Counts the frames kept, as the sentence before it does; calibration files are not among them.
QString MainViewModel::CacheNote() const {
    if (rowsStored_ == 0) return QString();
    if (rowsRead_ == 0) {
        const ScanCounters counters = worker_->Counters();
        return counters.Stored == counters.Done ? QStringLiteral(" All from earlier scans - no files read.")
                                                : QStringLiteral(" All from earlier scans.");
    }
    return QStringLiteral(" ") + QString::number(rowsStored_) + QStringLiteral(" from earlier scans, ") +
           QString::number(rowsRead_) + QStringLiteral(" read.");
}

}  // namespace qm
