#pragma once
// The one serial executor of judging passes. A pass judges copies of the light results (taken
// on the UI thread) with the session rules on a background thread and hands the judged copies
// back to the UI thread, which puts them on its rows. Passes never overlap: a request made while
// a pass runs folds, with every other such request, into exactly one more pass after it.
//
// Lives on the UI thread; every call below is made there and every signal is emitted there.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "engine/RigBaseline.h"
#include "engine/RuleSettings.h"

namespace qm {

class ScanCache;
class UiSink;
struct CacheStats;

// Why a pass runs. When requests fold, the pass that runs carries the highest kind among them.
enum class JudgeKind : int {
    Stream = 0,   // while a scan streams in results
    Refresh = 1,  // after a hand verdict or a cleared cache
    Rejudge = 2,  // after a threshold, reject-for or profile change
    Final = 3,    // the last pass of a scan
};

// What one pass works on; built on the UI thread by the snapshot function.
struct JudgeSnapshot {
    FrameList Frames;      // COPIES of the light results without error, in row order
    RuleSettings Settings; // the current thresholds
    FrameList History;     // the rig history as loaded; Judge leaves out entries whose path is among Frames
    int Generation = 0;    // the scan generation the pass belongs to
};

struct JudgeOutcome {
    JudgeKind Kind = JudgeKind::Stream;
    FrameList Judged;          // the snapshot's copies, judged, same order; empty when Error is set
    int Generation = 0;        // from the snapshot
    std::int64_t PassMs = 0;   // snapshot and rules of this pass, milliseconds
    std::int64_t ElapsedMs = 0;  // since the first request folded into this outcome, milliseconds
    std::string Error;         // the pass failed with this text
};

class JudgeExecutor : public QObject {
    Q_OBJECT
public:
    using SnapshotFn = std::function<JudgeSnapshot(JudgeKind)>;
    using Clock = std::chrono::steady_clock;

    using NowFn = std::function<Clock::time_point()>;

    // `snapshot` is called on the UI thread right before each pass starts.
    explicit JudgeExecutor(SnapshotFn snapshot, QObject* parent = nullptr);
    // A snapshot taken over several turns of the event loop: called on the UI thread when a pass
    // starts, it hands the snapshot to `ready` (on the UI thread) when it is complete; the pass
    // counts as running meanwhile. Takes the place of the snapshot function when set.
    using SteppedSnapshotFn = std::function<void(JudgeKind, std::function<void(JudgeSnapshot)> ready)>;
    void SetSteppedSnapshot(SteppedSnapshotFn snapshot) { steppedSnapshot_ = std::move(snapshot); }
    // The clock that times passes and pauses (read on the UI thread only); tests drive their own.
    void SetClock(NowFn now) { now_ = now ? std::move(now) : NowFn(&Clock::now); }
    // The work of a pass, run on the pass's thread: Judge, unless a test puts a failing one in its place.
    using JudgeFn = std::function<void(const JudgeSnapshot&)>;
    void SetJudgeFn(JudgeFn judge) { judgeFn_ = judge ? std::move(judge) : JudgeFn(&JudgeExecutor::Judge); }
    // Drops undelivered outcomes and waits a few seconds at most for a pass in flight.
    ~JudgeExecutor() override;

    // Runs a pass now, or folds into the one more pass that follows the running one.
    void Request(JudgeKind kind);
    // A pass runs or one more is pending.
    bool IsBusy() const { return running_; }

    // A scan starts reading: the next StreamIfDue judges at once; stream outcomes of this
    // generation are shown until EndStreaming.
    void BeginStreaming(int generation);
    // Cancel or scan end: stream outcomes not yet delivered are dropped; no more stream passes.
    void EndStreaming();
    // The drain tick: starts a stream pass of `generation` when none runs and more than PauseMs
    // have passed since the last pass ended; true when one started.
    bool StreamIfDue(int generation);
    // A threshold change during a scan: the next StreamIfDue judges at once.
    void MakeStreamDue();
    // Least pause between the end of a pass and the start of the next stream pass: the longer of
    // 400 ms and the last pass's duration.
    std::int64_t PauseMs() const { return pauseMs_; }

    // Waits for the cache writer, then loads the stored measured light frames on a background
    // thread; `done` gets them on the UI thread (an empty list without a cache).
    void LoadRigHistoryAsync(std::shared_ptr<ScanCache> cache, std::function<void(FrameList)> done);
    // Waits for the cache writer, then reads the cache's row count and size; `done` on the UI thread.
    void CacheStatsAsync(std::shared_ptr<ScanCache> cache, std::function<void(CacheStats)> done);

    // The work of one pass, on the calling thread: the frame verdict of each copy, then the session
    // rules against the history without the frames being judged.
    static void Judge(const JudgeSnapshot& snapshot);
    // A copy of each result (shared star lists and header cards), for a snapshot; missing
    // results are left out. Thousands are copied by several threads while the caller waits.
    static FrameList CopyOf(const FrameList& results);

    // Lets go of results on a thread of its own: freeing 10,000 takes milliseconds. For lists of
    // results (judged copies, a replaced rig history) that the UI thread is done with; whatever
    // else still holds one keeps it.
    void Release(FrameList results);

    // Waits up to `timeoutMs` for background work to end (tests, shutdown).
    bool WaitIdle(int timeoutMs);

    static constexpr std::int64_t kMinPauseMs = 400;

signals:
    // One pass (or one folded run of passes) ended. Stream outcomes come only while their
    // generation streams; superseded outcomes are never emitted.
    void passFinished(const qm::JudgeOutcome& outcome);

public:
    struct Tracker;

private:
    void StartPass(JudgeKind kind);
    void RunPass(JudgeKind kind, Clock::time_point started, JudgeSnapshot snapshot);
    void PassDone(JudgeOutcome outcome, Clock::time_point started);
    // Runs `work` on a background thread once the cache writer has flushed; `done` on the UI thread.
    template <class T>
    void AfterFlush(std::shared_ptr<ScanCache> cache, std::function<T(ScanCache&)> work, std::function<void(T)> done);

    SnapshotFn snapshot_;
    SteppedSnapshotFn steppedSnapshot_;
    std::shared_ptr<UiSink> sink_;
    std::shared_ptr<Tracker> tracker_;
    bool running_ = false;
    bool pending_ = false;
    JudgeKind pendingKind_ = JudgeKind::Stream;
    JudgeKind runningKind_ = JudgeKind::Stream;
    Clock::time_point chainStart_{};
    bool streaming_ = false;
    int streamGeneration_ = 0;
    Clock::time_point lastEnd_{};
    bool streamDue_ = true;
    std::int64_t pauseMs_ = kMinPauseMs;
    NowFn now_ = &Clock::now;
    JudgeFn judgeFn_ = &JudgeExecutor::Judge;
};

}  // namespace qm
