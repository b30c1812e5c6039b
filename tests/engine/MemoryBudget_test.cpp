#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/FrameAnalyzer.h"
#include "engine/MemoryBudget.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Many threads taking leases of mixed sizes: what is held together never passes the budget,
// and every request is served.
TEST(MemoryBudget, HeldBytesNeverPassTheBudgetUnderLoad) {
    MemoryBudget budget(1000);
    std::atomic<std::int64_t> held{0}, worst{0};
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::int64_t need = 50 + (t * 131 + i * 37) % 900;  // 50..949
                auto lease = budget.Acquire(need);
                ASSERT_TRUE(lease);
                const std::int64_t now = held.fetch_add(need) + need;
                std::int64_t seen = worst.load();
                while (now > seen && !worst.compare_exchange_weak(seen, now)) {}
                std::this_thread::yield();
                held.fetch_sub(need);
                ++served;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(served.load(), 12 * 300);
    EXPECT_LE(worst.load(), 1000);
    EXPECT_LE(budget.PeakInUse(), 1000);
    EXPECT_EQ(budget.InUse(), 0);
}

// Waits (up to a generous limit) until `done` holds.
template <class Fn>
bool Eventually(Fn done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// Requests are served in order: a large one waiting is not passed by small ones that would fit.
TEST(MemoryBudget, LargeRequestIsNotPassedBySmallOnes) {
    MemoryBudget budget(100);
    auto first = budget.Acquire(60);
    ASSERT_TRUE(first);

    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](const char* what) {
        std::lock_guard lock(m);
        order.push_back(what);
    };
    // 95 + 10 passes the budget, so the small one is served only once the large one has let go,
    // after it has recorded itself.
    std::thread large([&] {
        auto lease = budget.Acquire(95);
        record("large");
    });
    ASSERT_TRUE(Eventually([&] { return budget.Waiting() == 1; }));
    std::thread small([&] {
        auto lease = budget.Acquire(10);
        record("small");
    });
    // The small one would fit beside the 60 held, but waits behind the large one.
    const bool queued = Eventually([&] {
        std::lock_guard lock(m);
        return budget.Waiting() == 2 || !order.empty();
    });
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(queued);
        EXPECT_TRUE(order.empty()) << order.front() << " was served while 60 of 100 were held";
    }
    first.reset();
    large.join();
    small.join();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "large");
    EXPECT_LE(budget.PeakInUse(), 100);
}

// A request as large as a damaged header can make (the largest 64-bit size) is not let in beside
// bytes already held by a sum that overflows: it waits, then runs alone.
TEST(MemoryBudget, RequestBeyondAnySumWaitsAndRunsAlone) {
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    MemoryBudget budget(100);
    auto first = budget.Acquire(60);
    std::atomic<std::int64_t> granted{-1};
    std::thread huge([&] { granted = budget.Acquire(kLargest)->Bytes(); });
    ASSERT_TRUE(Eventually([&] { return budget.Waiting() == 1 || granted.load() >= 0; }));
    EXPECT_EQ(granted.load(), -1) << "let in beside the 60 held";
    EXPECT_EQ(budget.InUse(), 60);
    first.reset();
    huge.join();
    EXPECT_EQ(granted.load(), kLargest);
    EXPECT_EQ(budget.InUse(), 0);
}

TEST(MemoryBudget, WaitingEndsWhenStopped) {
    MemoryBudget budget(100);
    auto held = budget.Acquire(100);
    std::stop_source stop;
    std::atomic<bool> gotLease{true};
    std::thread waiter([&] { gotLease = budget.Acquire(10, stop.get_token()).has_value(); });
    stop.request_stop();
    waiter.join();
    EXPECT_FALSE(gotLease.load());
    // The abandoned turn does not block later requests.
    held.reset();
    EXPECT_TRUE(budget.Acquire(100));
}

TEST(MemoryBudget, FrameBytesCountPixelsAndWholeDecodedCubes) {
    struct Case {
        const char* name;
        FitsReader::Footprint footprint;
        std::int64_t bytes;
    } cases[] = {
        {"plain frame", {1000, 0}, 10'000},
        {"compressed frame", {1000, 1000}, 10'000},
        {"compressed cube of 3", {1000, 3000}, 10'000 + 8'000},
        {"400-megapixel tile-compressed", {400'000'000, 400'000'000}, 4'000'000'000},
        {"overflow", {std::numeric_limits<std::int64_t>::max() / 4, 0}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameAnalyzer::FrameMemoryBytes(c.footprint), c.bytes) << c.name;
}

}  // namespace
}  // namespace qm
