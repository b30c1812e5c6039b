#include "workflow/JudgeExecutor.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "cache/ScanCache.h"
#include "engine/EngineError.h"
#include "engine/SessionRules.h"
#include "workflow/BackgroundPriority.h"
#include "workflow/UiSink.h"

namespace qm {

namespace {
constexpr int kJudgeShutdownWaitMs = 3000;

std::int64_t Millis(JudgeExecutor::Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
}  // namespace

// Counts background jobs so that shutdown can wait for them, for a bounded time.
struct JudgeExecutor::Tracker {
    std::mutex Mutex;
    std::condition_variable Cv;
    int Active = 0;

    void Enter() {
        std::lock_guard lock(Mutex);
        ++Active;
    }
    void Leave() {
        {
            std::lock_guard lock(Mutex);
            --Active;
        }
        Cv.notify_all();
    }
    bool Wait(int timeoutMs) {
        std::unique_lock lock(Mutex);
        return Cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Active == 0; });
    }

    // Runs `job` on a thread of its own (which keeps the tracker alive); inline when no thread
    // can be made.
    static void Spawn(const std::shared_ptr<Tracker>& self, std::function<void()> job) {
        self->Enter();
        auto body = [self, job = std::move(job)] {
            job();
            self->Leave();
        };
        try {
            // A pass gives way to the window's thread on a busy machine (not when run inline).
            std::thread([body] {
                YieldToTheWindow();
                body();
            }).detach();
        } catch (const std::system_error&) {
            body();
        }
    }
};

JudgeExecutor::JudgeExecutor(SnapshotFn snapshot, QObject* parent)
    : QObject(parent),
      snapshot_(std::move(snapshot)),
      sink_(std::make_shared<UiSink>(this)),
      tracker_(std::make_shared<Tracker>()) {
    LowerTaskWorkers();
}

JudgeExecutor::~JudgeExecutor() {
    sink_->Close();
    tracker_->Wait(kJudgeShutdownWaitMs);
}

void JudgeExecutor::Judge(const JudgeSnapshot& snapshot) {
    std::unordered_set<std::string> current;
    for (const auto& frame : snapshot.Frames)
        if (frame) current.insert(frame->Path);
    // A frame is never compared with its own stored copy.
    FrameList history;
    history.reserve(snapshot.History.size());
    for (const auto& stored : snapshot.History)
        if (stored && !current.contains(stored->Path)) history.push_back(stored);
    for (const auto& frame : snapshot.Frames)
        if (frame) SessionRules::ApplyFrameVerdict(*frame, snapshot.Settings);
    SessionRules::Apply(snapshot.Frames, snapshot.Settings, history);
}

// Over thousands of frames one thread takes tens of milliseconds, so helper threads copy
// alongside while the calling (UI) thread waits for them: nothing else touches the live results
// meanwhile. Work goes in chunks claimed one at a time, so a helper that is slow to get a core
// leaves its share to the others, and one that starts after the last chunk is gone touches
// nothing but the shared counters.
FrameList JudgeExecutor::CopyOf(const FrameList& live) {
    constexpr std::size_t kSerialBelow = 2000;
    constexpr std::size_t kChunk = 250;
    if (live.size() < kSerialBelow) {
        FrameList copies;
        copies.reserve(live.size());
        for (const auto& r : live)
            if (r) copies.push_back(std::make_shared<FrameResult>(*r));
        return copies;
    }
    struct Shared {
        const FrameList* Live = nullptr;
        std::size_t Count = 0;  // never read from Copies, which this thread takes at the end
        FrameList Copies;
        std::atomic<std::size_t> Next{0};
        std::atomic<int> InFlight{0};
    };
    auto shared = std::make_shared<Shared>();
    shared->Live = &live;
    shared->Count = live.size();
    shared->Copies.resize(live.size());
    const auto work = [](Shared& sh) {
        for (;;) {
            sh.InFlight.fetch_add(1);
            const std::size_t from = sh.Next.fetch_add(kChunk);
            const std::size_t n = sh.Count;
            if (from >= n) {
                sh.InFlight.fetch_sub(1);
                return;
            }
            for (std::size_t i = from; i < std::min(n, from + kChunk); ++i)
                if (const auto& r = (*sh.Live)[i]) sh.Copies[i] = std::make_shared<FrameResult>(*r);
            sh.InFlight.fetch_sub(1);
        }
    };
    const unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1;
    for (unsigned h = 0; h < helpers; ++h) {
        try {
            std::thread([shared, work] { work(*shared); }).detach();
        } catch (const std::system_error&) {
            break;  // this thread does the rest
        }
    }
    work(*shared);
    // Every chunk is claimed; wait for the ones still being copied (a few at most).
    while (shared->InFlight.load() != 0) std::this_thread::yield();
    FrameList copies = std::move(shared->Copies);
    // No place for a missing result, as in the serial copy.
    std::erase(copies, nullptr);
    return copies;
}

void JudgeExecutor::Request(JudgeKind kind) {
    if (running_) {
        pendingKind_ = pending_ ? std::max(pendingKind_, kind) : kind;
        pending_ = true;
        return;
    }
    chainStart_ = now_();
    StartPass(kind);
}

void JudgeExecutor::StartPass(JudgeKind kind) {
    running_ = true;
    runningKind_ = kind;
    const Clock::time_point started = now_();
    if (steppedSnapshot_) {
        QPointer<JudgeExecutor> self(this);
        steppedSnapshot_(kind, [self, kind, started](JudgeSnapshot snapshot) {
            if (self) self->RunPass(kind, started, std::move(snapshot));
        });
        return;
    }
    RunPass(kind, started, snapshot_ ? snapshot_(kind) : JudgeSnapshot{});
}

void JudgeExecutor::RunPass(JudgeKind kind, Clock::time_point started, JudgeSnapshot snapshot) {
    std::shared_ptr<UiSink> sink = sink_;
    Tracker::Spawn(tracker_, [this, sink, kind, started, judge = judgeFn_, snapshot = std::move(snapshot)]() mutable {
        JudgeOutcome outcome;
        outcome.Kind = kind;
        outcome.Generation = snapshot.Generation;
        try {
            judge(snapshot);
            outcome.Judged = std::move(snapshot.Frames);
        } catch (const std::exception& e) {
            outcome.Error = DescribeError(e);
        } catch (...) {
            outcome.Error = "Exception: unknown error";
        }
        // The copies now belong to the UI thread alone.
        snapshot = JudgeSnapshot{};
        sink->Post([this, outcome = std::move(outcome), started]() mutable { PassDone(std::move(outcome), started); });
    });
}

void JudgeExecutor::PassDone(JudgeOutcome outcome, Clock::time_point started) {
    outcome.PassMs = Millis(now_() - started);
    if (pending_) {
        // Requests made meanwhile fold into one more pass; this outcome is already out of date.
        const JudgeKind next = std::max(pendingKind_, runningKind_);
        pending_ = false;
        Release(std::move(outcome.Judged));
        StartPass(next);
        return;
    }
    running_ = false;
    outcome.ElapsedMs = Millis(now_() - chainStart_);
    const bool show = outcome.Kind != JudgeKind::Stream || (streaming_ && outcome.Generation == streamGeneration_);
    if (show) emit passFinished(outcome);
    Release(std::move(outcome.Judged));
    // The pause covers snapshot, rules and display together.
    lastEnd_ = now_();
    pauseMs_ = std::max(kMinPauseMs, Millis(lastEnd_ - started));
}

void JudgeExecutor::Release(FrameList results) {
    if (results.empty()) return;
    auto held = std::make_shared<FrameList>(std::move(results));
    Tracker::Spawn(tracker_, [held] { held->clear(); });
}

void JudgeExecutor::BeginStreaming(int generation) {
    streaming_ = true;
    streamGeneration_ = generation;
    streamDue_ = true;
    pauseMs_ = kMinPauseMs;
}

void JudgeExecutor::EndStreaming() { streaming_ = false; }

bool JudgeExecutor::StreamIfDue(int generation) {
    if (!streaming_ || generation != streamGeneration_ || running_) return false;
    if (!streamDue_ && Millis(now_() - lastEnd_) <= pauseMs_) return false;
    streamDue_ = false;
    chainStart_ = now_();
    StartPass(JudgeKind::Stream);
    return true;
}

void JudgeExecutor::MakeStreamDue() { streamDue_ = true; }

template <class T>
void JudgeExecutor::AfterFlush(std::shared_ptr<ScanCache> cache, std::function<T(ScanCache&)> work,
                               std::function<void(T)> done) {
    std::shared_ptr<UiSink> sink = sink_;
    if (!cache) {
        sink->Post([done = std::move(done)] {
            if (done) done(T{});
        });
        return;
    }
    Tracker::Spawn(tracker_, [cache = std::move(cache), sink, work = std::move(work), done = std::move(done)]() mutable {
        // Everything queued for the writer is in the database first.
        cache->FlushAsync().wait();
        T value = work(*cache);
        sink->Post([done = std::move(done), value = std::move(value)]() mutable {
            if (done) done(std::move(value));
        });
    });
}

void JudgeExecutor::LoadRigHistoryAsync(std::shared_ptr<ScanCache> cache, std::function<void(FrameList)> done) {
    AfterFlush<FrameList>(std::move(cache), [](ScanCache& c) { return c.LoadMeasured(); }, std::move(done));
}

void JudgeExecutor::CacheStatsAsync(std::shared_ptr<ScanCache> cache, std::function<void(CacheStats)> done) {
    AfterFlush<CacheStats>(std::move(cache), [](ScanCache& c) { return c.Stats(); }, std::move(done));
}

bool JudgeExecutor::WaitIdle(int timeoutMs) { return tracker_->Wait(timeoutMs); }

}  // namespace qm
