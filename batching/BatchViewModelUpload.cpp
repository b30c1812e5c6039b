// Uploading the ready rows one after another and following the service's filing of each batch.
#include <QCoreApplication>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <set>

#include "batching/BatchCountText.h"
#include "batching/BatchViewModel.h"
#include "batching/upload/UploadPayloadBuilder.h"

namespace qm {
namespace {

QString WithoutFinalStop(QString text) {
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

QString ReplyText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a && !QString::fromStdString(*a).trimmed().isEmpty()) return QString::fromStdString(*a).trimmed();
    if (b && !QString::fromStdString(*b).trimmed().isEmpty()) return QString::fromStdString(*b).trimmed();
    return {};
}

// "30 minutes", "1 minute", "45 seconds": a limit as the row tells it.
QString DurationText(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds >= 60 && seconds % 60 == 0) return CountOf(static_cast<int>(seconds / 60), "minute");
    return CountOf(static_cast<int>(std::max<long long>(seconds, 1)), "second");
}

}  // namespace

struct BatchViewModel::UploadRun {
    std::vector<QString> Keys;  // ready rows at the start, in grid order; each is checked again on its turn
    std::size_t Next = 0;
    std::vector<QString> Labels;
    int Attempted = 0;
    int Succeeded = 0;
    int Failed = 0;
    QString FirstReason;
    // Rows whose reply did not say which frames it kept: sent, but none marked as uploaded.
    int Unmarked = 0;
    // Rows uploaded with some frames refused by name, and the first reason given.
    std::set<QString> Refused;
    QString FirstRefusal;
    int PollsStarted = 0;
    int PollsOutstanding = 0;
    // How the filing of each row that sent frames ended, by key.
    std::set<QString> SentFrames;   // rows counted as uploaded that sent frames
    std::set<QString> Filed;        // staging confirmed every record filed
    std::set<QString> Unconfirmed;  // no batch id, the poll failed or ran past its deadline
    std::set<QString> RetryFiling;  // nothing filed: the batch is marked to go again
    std::set<QString> CheckFiling;  // some frames unfiled that the reply cannot name
    bool Sending = true;
    QPromise<void> Sent;
    QPromise<void> Done;
};

struct BatchViewModel::GroupJob {
    QString Key;
    std::vector<FrameRowPtr> Frames;
    std::vector<NinaUploadRequest> Records;
    std::int64_t LocationId = 0;
    std::int64_t EquipmentId = 0;
};

struct BatchViewModel::Poll {
    std::shared_ptr<UploadRun> Run;
    QString Key;
    QString BatchId;
    int Expected = 0;  // records the service accepted into this batch
    std::vector<FrameRowPtr> Frames;
    // What the upload reply said of records it refused, kept on every status the poll writes.
    QString UploadNote;
    std::chrono::system_clock::time_point Deadline;
    QTimer* Timer = nullptr;
    bool Ended = false;
};

std::chrono::system_clock::time_point BatchViewModel::Now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

void BatchViewModel::SetPollTiming(std::chrono::milliseconds interval, std::chrono::milliseconds limit, Clock clock) {
    pollInterval_ = interval;
    pollLimit_ = limit;
    clock_ = std::move(clock);
}

QFuture<void> BatchViewModel::UploadReadyAsync() {
    auto run = std::make_shared<UploadRun>();
    run->Sent.start();
    run->Done.start();
    QFuture<void> done = run->Done.future();
    if (!SignedIn()) {
        SetUploadStatus(QStringLiteral("Sign in to Quillmarch first."));
        run->Sent.finish();
        run->Done.finish();
        return done;
    }
    run->Labels = UploadPayloadBuilder::ParseLabels(account_->Labels());
    for (auto* r : Rows())
        if (r->IsIncluded() && r->IsReady()) run->Keys.push_back(r->Key());
    if (run->Keys.empty()) {
        SetUploadStatus(QStringLiteral("Nothing ready to upload."));
        run->Sent.finish();
        run->Done.finish();
        return done;
    }
    lastSendFuture_ = run->Sent.future();
    SetIsUploading(true);
    UploadNext(run);
    return done;
}

void BatchViewModel::UploadNext(const std::shared_ptr<UploadRun>& run) {
    while (!closing_ && run->Next < run->Keys.size()) {
        const QString key = run->Keys[run->Next++];
        // The user may untick or reassign a row while earlier rows upload: it is judged on its turn.
        BatchGroupRow* row = RowByKey(key);
        if (!row || !row->IsIncluded() || !row->IsReady()) continue;
        ++run->Attempted;
        SetUploadStatus(QStringLiteral("Group ") + QString::number(run->Next) + QLatin1Char('/') + QString::number(run->Keys.size()) +
                        QStringLiteral(": ") + row->Group()->Target + QStringLiteral("\u2026"));
        QPointer<BatchViewModel> self(this);
        UploadGroup(run, row, [self, run] {
            if (self) self->UploadNext(run);
        });
        return;
    }
    run->Sending = false;
    SetIsUploading(false);
    run->Sent.finish();
    if (run->Attempted == 0) {
        SetUploadStatus(QStringLiteral("Nothing ready to upload."));
    } else if (run->PollsOutstanding > 0) {
        QString head = run->Succeeded > 0 ? QStringLiteral("Uploaded ") + CountOf(run->Succeeded, "group") : QStringLiteral("Upload sent");
        SetUploadStatus(head + QStringLiteral(" - Quillmarch is still filing ") + QString::number(run->PollsOutstanding) +
                        QStringLiteral(" of them into your projects; you can carry on meanwhile.") + RunTroubles(*run, true));
    }
    FinishRunIfDone(run);
}

QString BatchViewModel::RunTroubles(const UploadRun& run, bool afterUploads) {
    // The same story the rows tell: refused at upload by name, not marked because the reply did
    // not say which, or not uploaded at all.
    QString text;
    auto sentence = [&text](const QString& s) { text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + s; };
    if (run.Unmarked > 0)
        sentence(CountOf(run.Unmarked, "group") + (run.Unmarked == 1 ? QStringLiteral(" was") : QStringLiteral(" were")) +
                 QStringLiteral(" not marked as uploaded: Quillmarch did not say which frames it kept."));
    if (run.Failed > 0)
        sentence((afterUploads ? CountOf(run.Failed, "group") + QStringLiteral(" failed: ")
                               : QStringLiteral("Upload failed for ") + CountOf(run.Failed, "group") + QStringLiteral(": ")) +
                 WithoutFinalStop(run.FirstReason) + QLatin1Char('.'));
    return afterUploads && !text.isEmpty() ? QLatin1Char(' ') + text : text;
}

void BatchViewModel::FinishRunIfDone(const std::shared_ptr<UploadRun>& run) {
    if (run->Sending || run->PollsOutstanding > 0 || run->Done.future().isFinished()) return;
    if (run->Attempted > 0 && !closing_) {
        QString text;
        if (run->Succeeded > 0) {
            text = QStringLiteral("Uploaded ") + CountOf(run->Succeeded, "group");
            auto sent = [&run](const std::set<QString>& keys) {
                return static_cast<int>(std::count_if(keys.begin(), keys.end(), [&run](const QString& k) { return run->SentFrames.count(k) > 0; }));
            };
            const int filed = sent(run->Filed), unconfirmed = sent(run->Unconfirmed);
            const int retry = sent(run->RetryFiling), check = sent(run->CheckFiling);
            // "Filed" only where staging confirmed it; each other outcome carries the same
            // instruction its rows give.
            if (retry + check + unconfirmed == 0) {
                text += filed > 0 ? QStringLiteral(" and filed on Quillmarch") : QString();
            } else if (retry + check + filed == 0) {
                text += QStringLiteral(", filing not confirmed yet (check the website)");
            } else {
                QStringList parts;
                if (retry > 0)
                    parts << QString::number(retry) + QStringLiteral(" had frames Quillmarch could not file - upload again to retry them");
                if (check > 0)
                    parts << QString::number(check) +
                                 QStringLiteral(" had frames Quillmarch could not file - check the unfiled frames on the website");
                if (unconfirmed > 0)
                    parts << QStringLiteral("filing of ") + QString::number(unconfirmed) +
                                 QStringLiteral(" not confirmed yet (check the website)");
                text += QStringLiteral("; ") + parts.join(QStringLiteral("; "));
            }
            // A row that filed what it sent but had frames refused by name says so; so does the run.
            if (!run->Refused.empty())
                text += QStringLiteral("; ") + QString::number(run->Refused.size()) + QStringLiteral(" had frames that failed at upload") +
                        (run->FirstRefusal.isEmpty() ? QString() : QStringLiteral(": ") + run->FirstRefusal);
            text += QLatin1Char('.');
        }
        const QString troubles = RunTroubles(*run, run->Succeeded > 0);
        SetUploadStatus(text + troubles);
    }
    run->Done.finish();
    emit uploadFinished();
}

void BatchViewModel::UploadGroup(const std::shared_ptr<UploadRun>& run, BatchGroupRow* row, std::function<void()> done) {
    const QString key = row->Key();
    auto fail = [this, run, key, done](const QString& error) {
        const QString reason = ShownError(error);
        if (auto* r = RowByKey(key)) r->SetStatus(reason, true);
        ++run->Failed;
        if (run->FirstReason.isEmpty()) run->FirstReason = reason;
        done();
    };
    row->HadStagingFailures = false;
    if (!row->SelectedLocation() || !row->SelectedEquipment()) return fail(QStringLiteral("Not assigned."));
    std::vector<FrameRowPtr> frames;
    for (const auto& f : row->Group()->Frames)
        if (f && f->CanUpload() && !f->IsSynced()) frames.push_back(f);
    if (frames.empty()) {
        row->SetStatus(QStringLiteral("Nothing new to upload."));
        ++run->Succeeded;
        return done();
    }
    for (const auto& f : frames) f->SetTargetName(row->Group()->Target);
    row->SetStatus(QStringLiteral("Uploading ") + QString::number(frames.size()) + QStringLiteral(" frames\u2026"));
    auto job = std::make_shared<GroupJob>();
    job->Key = key;
    job->Frames = std::move(frames);
    job->Records.reserve(job->Frames.size());
    job->LocationId = row->SelectedLocation()->Id;
    job->EquipmentId = row->SelectedEquipment()->Id;
    BuildRecords(run, job, fail, done);
}

void BatchViewModel::BuildRecords(const std::shared_ptr<UploadRun>& run, const std::shared_ptr<GroupJob>& job,
                                  std::function<void(const QString&)> fail, std::function<void()> done) {
    if (closing_) return done();
    // A slice per turn of the event loop: a group of thousands of frames must not stall the window.
    constexpr std::size_t kSlice = 200;
    try {
        const std::size_t stop = std::min(job->Frames.size(), job->Records.size() + kSlice);
        for (std::size_t i = job->Records.size(); i < stop; ++i)
            job->Records.push_back(UploadPayloadBuilder::Build(*job->Frames[i], run->Labels));
    } catch (const UploadBuildError& e) {
        return fail(QStringLiteral("Could not prepare frames: ") + QString::fromUtf8(e.what()));
    }
    if (job->Records.size() < job->Frames.size()) {
        QTimer::singleShot(0, this, [this, run, job, fail, done] { BuildRecords(run, job, fail, done); });
        return;
    }
    SendRecords(run, job, std::move(fail), std::move(done));
}

void BatchViewModel::SendRecords(const std::shared_ptr<UploadRun>& run, const std::shared_ptr<GroupJob>& job,
                                 std::function<void(const QString&)> fail, std::function<void()> done) {
    const QString key = job->Key;
    // The job is done with once its frames and records are handed on: they move, not copy.
    std::vector<FrameRowPtr> frames = std::move(job->Frames);
    std::vector<NinaUploadRequest> records = std::move(job->Records);
    const std::int64_t locationId = job->LocationId;
    const std::int64_t equipmentId = job->EquipmentId;
    std::vector<QString> paths;
    for (const auto& f : frames) paths.push_back(f->FullPath());
    // The checksums read the files: off the UI thread.
    QtConcurrent::run(&workPool_, [paths = std::move(paths), stop = stop_] {
        std::vector<std::optional<QString>> sums;
        sums.reserve(paths.size());
        for (const auto& p : paths) {
            // Closing the window stops the reads between files.
            if (stop->load()) break;
            sums.push_back(UploadPayloadBuilder::CalculateFileChecksum(p));
        }
        return sums;
    }).then(this, [this, run, key, frames = std::move(frames), records = std::move(records), locationId, equipmentId, fail,
                   done](std::vector<std::optional<QString>> sums) mutable {
        for (std::size_t i = 0; i < records.size() && i < sums.size(); ++i)
            if (sums[i]) records[i].Checksum = sums[i]->toStdString();
        if (closing_ || !account_) return done();
        const int sent = static_cast<int>(records.size());
        account_->UploadBulk(records, locationId, equipmentId)
            .then(this, [this, run, key, frames = std::move(frames), sent, fail, done](ServiceReply<BulkUploadResponse> reply) {
                if (closing_) return done();
                if (reply.Error) return fail(*reply.Error);
                // Only a reply the service plainly accepted marks frames as sent: a proxy's page or
                // an empty body says nothing about what was filed.
                if (!reply.Value) return fail(QStringLiteral("Quillmarch sent no readable reply; nothing was marked as uploaded."));
                const BulkUploadResponse& r = *reply.Value;
                if (!r.Success) {
                    const QString why = ReplyText(r.Error, r.Message);
                    return fail(why.isEmpty() ? QStringLiteral("Quillmarch did not accept the upload.") : why);
                }
                std::set<int> failedIndexes;
                bool failuresKnown = r.Failed <= 0;
                if (r.Failed > 0 && r.Failures) {
                    for (const auto& f : *r.Failures)
                        if (f.Index >= 0 && f.Index < sent) failedIndexes.insert(f.Index);
                    failuresKnown = static_cast<int>(failedIndexes.size()) == r.Failed;
                }
                // Every record sent must be accounted for: a reply that received fewer, without
                // naming the ones it kept, leaves no frame that can be marked as sent.
                const bool allReceived = r.Received >= sent;
                std::vector<FrameRowPtr> accepted;
                if (failuresKnown && allReceived)
                    for (int i = 0; i < sent; ++i)
                        if (!failedIndexes.count(i)) accepted.push_back(frames[static_cast<std::size_t>(i)]);
                for (const auto& f : accepted) f->SetSyncNote(QStringLiteral("synced"));
                QString first;
                if (r.Failed > 0 && r.Failures && !r.Failures->empty())
                    first = WithoutFinalStop(ReplyText(r.Failures->front().Message, r.Failures->front().Error));
                QString status, note;
                // Three stories, each told the same in the row and in the run's line: nothing
                // marked because the reply did not say which frames it kept; every frame refused;
                // or uploaded, with the frames refused by name left to send again.
                const bool unmarked = !allReceived || !failuresKnown;
                if (!allReceived) {
                    status = QStringLiteral("Quillmarch received only ") + QString::number(std::max(r.Received, 0)) + QStringLiteral(" of ") +
                             QString::number(sent) + QStringLiteral(" frames") +
                             (r.Failed > 0 ? QStringLiteral(" (") + QString::number(r.Failed) + QStringLiteral(" failed)") : QString()) +
                             QStringLiteral(" and did not say which; none is marked as uploaded.");
                } else if (unmarked) {
                    status = QStringLiteral("Uploaded ") + QString::number(r.Received) + QStringLiteral(" frames (") +
                             QString::number(r.Failed) + QStringLiteral(" failed)") + (first.isEmpty() ? QString() : QStringLiteral(": ") + first) +
                             QStringLiteral("; Quillmarch did not say which, so none is marked as uploaded.");
                } else if (accepted.empty() && r.Failed > 0) {
                    status = QStringLiteral("Quillmarch refused all ") + QString::number(sent) + QStringLiteral(" frames") +
                             (first.isEmpty() ? QString() : QStringLiteral(": ") + first) + QLatin1Char('.');
                } else {
                    status = QStringLiteral("Uploaded ") + QString::number(r.Received) + QStringLiteral(" frames");
                    if (r.Failed > 0) {
                        status += QStringLiteral(" (") + QString::number(r.Failed) + QStringLiteral(" failed).");
                        if (!first.isEmpty()) status += QLatin1Char(' ') + first + QLatin1Char('.');
                        note = QLatin1Char(' ') + QString::number(r.Failed) + QStringLiteral(" failed at upload") +
                               (first.isEmpty() ? QString() : QStringLiteral(": ") + first) + QLatin1Char('.');
                    } else {
                        status += QLatin1Char('.');
                    }
                }
                const bool refusedAll = !unmarked && accepted.empty() && r.Failed > 0;
                if (auto* current = RowByKey(key)) current->SetStatus(status, r.Failed > 0 || unmarked);
                if (unmarked) {
                    ++run->Unmarked;
                } else if (refusedAll) {
                    ++run->Failed;
                    if (run->FirstReason.isEmpty()) run->FirstReason = status;
                } else {
                    ++run->Succeeded;
                    run->SentFrames.insert(key);
                    if (r.Failed > 0) {
                        if (run->Refused.empty()) run->FirstRefusal = first;
                        run->Refused.insert(key);
                    }
                }
                if (r.BatchId && !r.BatchId->empty() && !accepted.empty()) {
                    const int expected = static_cast<int>(accepted.size());
                    StartPoll(run, key, QString::fromStdString(*r.BatchId), expected, std::move(accepted), note);
                } else if (!accepted.empty()) {
                    // Without a batch id the filing cannot be followed.
                    run->Unconfirmed.insert(key);
                }
                done();
            });
    });
}

void BatchViewModel::StartPoll(const std::shared_ptr<UploadRun>& run, const QString& key, const QString& batchId, int expected,
                               std::vector<FrameRowPtr> frames, const QString& uploadNote) {
    auto poll = std::make_shared<Poll>();
    poll->UploadNote = uploadNote;
    poll->Run = run;
    poll->Key = key;
    poll->BatchId = batchId;
    poll->Expected = expected;
    poll->Frames = std::move(frames);
    poll->Deadline = Now() + pollLimit_;
    poll->Timer = new QTimer(this);
    poll->Timer->setSingleShot(true);
    connect(poll->Timer, &QTimer::timeout, this, [this, weak = std::weak_ptr<Poll>(poll)] {
        if (auto p = weak.lock()) RunPoll(p);
    });
    polls_.push_back(poll);
    ++run->PollsStarted;
    ++run->PollsOutstanding;
    SchedulePoll(poll);
}

void BatchViewModel::SchedulePoll(const std::shared_ptr<Poll>& poll) {
    if (poll->Ended || closing_) return;
    if (Now() >= poll->Deadline) {
        if (auto* row = RowByKey(poll->Key)) {
            row->SetStatus(row->Status() + QStringLiteral(" (staging still running after ") + DurationText(pollLimit_) +
                               QLatin1Char(')'),
                           row->StatusIsError());
        }
        poll->Run->Unconfirmed.insert(poll->Key);
        return EndPoll(poll);
    }
    poll->Timer->start(pollInterval_);
}

void BatchViewModel::RunPoll(const std::shared_ptr<Poll>& poll) {
    if (poll->Ended || closing_ || !account_) return;
    account_->GetStagingProgress(poll->BatchId).then(this, [this, poll](ServiceReply<StagingProgressResponse> reply) {
        if (poll->Ended || closing_) return;
        BatchGroupRow* row = RowByKey(poll->Key);
        const QString& note = poll->UploadNote;
        const bool refusedAtUpload = !note.isEmpty();
        if (reply.Error) {
            if (row)
                row->SetStatus(row->Status() + QStringLiteral(" (staging poll failed: ") + ShownError(*reply.Error) +
                                   QLatin1Char(')'),
                               true);
            poll->Run->Unconfirmed.insert(poll->Key);
            return EndPoll(poll);
        }
        if (!reply.Value) return SchedulePoll(poll);
        const StagingProgressResponse& s = *reply.Value;
        const auto completed = s.Completed(), failed = s.Failed();
        QString status = QStringLiteral("Uploaded ") + QString::number(poll->Expected) + QStringLiteral(" - Quillmarch has filed ") +
                         QString::number(completed) + QStringLiteral(" of ") + QString::number(s.Total) +
                         (failed > 0 ? QStringLiteral(", ") + QString::number(failed) + QStringLiteral(" failed") : QString()) +
                         QLatin1Char('.');
        // Done only when the service accounts for every record it accepted: an empty or partial
        // count with nothing pending is a batch that has not shown up yet.
        const bool settled = s.Pending() == 0 && s.Processing() == 0 && s.Total >= poll->Expected &&
                             completed + failed >= poll->Expected;
        if (!settled) {
            if (row) row->SetStatus(status + note, refusedAtUpload);
            return SchedulePoll(poll);
        }
        if (failed > 0) {
            if (row) row->HadStagingFailures = true;
            if (completed == 0) {
                // Nothing was filed: the whole batch can safely go again.
                for (const auto& f : poll->Frames)
                    if (f->SyncNote() != QStringLiteral("light")) f->SetSyncNote(QStringLiteral("light"));
                poll->Run->RetryFiling.insert(poll->Key);
                if (row) row->SetStatus(status + QStringLiteral(" Upload again to retry the failed frames.") + note, true);
            } else {
                // The reply does not say which frames failed; sending the batch again would file
                // the others twice, so they stay marked as sent.
                poll->Run->CheckFiling.insert(poll->Key);
                if (row)
                    row->SetStatus(status + QStringLiteral(" Check the ") + CountOf(static_cast<int>(failed), "unfiled frame") +
                                       QStringLiteral(" on the website.") + note,
                                   true);
            }
        } else {
            poll->Run->Filed.insert(poll->Key);
            // The records the upload refused stay told: filing the others does not undo them.
            if (row)
                row->SetStatus(QStringLiteral("Uploaded ") + QString::number(poll->Expected) + QStringLiteral(" and filed on Quillmarch.") + note,
                               refusedAtUpload);
        }
        EndPoll(poll);
    });
}

void BatchViewModel::EndPoll(const std::shared_ptr<Poll>& poll) {
    if (poll->Ended) return;
    poll->Ended = true;
    if (poll->Timer) {
        poll->Timer->stop();
        poll->Timer->deleteLater();
        poll->Timer = nullptr;
    }
    polls_.erase(std::remove(polls_.begin(), polls_.end(), poll), polls_.end());
    --poll->Run->PollsOutstanding;
    FinishRunIfDone(poll->Run);
}

void BatchViewModel::CancelPolls() {
    closing_ = true;
    stop_->store(true);
    const auto polls = polls_;
    for (const auto& p : polls) EndPoll(p);
}

}  // namespace qm
