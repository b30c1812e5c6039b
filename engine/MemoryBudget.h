#pragma once
// Admits work by the memory it needs: a frame is read only once its bytes fit beside those of
// the frames already in flight, so a folder of large frames runs them one or two at a time
// whatever the first file looked like. Callers are served in the order they asked, so a large
// frame is not passed over for ever by smaller ones. Thread-safe.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>

namespace qm {

class MemoryBudget {
public:
    explicit MemoryBudget(std::int64_t bytes) : bytes_(bytes > 0 ? bytes : 0) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Bytes held while alive; released when destroyed.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& o) noexcept : owner_(o.owner_), bytes_(o.bytes_) { o.owner_ = nullptr; }
        Lease& operator=(Lease&& o) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { Release(); }
        void Release();
        std::int64_t Bytes() const { return owner_ ? bytes_ : 0; }

    private:
        friend class MemoryBudget;
        Lease(MemoryBudget* owner, std::int64_t bytes) : owner_(owner), bytes_(bytes) {}
        MemoryBudget* owner_ = nullptr;
        std::int64_t bytes_ = 0;
    };

    std::int64_t Bytes() const { return bytes_; }
    // Waits until `bytes` fit; none when `stop` is requested first. Requests above the whole
    // budget are the caller's to refuse; here they are served once nothing else is held.
    std::optional<Lease> Acquire(std::int64_t bytes, std::stop_token stop = {});

    std::int64_t InUse() const;
    // Callers waiting for their turn or for room.
    std::int64_t Waiting() const;
    // The most bytes held at once so far.
    std::int64_t PeakInUse() const;

private:
    void Give(std::int64_t bytes);
    void SkipAbandoned();  // with mutex_ held

    const std::int64_t bytes_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::int64_t inUse_ = 0;
    std::int64_t peak_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
    std::set<std::uint64_t> abandoned_;  // tickets whose callers stopped waiting
};

}  // namespace qm
