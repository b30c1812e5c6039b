#pragma once
// The background side of a scan: the listing of the folders and the parallel loop that takes
// each frame from the scan cache or reads and measures it. Results wait in a queue, tagged
// with the scan's generation, until the UI thread drains them.
//
// Lives on the UI thread; every call below is made there and every callback runs there.
// Runs never overlap in their results: each has its own counters and generation, and in-flight
// iterations of a cancelled run finish their file, store it in the cache and drop it.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "cache/ScanCache.h"
#include "engine/FrameResult.h"
#include "workflow/FolderListing.h"

namespace qm {

class UiSink;

// One queued result and the generation of the run that made it.
struct ScanItem {
    ScanItem() = default;
    ScanItem(std::shared_ptr<FrameResult> result, int generation, std::optional<FileIdentity> identity = std::nullopt,
             bool stored = false)
        : Result(std::move(result)), Generation(generation), Identity(identity), Stored(stored) {}

    std::shared_ptr<FrameResult> Result;
    int Generation = 0;
    // Size and time of the file the result belongs to, taken before it was looked up or read;
    // none when the file could not be seen.
    std::optional<FileIdentity> Identity;
    // Taken from the scan cache, not read.
    bool Stored = false;
};

// Progress of one run. Done counts files taken from the cache, read or failed; Stored those
// taken from the cache; Total the files the run has to handle.
struct ScanCounters {
    int Done = 0;
    int Stored = 0;
    int Total = 0;
};

// Everything a run needs, captured on the UI thread when it starts; the run reads nothing else.
struct ScanRequest {
    std::vector<std::string> Files;      // paths to handle, in ordinal order
    bool Metrics = false;                // measure light frames (else headers only)
    std::string CnnModelPath;            // score with this model (metrics on); "" for none; a missing file means none
    std::shared_ptr<ScanCache> Cache;    // null: nothing is looked up or stored
    int Workers = 0;                     // frames at once; 0 asks FrameAnalyzer::PlanWorkers
    // Called on the pool thread just before a file is read (not for one taken from the cache),
    // with the run's cancellation; tests hold reads in flight with it. Empty: nothing.
    std::function<void(const std::string& path, std::stop_token stop)> BeforeRead;
    // Bytes that frames being measured may hold together; each frame waits until its own share
    // fits, and one larger than the whole fails. 0: FrameAnalyzer::FrameMemoryBudget; below 0: unlimited.
    std::int64_t MemoryBudgetBytes = 0;
    // The computer's memory: a frame whose header claims more is refused as damaged rather than
    // too large. 0: FrameAnalyzer::AvailableMemoryBytes.
    std::int64_t MachineMemoryBytes = 0;
};

class ScanWorker : public QObject {
    Q_OBJECT
public:
    explicit ScanWorker(QObject* parent = nullptr);
    // Cancels what runs and waits at most a few seconds for frames in flight; then leaves them.
    ~ScanWorker() override;

    // Starts a new scan by listing its folders on a thread of its own; `done` gets the listing,
    // or at once an outcome with Cancelled set when Cancel comes first.
    void ListAsync(FolderListing::Request request, std::function<void(FolderListing::Listing)> done);

    // Empties the queue and starts reading under a new generation (returned); uses the scan's
    // cancellation from ListAsync. `done(cancelled)` runs when every iteration has ended, or at
    // once when Cancel comes first (iterations in flight then go on unseen).
    int StartAsync(ScanRequest request, std::function<void(bool cancelled)> done);

    // Cancels the current listing or run; returns at once. Nothing when there is none.
    void Cancel();
    // The current scan has been cancelled.
    bool IsCancelled() const;

    // The generation of the latest run (0 before the first).
    int Generation() const { return generation_; }
    // Counters of the latest run; an older run never changes them.
    ScanCounters Counters() const;
    // Takes the oldest queued result; false when the queue is empty.
    bool TryPop(ScanItem& item);
    // Results are waiting.
    bool HasPending() const;

    // Waits up to `timeoutMs` for every iteration of every run to end (tests, shutdown).
    bool WaitIdle(int timeoutMs);

    struct Run;
    struct Queue {
        mutable std::mutex Mutex;
        std::deque<ScanItem> Items;
    };

private:
    void FinishRun(const std::shared_ptr<Run>& run);
    void CancelRun(const std::shared_ptr<Run>& run);

    std::shared_ptr<UiSink> sink_;
    std::shared_ptr<Queue> queue_;
    std::stop_source stop_;        // the current scan's cancellation
    bool stopUsedByRun_ = true;    // a run took stop_; the next StartAsync needs a fresh one
    struct ListTicket;
    std::shared_ptr<ListTicket> listing_;
    std::shared_ptr<Run> run_;
    std::vector<std::shared_ptr<Run>> retired_;  // cancelled runs whose frames may still be in flight
    int generation_ = 0;
};

}  // namespace qm
