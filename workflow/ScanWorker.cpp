#include "workflow/ScanWorker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "cache/ScanCache.h"
#include "workflow/BackgroundPriority.h"
#include "engine/AnalysisWorkspace.h"
#include "engine/CnnScorer.h"
#include "engine/EngineError.h"
#include "engine/FitsReader.h"
#include "engine/FrameAnalyzer.h"
#include "engine/MemoryBudget.h"
#include "workflow/UiSink.h"

namespace qm {

namespace {
// How long closing the window waits for frames in flight before leaving them to finish alone.
constexpr int kShutdownWaitMs = 3000;
}  // namespace

// One run of the parallel loop. Shared by the UI side and the run's threads; the threads touch
// only the request (read-only), the counters, the queue and the end flag.
struct ScanWorker::Run {
    int Generation = 0;
    ScanRequest Request;
    std::stop_source Source;
    std::atomic<int> Done{0};
    std::atomic<int> Stored{0};
    int Total = 0;
    std::shared_ptr<Queue> Results;

    std::mutex EndMutex;
    std::condition_variable EndCv;
    bool Ended = false;

    // UI thread only.
    bool Signalled = false;
    std::function<void(bool)> OnDone;

    bool WaitEnded(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(EndMutex);
        return EndCv.wait_until(lock, deadline, [&] { return Ended; });
    }
};

// One listing; UI thread only.
struct ScanWorker::ListTicket {
    bool Delivered = false;
    std::function<void(FolderListing::Listing)> Done;
};

namespace {

// Memory admission of one run's frames.
struct Admission {
    MemoryBudget* Budget = nullptr;  // null: frames are not admitted (memory size unknown)
    std::int64_t WorkerShare = 0;    // a frame above this leaves the worker's buffers freed after it
    std::int64_t MachineBytes = 0;   // the computer's memory; 0: unknown
};

// A memory size for a message: whole units, rounded up, in the largest unit it reaches (at least
// MB). Works on any value a header can make, the largest 64-bit one included.
std::string MemorySize(std::int64_t bytes) {
    static constexpr const char* kUnits[] = {"MB", "GB", "TB", "PB", "EB"};
    bytes = std::max<std::int64_t>(bytes, 0);
    int unit = 0;
    while (unit < 4 && (bytes >> (20 + 10 * (unit + 1))) > 0) ++unit;
    const int shift = 20 + 10 * unit;
    const std::int64_t whole = (bytes >> shift) + ((bytes & ((std::int64_t{1} << shift) - 1)) != 0 ? 1 : 0);
    return std::to_string(whole) + " " + kUnits[unit];
}

// Why a frame is refused for its size, or nothing when it may wait for its turn. A header that
// claims more than the computer has is said to claim it: the file is damaged or not a frame.
std::optional<std::string> MemoryRefusal(std::int64_t need, std::int64_t budget, std::int64_t machine) {
    if (need == std::numeric_limits<std::int64_t>::max() || (machine > 0 && need > machine)) {
        const std::string size = need == std::numeric_limits<std::int64_t>::max() ? "over " + MemorySize(need) : "about " + MemorySize(need);
        return "Frame's header claims a size that needs " + size + " of memory to measure, more than this computer has" +
               (machine > 0 ? " (" + MemorySize(machine) + ")" : std::string());
    }
    if (need > budget)
        return "Frame needs about " + MemorySize(need) + " of memory to measure, more than the " + MemorySize(budget) +
               " set aside for frames";
    return std::nullopt;
}

// One frame: from the cache, else read and measured; counted and queued unless cancelled.
void Iterate(ScanWorker::Run& run, const std::string& path, CnnScorer* scorer, FitsImage& image,
             AnalysisWorkspace& work, const Admission& admission) {
    const std::stop_token stop = run.Source.get_token();
    if (stop.stop_requested()) return;
    const ScanRequest& request = run.Request;
    ScanCache* cache = request.Cache.get();

    std::shared_ptr<FrameResult> result;
    bool stored = false;
    // The identity before reading: a file rewritten while it is measured is not stored, and the
    // row keeps it so later work on the file can tell whether it is still the scanned one.
    const std::optional<FileIdentity> identity = ScanCache::Identify(path);
    if (cache) {
        std::optional<std::string> model;
        if (scorer) model = scorer->ModelName();
        result = cache->TryGet(path, request.Metrics, scorer != nullptr, model);
        stored = result != nullptr;
    }
    if (!result) {
        FrameResult measured;
        std::optional<MemoryBudget::Lease> lease;
        bool large = false;
        try {
            if (request.BeforeRead) request.BeforeRead(path, stop);
            if (request.Metrics) {
                if (admission.Budget) {
                    // Each frame by its own size: small first files say nothing about later ones.
                    std::int64_t need = 0;
                    try {
                        need = FrameAnalyzer::FrameMemoryBytes(FitsReader::PeekFootprint(path));
                    } catch (const std::exception&) {
                        // A damaged header fails again, with its own message, when the frame is read.
                    }
                    if (auto refusal = MemoryRefusal(need, admission.Budget->Bytes(), admission.MachineBytes))
                        throw NotSupportedException(*refusal);
                    lease = admission.Budget->Acquire(need, stop);
                    if (!lease) return;  // cancelled while waiting: nothing was read
                    large = need > admission.WorkerShare;
                }
                FitsReader::Read(path, image);
                measured = FrameAnalyzer::Describe(image, path);
                if (measured.IsLightFrame()) measured = FrameAnalyzer::Analyze(image, path, scorer, work);
            } else {
                measured = FrameAnalyzer::Describe(FitsReader::ReadHeaderOnly(path), path);
            }
        } catch (const UnauthorizedAccessException&) {
            // The platform's name for the error means nothing to a user; these words do.
            measured = FrameResult{};
            measured.Path = path;
            measured.Error = "Permission denied: the file cannot be opened for reading.";
        } catch (const std::exception& e) {
            measured = FrameResult{};
            measured.Path = path;
            measured.Error = DescribeError(e);
        } catch (...) {
            measured = FrameResult{};
            measured.Path = path;
            measured.Error = "Exception: unknown error";
        }
        if (large) {
            // Buffers grown for a large frame would stay held outside the budget.
            image = FitsImage{};
            work = AnalysisWorkspace{};
        }
        lease.reset();
        if (cache && identity) cache->Put(measured, scorer != nullptr, *identity);
        result = std::make_shared<FrameResult>(std::move(measured));
    }
    // A cancelled run's frame is stored above but neither counted nor shown.
    if (stop.stop_requested()) return;
    if (stored) run.Stored.fetch_add(1, std::memory_order_relaxed);
    run.Done.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(run.Results->Mutex);
    run.Results->Items.push_back({std::move(result), run.Generation, identity, stored});
}

void Drive(const std::shared_ptr<ScanWorker::Run>& run) {
    const ScanRequest& request = run->Request;
    const std::size_t count = request.Files.size();
    if (count > 0 && !run->Source.stop_requested()) {
        int workers = request.Workers > 0 ? request.Workers : FrameAnalyzer::PlanWorkers(request.Files.front(), 1);
        workers = static_cast<int>(std::clamp<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), 1, count));

        std::unique_ptr<CnnScorer> scorer;
        std::error_code ec;
        if (request.Metrics && !request.CnnModelPath.empty() &&
            std::filesystem::is_regular_file(request.CnnModelPath, ec)) {
            try {
                scorer = std::make_unique<CnnScorer>(request.CnnModelPath, workers);
            } catch (const std::exception&) {
                // A model that fails to load scores nothing; the frames are measured without it.
                scorer.reset();
            }
        }

        std::unique_ptr<MemoryBudget> budget;
        if (request.Metrics) {
            const std::int64_t bytes =
                request.MemoryBudgetBytes != 0 ? request.MemoryBudgetBytes : FrameAnalyzer::FrameMemoryBudget();
            if (bytes > 0) budget = std::make_unique<MemoryBudget>(bytes);
        }
        const std::int64_t machine = !budget                         ? 0
                                     : request.MachineMemoryBytes > 0 ? request.MachineMemoryBytes
                                                                      : FrameAnalyzer::AvailableMemoryBytes();
        const Admission admission{budget.get(), budget ? budget->Bytes() / workers : 0, machine};

        std::atomic<std::size_t> next{0};
        auto loop = [&] {
            // The readers give way to the window's thread on a busy machine.
            YieldToTheWindow();
            FitsImage image;
            AnalysisWorkspace work;
            const std::stop_token stop = run->Source.get_token();
            while (!stop.stop_requested()) {
                const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= count) break;
                Iterate(*run, request.Files[i], scorer.get(), image, work, admission);
            }
        };
        std::vector<std::thread> pool;
        pool.reserve(static_cast<std::size_t>(workers));
        for (int w = 0; w < workers; ++w) {
            try {
                pool.emplace_back(loop);
            } catch (const std::system_error&) {
                break;  // fewer threads than planned
            }
        }
        if (pool.empty()) loop();
        for (std::thread& t : pool) t.join();
        // Every iteration has ended: only now may the network go.
        if (scorer) scorer->Dispose();
    }
    {
        std::lock_guard lock(run->EndMutex);
        run->Ended = true;
    }
    run->EndCv.notify_all();
}

}  // namespace

ScanWorker::ScanWorker(QObject* parent)
    : QObject(parent), sink_(std::make_shared<UiSink>(this)), queue_(std::make_shared<Queue>()) {}

ScanWorker::~ScanWorker() {
    sink_->Close();
    stop_.request_stop();
    if (run_) run_->Source.request_stop();
    for (const auto& run : retired_) run->Source.request_stop();
    WaitIdle(kShutdownWaitMs);
}

void ScanWorker::ListAsync(FolderListing::Request request, std::function<void(FolderListing::Listing)> done) {
    // Scans never overlap: a listing or run still going is cancelled first.
    if ((run_ && !run_->Signalled) || (listing_ && !listing_->Delivered)) Cancel();
    stop_ = std::stop_source();
    stopUsedByRun_ = false;
    auto ticket = std::make_shared<ListTicket>();
    ticket->Done = std::move(done);
    listing_ = ticket;

    const std::stop_token token = stop_.get_token();
    std::shared_ptr<UiSink> sink = sink_;
    auto deliver = [this, ticket, token](FolderListing::Listing listing) {
        if (ticket->Delivered) return;
        ticket->Delivered = true;
        if (token.stop_requested()) {
            listing = FolderListing::Listing{};
            listing.Cancelled = true;
        }
        if (listing_ == ticket) listing_.reset();
        auto callback = std::move(ticket->Done);
        if (callback) callback(std::move(listing));
    };
    // A thread of its own, left to end alone: it holds only its copies and the sink, and a folder
    // on a hung network share must not hold up the next scan or closing the window.
    try {
        std::thread([request = std::move(request), token, sink, deliver]() mutable {
            FolderListing::Listing listing;
            // Nothing may escape this thread: an exception here would end the program.
            try {
                listing = FolderListing::List(request, token);
            } catch (const std::exception& e) {
                listing = FolderListing::Listing{};
                listing.Error = std::string("Could not list the folders: ") + e.what();
            }
            sink->Post([deliver, listing = std::move(listing)]() mutable { deliver(std::move(listing)); });
        }).detach();
    } catch (const std::system_error& e) {
        FolderListing::Listing failed;
        failed.Error = e.what();
        sink->Post([deliver, failed]() mutable { deliver(std::move(failed)); });
    }
}

int ScanWorker::StartAsync(ScanRequest request, std::function<void(bool)> done) {
    // Only the older run is cancelled here, never the cancellation a listing just started.
    if (run_ && !run_->Signalled) CancelRun(run_);
    if (stopUsedByRun_) stop_ = std::stop_source();
    stopUsedByRun_ = true;

    {
        std::lock_guard lock(queue_->Mutex);
        queue_->Items.clear();
    }
    // Keep older runs whose frames may still be in flight, for the bounded wait at shutdown.
    if (run_) retired_.push_back(run_);
    std::erase_if(retired_, [](const std::shared_ptr<Run>& r) {
        std::lock_guard lock(r->EndMutex);
        return r->Ended;
    });

    auto run = std::make_shared<Run>();
    run->Generation = ++generation_;
    run->Total = static_cast<int>(request.Files.size());
    run->Request = std::move(request);
    run->Source = stop_;
    run->Results = queue_;
    run->OnDone = std::move(done);
    run_ = run;

    std::shared_ptr<UiSink> sink = sink_;
    auto body = [this, run, sink] {
        Drive(run);
        sink->Post([this, run] { FinishRun(run); });
    };
    try {
        std::thread(body).detach();
    } catch (const std::system_error&) {
        run->Source.request_stop();
        {
            std::lock_guard lock(run->EndMutex);
            run->Ended = true;
        }
        sink->Post([this, run] { FinishRun(run); });
    }
    return run->Generation;
}

void ScanWorker::FinishRun(const std::shared_ptr<Run>& run) {
    if (run->Signalled) return;
    run->Signalled = true;
    auto callback = std::move(run->OnDone);
    if (callback) callback(run->Source.stop_requested());
}

void ScanWorker::Cancel() {
    stop_.request_stop();
    if (listing_ && !listing_->Delivered) {
        auto ticket = listing_;
        sink_->Post([this, ticket] {
            if (ticket->Delivered) return;
            ticket->Delivered = true;
            if (listing_ == ticket) listing_.reset();
            FolderListing::Listing cancelled;
            cancelled.Cancelled = true;
            auto callback = std::move(ticket->Done);
            if (callback) callback(std::move(cancelled));
        });
    }
    if (run_ && !run_->Signalled) CancelRun(run_);
}

void ScanWorker::CancelRun(const std::shared_ptr<Run>& run) {
    // The caller stops waiting at once; iterations in flight end unseen.
    run->Source.request_stop();
    sink_->Post([this, run] { FinishRun(run); });
}

bool ScanWorker::IsCancelled() const { return stop_.stop_requested(); }

ScanCounters ScanWorker::Counters() const {
    if (!run_) return {};
    return {run_->Done.load(std::memory_order_relaxed), run_->Stored.load(std::memory_order_relaxed), run_->Total};
}

bool ScanWorker::TryPop(ScanItem& item) {
    std::lock_guard lock(queue_->Mutex);
    if (queue_->Items.empty()) return false;
    item = std::move(queue_->Items.front());
    queue_->Items.pop_front();
    return true;
}

bool ScanWorker::HasPending() const {
    std::lock_guard lock(queue_->Mutex);
    return !queue_->Items.empty();
}

bool ScanWorker::WaitIdle(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool idle = true;
    for (const auto& run : retired_) idle = run->WaitEnded(deadline) && idle;
    if (run_) idle = run_->WaitEnded(deadline) && idle;
    return idle;
}

}  // namespace qm
