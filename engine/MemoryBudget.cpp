/*
 * Hands out byte leases in ticket order: Acquire takes a number and sleeps until it is served and
 * fits, and a Lease gives its bytes back through Give, which wakes the waiters. Leases keep a
 * plain pointer to the budget, so it must outlive them.
 */
#include "engine/MemoryBudget.h"

#include <algorithm>

namespace qm {

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        Release();
        owner_ = o.owner_;
        bytes_ = o.bytes_;
        o.owner_ = nullptr;
    }
    return *this;
}

void MemoryBudget::Lease::Release() {
    if (!owner_) return;
    owner_->Give(bytes_);
    owner_ = nullptr;
}

std::optional<MemoryBudget::Lease> MemoryBudget::Acquire(std::int64_t bytes, std::stop_token stop) {
    bytes = std::max<std::int64_t>(bytes, 0);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    // An oversized request runs alone rather than never.
    const bool admitted = changed_.wait(lock, stop, [&] {
        // After an oversized grant the room is negative, so even a request for 0 bytes waits.
        return serving_ == ticket && (inUse_ == 0 || bytes <= bytes_ - inUse_);
    });
    if (!admitted) {
        if (serving_ == ticket) {
            ++serving_;
            SkipAbandoned();
        } else {
            // Its turn has not come; SkipAbandoned steps over the number later, otherwise the
            // queue would stall there.
            abandoned_.insert(ticket);
        }
        changed_.notify_all();
        return std::nullopt;
    }
    inUse_ += bytes;
    peak_ = std::max(peak_, inUse_);
    ++serving_;
    SkipAbandoned();
    // The next ticket may fit as well, and notify_one could wake the wrong waiter.
    changed_.notify_all();
    return Lease(this, bytes);
}

void MemoryBudget::SkipAbandoned() {
    while (!abandoned_.empty() && *abandoned_.begin() == serving_) {
        abandoned_.erase(abandoned_.begin());
        ++serving_;
    }
}

void MemoryBudget::Give(std::int64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        inUse_ -= bytes;
    }
    changed_.notify_all();
}

std::int64_t MemoryBudget::InUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

std::int64_t MemoryBudget::Waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(nextTicket_ - serving_) - static_cast<std::int64_t>(abandoned_.size());
}

std::int64_t MemoryBudget::PeakInUse() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

}  // namespace qm
