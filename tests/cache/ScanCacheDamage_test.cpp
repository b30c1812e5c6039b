// A damaged "scans.db" is kept aside and replaced by a new cache, once, with a notice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cache/ScanCache.h"
#include "tests/cache/CacheTestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> KeptAside(const fs::path& folder) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("scans.db.damaged-", 0) == 0) kept.push_back(entry.path());
    return kept;
}

// A healthy cache holding one stored frame; its database file's bytes after closing.
std::string HealthyDatabase(const fs::path& folder) {
    const fs::path db = folder / "scans.db";
    const fs::path frame = folder / "frame.fits";
    test::WriteFrame(frame, 5000, 1'700'000'000, 0);
    {
        auto cache = ScanCache::TryOpen(db);
        EXPECT_TRUE(cache);
        FrameResult r = test::FullResult(frame.string());
        cache->Put(r, true, *ScanCache::Identify(frame.string()));
        cache->Flush();
        cache->Dispose();
    }
    // Closing the last connection copies the log into the file and removes it.
    EXPECT_FALSE(fs::exists(folder / "scans.db-wal"));
    return test::ReadFile(db);
}

TEST(ScanCacheDamage, DamagedFileIsKeptAsideAndANewCacheStarts) {
    struct Case {
        const char* name;
        // The damaged file's bytes, made from a healthy database's.
        std::string (*damage)(const std::string& healthy);
    } cases[] = {
        {"garbage", [](const std::string&) { return std::string(8192, 'x'); }},
        {"truncated to half", [](const std::string& healthy) { return healthy.substr(0, healthy.size() / 2); }},
        {"truncated inside the first page", [](const std::string& healthy) { return healthy.substr(0, 200); }},
        {"header overwritten", [](const std::string& healthy) { return "not a database!" + healthy.substr(15); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string damaged = c.damage(HealthyDatabase(dir.Path()));
        const fs::path db = dir.Path() / "scans.db";
        test::WriteFile(db, damaged);

        std::string notice;
        auto cache = ScanCache::TryOpen(db, &notice);
        ASSERT_TRUE(cache) << "a new cache replaces the damaged one";
        const auto kept = KeptAside(dir.Path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(test::ReadFile(kept.front()), damaged) << "the damaged file is kept as it was";
        EXPECT_NE(notice.find(kept.front().filename().string()), std::string::npos) << notice;
        EXPECT_NE(notice.find("damaged"), std::string::npos) << notice;

        // The new cache works: a frame stored now comes back.
        const fs::path frame = dir.Path() / "later.fits";
        test::WriteFrame(frame, 3000, 1'700'000'100, 0);
        cache->Put(test::FullResult(frame.string()), true, *ScanCache::Identify(frame.string()));
        cache->Flush();
        EXPECT_TRUE(cache->TryGet(frame.string(), true, false, std::nullopt));
        EXPECT_EQ(cache->Stats().Rows, 1);
        cache->Dispose();
        cache.reset();

        // Said once: the next start finds a healthy cache and says nothing.
        auto again = ScanCache::TryOpen(db, &notice);
        ASSERT_TRUE(again);
        EXPECT_EQ(notice, "");
        EXPECT_EQ(KeptAside(dir.Path()).size(), 1u);
        EXPECT_EQ(again->Stats().Rows, 1);
    }
}

// Not a file at all: SQLite would fail on a folder or a device and wait for good on a pipe. Each is
// kept aside as it is, and a new cache starts at once.
TEST(ScanCacheDamage, WhatIsNotAFileIsKeptAsideAndANewCacheStarts) {
    struct Case {
        const char* name;
        const char* part;  // the database itself, or its log
        void (*make)(const fs::path& path);
        fs::file_type kept;
    } cases[] = {
        {"folder", "", [](const fs::path& p) { fs::create_directory(p); }, fs::file_type::directory},
        {"pipe", "", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"link to /dev/zero", "", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink},
        {"pipe as its log", "-wal", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path db = dir.Path() / "scans.db";
        c.make(db.string() + c.part);

        std::string notice;
        auto cache = ScanCache::TryOpen(db, &notice);
        ASSERT_TRUE(cache) << "a new cache replaces it";
        EXPECT_NE(notice.find("damaged"), std::string::npos) << notice;
        const auto kept = KeptAside(dir.Path());
        ASSERT_FALSE(kept.empty());
        bool found = false;
        for (const fs::path& k : kept) found = found || fs::symlink_status(k).type() == c.kept;
        EXPECT_TRUE(found) << "kept aside as it was";
        EXPECT_EQ(fs::symlink_status(db).type(), fs::file_type::regular) << "the new cache is a file";
    }
}

TEST(ScanCacheDamage, HealthyFileIsOpenedAsItIs) {
    test::TempDir dir;
    const std::string healthy = HealthyDatabase(dir.Path());
    std::string notice = "stale";
    auto cache = ScanCache::TryOpen(dir.Path() / "scans.db", &notice);
    ASSERT_TRUE(cache);
    EXPECT_EQ(notice, "");
    EXPECT_TRUE(KeptAside(dir.Path()).empty());
    EXPECT_EQ(cache->Stats().Rows, 1);
}

}  // namespace
}  // namespace qm
