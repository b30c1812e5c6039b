// The network models: finding them, choosing one, and scoring the selected frame on its own.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QPromise>
#include <cmath>
#include <filesystem>

#include "cache/ScanCache.h"
#include "engine/CnnScorer.h"
#include "engine/FitsReader.h"
#include "workflow/MainViewModel.h"
#include "workflow/ModelDiscovery.h"

namespace qm {

// The start folders are the application's own, when a QCoreApplication exists, then the current
// directory. Neither container is cleared first, so a second call adds to what an earlier one
// found.
void MainViewModel::FindCnnModels() {
    std::vector<std::string> starts;
    if (QCoreApplication::instance()) starts.push_back(QCoreApplication::applicationDirPath().toStdString());
    starts.push_back(QDir::currentPath().toStdString());
    for (const ModelEntry& model : ModelDiscovery::Find(starts, ::getuid())) {
        const QString name = QString::fromStdString(model.Name);
        // A name is listed once, but its path is overwritten, so of two models with the same name
        // the later one in Find's order is used. The count must come before the assignment, which
        // inserts the name.
        if (!cnnModelPaths_.count(name)) cnnModels_ << name;
        cnnModelPaths_[name] = QString::fromStdString(model.Path);
    }
    emit cnnModelsChanged();
}

// A name missing from cnnModelPaths_ changes nothing: the path, the scorer and the saved setting
// all stay as they were.
void MainViewModel::OnSelectedCnnModelChanged() {
    const auto it = cnnModelPaths_.find(selectedCnnModel_);
    if (it == cnnModelPaths_.end()) return;
    SetCnnModelPath(it->second);
    // A run still scoring holds its own reference; the scorer goes when that run ends.
    aiScorer_.reset();
    settings_.CnnModel = selectedCnnModel_.toStdString();
    settings_.Save();
    SetStatus(QStringLiteral("AI model ") + selectedCnnModel_ +
                  QStringLiteral(": new scans and \"Score with AI\" use it; scores from another model are redone on the "
                                 "next scan with AI on."),
              false);
}

// selectedRow_ is tested before Result() is read through it. The Error test is needed as well,
// because a failed file still counts as a light frame.
bool MainViewModel::CanScoreSelectedWithAi() const {
    return !isAiScoring_ && isCnnAvailable_ && selectedRow_ && selectedRow_->Result().IsLightFrame() &&
           !selectedRow_->Result().Error;
}

// Checks and captures run on the calling thread, reading and scoring on the pool, and the outcome
// goes back through sink_. Failures appear in the status text, never as an exception in the
// future, which simply finishes.
QFuture<void> MainViewModel::ScoreSelectedWithAiAsync() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    const FrameRowPtr row = selectedRow_;
    if (!CanScoreSelectedWithAi()) {
        promise->finish();
        return future;
    }
    const QString name = row->ShortName();
    if (row->Result().Stars->empty()) {
        SetStatus(name + QStringLiteral(": the AI scores the stars the scan found - scan it with Metrics on first."), true);
        promise->finish();
        return future;
    }
    SetIsAiScoring(true);
    SetStatus(name + QStringLiteral(": scoring with the AI model…"), false);

    const QString modelPath = cnnModelPath_;
    // A model is named after the folder that holds its file: /m/alpha/net.bin gives "alpha". A
    // kept scorer with another name is dropped below, and the pool task then builds a new one.
    const std::string modelName = std::filesystem::path(modelPath.toStdString()).parent_path().filename().string();
    std::shared_ptr<CnnScorer> scorer = aiScorer_;
    if (scorer && scorer->ModelName() != modelName) {
        aiScorer_.reset();
        scorer.reset();
    }
    // The network writes into a copy; the row's own result is only touched back here.
    auto copy = std::make_shared<FrameResult>(row->Result());
    // Holding the pointer also keeps this result alive, so its address cannot be reused and the
    // comparison with ResultPtr() at the end is reliable.
    const std::shared_ptr<FrameResult> live = row->ResultPtr();
    const auto seen = scanIdentities_.find(row->Result().Path);
    // Copied out here because DrainFrom changes the map. Without a recorded identity, only the
    // file size can be compared with the scan.
    const std::optional<FileIdentity> scanned =
        seen == scanIdentities_.end() ? std::nullopt : std::optional<FileIdentity>(seen->second);

    // A null Result means failure, with the reason in Error. Scorer may be set even then.
    struct Scored {
        std::shared_ptr<FrameResult> Result;
        std::shared_ptr<CnnScorer> Scorer;
        std::optional<FileIdentity> Identity;
        QString Error;
    };
    auto sink = sink_;
    auto closing = closing_;
    // The row is a QObject of this thread: the pool holds it only weakly.
    const std::weak_ptr<FrameRow> weakRow = row;
    // The lambda is mutable because it may assign scorer. It uses "this" only to hand it to the
    // posted lambda.
    pool_->start([this, copy, scorer, modelPath, sink, closing, promise, weakRow, live, name, scanned]() mutable {
        Scored scored;
        try {
            if (*closing) throw std::runtime_error("the window is closing");
            if (!scorer) scorer = std::make_shared<CnnScorer>(modelPath.toStdString(), 1);
            // Stored before the file checks, so a model that took time to load is kept even when
            // this frame fails.
            scored.Scorer = scorer;
            const std::optional<FileIdentity> before = ScanCache::Identify(copy->Path);
            if (!before) throw std::runtime_error("the file is gone");
            // Scores belong to the pixels the stars were found in: a rewritten file is refused.
            if (scanned ? *before != *scanned : before->Size != copy->FileSize)
                throw std::runtime_error("the file has changed since it was scanned - scan it again first");
            FitsImage image;
            FitsReader::Read(copy->Path, image);
            // Both sides are optional: a file that vanished during the read gives no identity,
            // differs from before, and is refused too.
            if (ScanCache::Identify(copy->Path) != before)
                throw std::runtime_error("the file changed while it was read - scan it again first");
            scorer->ScoreFrame(image, *copy);
            // No patch, no score: the fractions of an earlier score must not stay under this
            // model's name, nor go into the cache with it.
            if (copy->CnnPatches == 0) {
                copy->CnnBadFraction.reset();
                copy->CnnMeanBadProb.reset();
            }
            scored.Result = copy;
            scored.Identity = before;
        } catch (const std::exception& e) {
            scored.Error = QString::fromUtf8(e.what());
        } catch (...) {
            scored.Error = QStringLiteral("unknown error");
        }
        const bool posted = sink->Post([this, scored, modelPath, promise, weakRow, live, name] {
            const FrameRowPtr scoredRow = weakRow.lock();
            // Kept only while the same model is still chosen; otherwise the scorer goes with its
            // last reference.
            if (scored.Scorer && cnnModelPath_ == modelPath) aiScorer_ = scored.Scorer;
            // Cleared ahead of the early returns, so that each outcome allows scoring again.
            SetIsAiScoring(false);
            if (!scored.Result) {
                SetStatus(name + QStringLiteral(": the AI could not score it - ") + scored.Error, true);
                promise->finish();
                return;
            }
            // Removed or rescanned meanwhile: the score has no row to go to.
            const bool stillThere = scoredRow && scoredRow->ResultPtr() == live &&
                                    std::any_of(allRows_.begin(), allRows_.end(), [&](const FrameRowPtr& r) { return r == scoredRow; });
            // The pointer comparison catches a row whose result was replaced. The search catches a
            // row that something else keeps alive after it left allRows_.
            if (!stillThere) {
                SetStatus(name + QStringLiteral(": the frame left the results while it was scored; the score was dropped."), false);
                promise->finish();
                return;
            }
            // Only the network's fields are copied, so anything else that changed in the live
            // result during scoring survives.
            FrameResult& result = scoredRow->MutableResult();
            result.CnnBadFraction = scored.Result->CnnBadFraction;
            result.CnnMeanBadProb = scored.Result->CnnMeanBadProb;
            result.CnnPatches = scored.Result->CnnPatches;
            result.CnnVerdict = scored.Result->CnnVerdict;
            result.CnnModel = scored.Result->CnnModel;
            result.CnnStretch = scored.Result->CnnStretch;
            if (cache_ && scored.Identity) cache_->Put(result, true, *scored.Identity);
            scoredRow->Refresh();
            if (scoredRow->HasAiScore()) {
                // Turns the fraction back into a count: 0.25 of 12 patches is 3. Rounding matters
                // because the cast below truncates, and 28.9999 would show as 28.
                const double bad = std::nearbyint(result.CnnBadFraction.value_or(0) * result.CnnPatches);
                SetStatus(name + QStringLiteral(": AI score ") + scoredRow->Cnn() + QStringLiteral(" (") + scoredRow->AiModel() +
                              QStringLiteral(") - ") + QString::number(static_cast<long long>(bad)) + QStringLiteral(" of ") +
                              QString::number(result.CnnPatches) + QStringLiteral(" patches judged bad."),
                          false);
            } else {
                SetStatus(name + QStringLiteral(": no stars clear of the edges for the AI to look at."), false);
            }
            Reevaluate(scoreSelectedWithAiCommand_);
            promise->finish();
        });
        // A refused post never runs its lambda, so the promise is finished here or a waiter would
        // hang.
        if (!posted) promise->finish();
    });
    return future;
}

}  // namespace qm
