/*
 * Exercises the SQLite scan cache from outside: frame files are made in a temporary folder, their
 * results are queued to a background writer, and the rows are read back through the cache or
 * through a second connection. Each test gets a new folder and database from the fixture. Results
 * travel from Put through the queue to the writer thread, so a test must call Flush, or use Store,
 * before it relies on a row. SideDb reads and damages rows behind the cache's back, and a
 * transaction on it holds the write lock, which lets a test decide when the writer may go on.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "cache/ScanCache.h"
#include "cache/Sqlite.h"
#include "tests/cache/CacheTestSupport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The last-write time shared by the test frames. As size and time are alike by default, it is the
// file name that tells one frame's identity from another's.
constexpr std::int64_t kSeconds = 1'700'000'000;
// A multiple of 100, because the cache compares times in steps of 100 ns. The cases of
// ChangedIdentityIsAMiss rely on starting exactly on such a step.
constexpr std::int64_t kNanos = 123'456'700;

// A connection of the test's own, to look at rows, damage them, or hold the write lock.
class SideDb {
public:
    // Opens without the create flag, so the cache must have made the database first.
    explicit SideDb(const fs::path& path) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        // The handle is taken over before the result is checked, since SQLite usually hands one
        // out even when opening fails, and it has to be closed then too.
        db_.reset(raw);
        if (rc != SQLITE_OK) throw sql::SqliteError("side open");
        // Lets this connection wait up to 5 s for the cache's writer instead of failing at once
        // with a busy error.
        sql::Execute(db_.get(), "PRAGMA busy_timeout=5000;");
    }
    sqlite3* get() const { return db_.get(); }
    void Exec(const char* text) { sql::Execute(db_.get(), text); }
    // The condition is pasted into the SQL as it stands; the default "1" is true for each row.
    // Step needs no check, as COUNT(*) gives one row even for an empty table.
    std::int64_t Count(const std::string& where = "1") {
        sql::Statement s(db_.get(), "SELECT COUNT(*) FROM frames WHERE " + where);
        s.Step();
        return s.Int64(0);
    }
    // Returns markers for a missing row and for NULL, so a test can tell these two apart and from
    // an empty text. The column name is pasted in because SQL parameters can stand for values
    // only, not for names.
    std::string Column(const std::string& column, const std::string& path) {
        sql::Statement s(db_.get(), "SELECT " + column + " FROM frames WHERE path = $path");
        s.Bind("$path", path);
        if (!s.Step()) return "<no row>";
        return s.IsNull(0) ? "<null>" : std::string(s.Text(0));
    }
    // The path must be exactly the stored one: an UPDATE that matches no row succeeds silently,
    // and the test would go on with an undamaged row.
    void SetText(const std::string& column, const std::string& path, std::string_view text) {
        sql::Statement s(db_.get(), "UPDATE frames SET " + column + " = $v WHERE path = $path");
        s.Bind("$v", text);
        s.Bind("$path", path);
        s.Step();
    }
    void SetBlob(const std::string& column, const std::string& path, const std::vector<std::uint8_t>& blob) {
        sql::Statement s(db_.get(), "UPDATE frames SET " + column + " = $v WHERE path = $path");
        s.BindBlob(s.ParameterIndex("$v"), blob);
        s.Bind("$path", path);
        s.Step();
    }

private:
    sql::ConnectionHandle db_;
};

// Adds to the shared fixture what the JSON text does not hold: stars, background map and header.
// Other tests rely on the details, such as the count of three stars, the saturated second one and
// the 2 by 2 map.
FrameResult SampleResult(const std::string& path) {
    FrameResult r = test::FullResult(path);
    Star a;
    // Has more digits than a float can hold, so that the lookup test can see the precision in
    // which stars are stored.
    a.X = 1234.5678901;
    a.Flux = 900;
    Star b;
    b.X = 10;
    b.Flux = 800;
    b.Saturated = true;
    r.Stars = std::vector<Star>{a, b, Star{}};
    r.BackgroundMap = std::make_shared<const Grid>(Grid::FromArray({1.5f, 2.5f, 3.5f, 4.5f}, 2, 2));
    HeaderCards header;
    header["EXPTIME"] = "300";
    header["OBJECT"] = "M 31";
    r.Header = std::move(header);
    return r;
}

class ScanCacheTest : public ::testing::Test {
protected:
    // A frame file of `size` bytes with a fixed last-write time.
    std::string Frame(const std::string& relative, std::size_t size = 1000, std::int64_t nanos = kNanos) {
        // Calling this again with the same name and defaults rewrites the file with the same size
        // and time, so its identity stays the same.
        const fs::path path = dir.Path() / "frames" / relative;
        test::WriteFrame(path, size, kSeconds, nanos);
        return path.string();
    }

    // `count` frames named by a printf format with one integer.
    std::vector<std::string> Frames(const char* format, int count) {
        std::vector<std::string> paths;
        char name[64];
        for (int i = 0; i < count; ++i) {
            // Zero-padded formats such as "f%04d.fit" make the order of the names the order of the
            // numbers, which the BETWEEN conditions on names need. Names are cut at 63 characters.
            std::snprintf(name, sizeof name, format, i);
            paths.push_back(Frame(name));
        }
        return paths;
    }

    // Queues the result as the scan does, with the identity taken before reading.
    void Queue(const FrameResult& r, bool cnnRan = true) {
        const auto identity = ScanCache::Identify(r.Path);
        // A failed ASSERT leaves only this helper and not the test, so the test goes on without
        // the result having been queued.
        ASSERT_TRUE(identity) << r.Path;
        cache->Put(r, cnnRan, *identity);
    }

    // Flush waits until the writer has dealt with what is queued, so a lookup right after Store
    // sees the row. It also returns when a batch failed, so it is no proof that a row was written.
    void Store(const FrameResult& r, bool cnnRan = true) {
        Queue(r, cnnRan);
        cache->Flush();
    }

    // With the write lock held elsewhere: the writer takes `first` alone and waits on the lock,
    // so the rest pile up in the queue behind it.
    void QueueBehindStuckWriter(const std::string& first, const std::vector<std::string>& rest) {
        // The caller must already hold the write lock. Without it the writer could finish this
        // result and take the others in batches of unforeseeable size.
        Queue(SampleResult(first));
        // The deadline only keeps a broken writer from hanging the test; normally the queue is
        // empty within moments.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (cache->QueuedForWriter() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(cache->QueuedForWriter(), 0u) << "the writer takes the first result";
        for (const auto& p : rest) Queue(SampleResult(p));
    }

    // The usual lookup: the frame must be completely measured, but a network score is not asked
    // for and no model is named.
    std::shared_ptr<FrameResult> Get(const std::string& path) { return cache->TryGet(path, true, false, std::nullopt); }

    // The order of these members matters. dbPath is built from dir and cache from dbPath, and
    // destruction runs backwards, so the cache goes before the folder its database lies in.
    test::TempDir dir;
    // The two folders in between do not exist yet; opening the cache has to create them.
    const fs::path dbPath = dir.Path() / "data" / "Quillmarch" / ScanCache::DatabaseFileName;
    // TryOpen gives null on failure instead of throwing, which is why the tests check the cache
    // before using it.
    std::unique_ptr<ScanCache> cache = ScanCache::TryOpen(dbPath);
};

TEST_F(ScanCacheTest, OpensInMissingFoldersWithWalAndSchema) {
    ASSERT_TRUE(cache);
    ASSERT_TRUE(fs::exists(dbPath));
    SideDb side(dbPath);
    // WAL mode is recorded in the database file, so a second connection sees what the cache has
    // set.
    sql::Statement mode(side.get(), "PRAGMA journal_mode");
    ASSERT_TRUE(mode.Step());
    EXPECT_EQ(mode.Text(0), "wal");
    // Sorting by seqno gives the columns in index order. That order counts: name must come first
    // for a search by file name to use the index.
    sql::Statement index(side.get(), "SELECT name FROM pragma_index_info('frames_identity') ORDER BY seqno");
    std::vector<std::string> columns;
    while (index.Step()) columns.emplace_back(index.Text(0));
    EXPECT_EQ(columns, (std::vector<std::string>{"name", "size", "mtime"}));
    EXPECT_EQ(side.Count(), 0);
}

TEST_F(ScanCacheTest, FailedOpeningGivesNoCache) {
    const fs::path fileAsParent = dir.Path() / "plain-file";
    test::WriteFile(fileAsParent, "x");
    // (A file that is not a database, or not a file at all, is replaced by a new cache:
    // ScanCacheDamage_test.)
    for (const fs::path& path : {fileAsParent / "scans.db", fs::path()}) {
        // One path has a plain file where a folder would have to be, the other is empty; neither
        // may throw.
        EXPECT_EQ(ScanCache::TryOpen(path), nullptr) << path;
    }
}

TEST_F(ScanCacheTest, StoredFrameComesBackWithItsOwnColumns) {
    ASSERT_TRUE(cache);
    const std::string path = Frame("night1/M31_0001.fits", 2880);
    Store(SampleResult(path));

    // Asks for everything at once: complete, scored, and by the model that the fixture's result
    // names.
    const auto hit = cache->TryGet(path, true, true, "v7");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->Path, path);
    EXPECT_EQ(hit->FileSize, 2880);
    EXPECT_EQ(hit->NStars, SampleResult(path).NStars);
    EXPECT_EQ(hit->RigFwhmRatio, 1.11) << "judging members other than the verdict are kept";
    EXPECT_EQ(hit->CnnModel, "v7");
    // A hit is judged afresh.
    EXPECT_EQ(hit->Verdict, "unknown");
    EXPECT_TRUE(hit->Reasons.empty());
    EXPECT_TRUE(hit->Warnings.empty());
    // Header compares keys ignoring case; stars carry float precision; the map comes back whole.
    EXPECT_EQ(hit->Header->at("exptime"), "300");
    ASSERT_EQ(hit->Stars.size(), 3u);
    // The float nearest to 1234.5678901. Floats of this size lie about 0.00012 apart, so the later
    // digits are lost, and the exact comparison holds because the value read back is that very
    // float.
    EXPECT_EQ(hit->Stars[0].X, 1234.56787109375);
    EXPECT_TRUE(hit->Stars[1].Saturated);
    ASSERT_TRUE(hit->BackgroundMap);
    EXPECT_EQ(hit->BackgroundMap->Values, (std::vector<float>{1.5f, 2.5f, 3.5f, 4.5f}));
    EXPECT_EQ(hit->BackgroundMap->Columns, 2);
}

TEST_F(ScanCacheTest, ChangedIdentityIsAMiss) {
    ASSERT_TRUE(cache);
    struct Case {
        const char* name;
        // Runs after the row is stored and before the lookup, and alters either the file or the
        // row.
        std::function<void(const std::string& path, SideDb& side)> change;
        bool hit;
    };
    // In steps of 100 ns the stored fraction is 1234567. Adding 99 ns stays within that step and
    // still hits, while 100 ns more or less gives 1234568 or 1234566 and misses. An earlier time
    // misses just as a later one does: the test is for equality, not for a newer file. A removed
    // file has no identity to compare, so its row alone gives no hit.
    const Case cases[] = {
        {"unchanged", [](const std::string&, SideDb&) {}, true},
        {"one-tick-later", [](const std::string& p, SideDb&) { test::SetMtime(p, kSeconds, kNanos + 100); }, false},
        {"one-tick-earlier", [](const std::string& p, SideDb&) { test::SetMtime(p, kSeconds, kNanos - 100); }, false},
        {"within-one-tick", [](const std::string& p, SideDb&) { test::SetMtime(p, kSeconds, kNanos + 99); }, true},
        {"one-byte-longer", [](const std::string& p, SideDb&) {
             // The time is set back to the stored one, so the length is the only difference.
             test::WriteFrame(p, 1001, kSeconds, kNanos);
         }, false},
        {"one-byte-shorter", [](const std::string& p, SideDb&) {
             test::WriteFrame(p, 999, kSeconds, kNanos);
         }, false},
        {"other-cache-version", [](const std::string& p, SideDb& side) { side.SetText("version", p, "2"); }, false},
        {"file-removed", [](const std::string& p, SideDb&) { fs::remove(p); }, false},
    };
    SideDb side(dbPath);
    for (const auto& c : cases) {
        // All cases share one database, and their files share size and time. A name of its own for
        // each case keeps the search by file name from finding the row of another.
        const std::string path = Frame(std::string(c.name) + ".fit");
        Store(SampleResult(path));
        c.change(path, side);
        EXPECT_EQ(Get(path) != nullptr, c.hit) << c.name;
    }
}

TEST_F(ScanCacheTest, CompleteAndCnnRequirements) {
    ASSERT_TRUE(cache);
    struct Case {
        const char* name;
        bool measured;
        bool cnnRan;
        std::optional<std::string> storedModel;
        // Version of the stretch the score was made with: 2 is accepted, while 1 turns the row
        // into a miss if a score is needed.
        std::int32_t stretch;
        bool needComplete;
        bool needCnn;
        // The model in use at the time of the lookup; with none given, a score from any model will
        // do.
        std::optional<std::string> model;
        bool hit;
    };
    // Each requirement counts only when asked for: with needCnn false, a row from model v9 with
    // stretch 1 is a hit although v7 is in use. A row that names no model counts as v4, so it
    // serves a lookup for v4 and misses for v7. Model names are compared with letter case.
    const Case cases[] = {
        {"unmeasured-needs-complete", false, true, "v7", 2, true, false, std::nullopt, false},
        {"unmeasured-without-need", false, true, "v7", 2, false, false, std::nullopt, true},
        {"no-cnn-needs-cnn", true, false, "v7", 2, true, true, std::nullopt, false},
        {"no-cnn-without-need", true, false, "v7", 2, true, false, std::nullopt, true},
        {"same-model", true, true, "v7", 2, true, true, "v7", true},
        {"other-model", true, true, "v7", 2, true, true, "v8", false},
        {"model-letter-case-counts", true, true, "v7", 2, true, true, "V7", false},
        {"no-model-in-use", true, true, "v7", 2, true, true, std::nullopt, true},
        {"unnamed-model-is-v4", true, true, std::nullopt, 2, true, true, "v4", true},
        {"unnamed-model-not-v7", true, true, std::nullopt, 2, true, true, "v7", false},
        {"old-stretch", true, true, "v7", 1, true, true, "v7", false},
        {"old-stretch-without-need", true, true, "v9", 1, true, false, "v7", true},
    };
    for (const auto& c : cases) {
        const std::string path = Frame(std::string(c.name) + ".fit");
        FrameResult r = SampleResult(path);
        r.Measured = c.measured;
        r.CnnModel = c.storedModel;
        r.CnnStretch = c.stretch;
        Store(r, c.cnnRan);
        EXPECT_EQ(cache->TryGet(path, c.needComplete, c.needCnn, c.model) != nullptr, c.hit) << c.name;
    }
}

TEST_F(ScanCacheTest, FramesThatAreNotLightsCountAsCompleteAndScored) {
    ASSERT_TRUE(cache);
    const std::string dark = Frame("dark.fit");
    FrameResult r = SampleResult(dark);
    r.ImageType = "DARK";
    // Neither measured nor scored, yet both columns must become 1: a dark frame has nothing more
    // to gain from another scan, and a 0 would have it read again each time.
    r.Measured = false;
    Store(r, false);
    const std::string light = Frame("light.fit");
    Store(SampleResult(light), false);

    SideDb side(dbPath);
    EXPECT_EQ(side.Column("complete", dark), "1");
    EXPECT_EQ(side.Column("cnn", dark), "1");
    EXPECT_EQ(side.Column("complete", light), "1");
    EXPECT_EQ(side.Column("cnn", light), "0");
    EXPECT_TRUE(cache->TryGet(dark, true, false, std::nullopt));
}

TEST_F(ScanCacheTest, CopiedFrameIsFoundByNameAndGetsARowOfItsOwn) {
    ASSERT_TRUE(cache);
    const std::string original = Frame("night1/frame_007.fit");
    FrameResult r = SampleResult(original);
    r.NStars = 10;
    Store(r);
    // Same name, size and time as the original in another folder, which is all the search by
    // identity compares.
    const std::string copy = Frame("backup/frame_007.fit");
    const std::string otherCase = Frame("backup/FRAME_007.fit");

    const auto hit = Get(copy);
    ASSERT_TRUE(hit);
    // The result must carry the path that was asked for, not the one of the row it came from.
    EXPECT_EQ(hit->Path, copy);
    EXPECT_EQ(hit->NStars, 10);
    EXPECT_FALSE(Get(otherCase)) << "file names compare with letter case";
    // The lookup itself queued a row under the copy's path. It goes through the writer like any
    // other, so it can be counted only after a flush.
    cache->Flush();
    SideDb side(dbPath);
    EXPECT_EQ(side.Count(), 2);
    EXPECT_EQ(side.Column("name", copy), "frame_007.fit");

    // With rows under both paths, each path gets its own.
    FrameResult changed = SampleResult(copy);
    // Different star counts show which of the two rows answers, as their identity columns are
    // equal.
    changed.NStars = 20;
    Store(changed);
    EXPECT_EQ(Get(copy)->NStars, 20);
    EXPECT_EQ(Get(original)->NStars, 10);
}

TEST_F(ScanCacheTest, NoStarsAndNoMapAreStoredAsNull) {
    ASSERT_TRUE(cache);
    const std::string path = Frame("empty.fit");
    FrameResult r = SampleResult(path);
    r.Stars = std::vector<Star>{};
    r.BackgroundMap = nullptr;
    Store(r);
    SideDb side(dbPath);
    // No stars must be NULL and not an empty blob, since a blob of length zero is read as damage
    // and makes the row a miss (see DamagedRowsAreMisses).
    EXPECT_EQ(side.Column("stars", path), "<null>");
    EXPECT_EQ(side.Column("bgmap", path), "<null>");
    const auto hit = Get(path);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->Stars.empty());
    EXPECT_EQ(hit->BackgroundMap, nullptr);
}

TEST_F(ScanCacheTest, DamagedRowsAreMisses) {
    ASSERT_TRUE(cache);
    struct Case {
        const char* name;
        std::function<void(const std::string& path, SideDb& side)> damage;
        bool hit;
    };
    auto blob = [](std::initializer_list<std::uint8_t> bytes) { return std::vector<std::uint8_t>(bytes); };
    // The texts cover broken JSON, a JSON null and a null where a number is required. The blobs
    // announce counts or sizes that their few remaining bytes cannot fill, so the reader has to
    // check them against the real length before it allocates or copies. A damaged header alone
    // does not spoil the row, because the measurements do not depend on it.
    const Case cases[] = {
        {"result-not-json", [](const std::string& p, SideDb& s) { s.SetText("result", p, "{\"NStars\":"); }, false},
        {"result-null", [](const std::string& p, SideDb& s) { s.SetText("result", p, "null"); }, false},
        {"result-wrong-type", [](const std::string& p, SideDb& s) { s.SetText("result", p, R"({"NStars":null})"); }, false},
        {"stars-huge-count", [&](const std::string& p, SideDb& s) { s.SetBlob("stars", p, blob({0xFF, 0xFF, 0xFF, 0x7F, 1, 2})); }, false},
        {"stars-negative-count", [&](const std::string& p, SideDb& s) { s.SetBlob("stars", p, blob({0xFF, 0xFF, 0xFF, 0xFF})); }, false},
        {"stars-zero-length", [&](const std::string& p, SideDb& s) { s.SetBlob("stars", p, {}); }, false},
        {"map-overflowing", [&](const std::string& p, SideDb& s) { s.SetBlob("bgmap", p, blob({0, 0, 1, 0, 0, 0, 1, 0})); }, false},
        {"map-short", [&](const std::string& p, SideDb& s) { s.SetBlob("bgmap", p, blob({2, 0, 0, 0, 2, 0, 0, 0, 1})); }, false},
        {"header-not-json", [](const std::string& p, SideDb& s) { s.SetText("header", p, "garbage"); }, true},
    };
    SideDb side(dbPath);
    for (const auto& c : cases) {
        const std::string path = Frame(std::string(c.name) + ".fit");
        Store(SampleResult(path));
        c.damage(path, side);
        const auto hit = Get(path);
        EXPECT_EQ(hit != nullptr, c.hit) << c.name;
        // Only the damaged header case comes here, and its header must be empty rather than half
        // read.
        if (hit) {
            EXPECT_TRUE(hit->Header->empty()) << c.name;
        }
    }
}

TEST_F(ScanCacheTest, FailedFramesAndPutsAfterDisposeAreNotStored) {
    ASSERT_TRUE(cache);
    const std::string stored = Frame("stored.fit");
    Store(SampleResult(stored));

    const std::string failed = Frame("failed.fit");
    FrameResult error;
    error.Path = failed;
    error.Error = "InvalidDataException: Truncated FITS data";
    cache->Put(error, false, *ScanCache::Identify(failed));
    // Waiting for zero seconds only asks whether the future is ready, so a result that had been
    // queued could show up as pending.
    EXPECT_EQ(cache->FlushAsync().wait_for(0s), std::future_status::ready) << "an error result is never pending";

    cache->Dispose();
    const std::string late = Frame("late.fit");
    // Put after Dispose is dropped without an error, and the flush below must not wait for a
    // writer that is gone.
    Queue(SampleResult(late));
    EXPECT_EQ(cache->FlushAsync().wait_for(0s), std::future_status::ready);

    SideDb side(dbPath);
    // Only the first frame has a row, neither the failed one nor the late one.
    EXPECT_EQ(side.Count(), 1);
    // Lookups and the other operations go on after the writer has ended.
    EXPECT_TRUE(Get(stored));
    EXPECT_EQ(cache->Stats().Rows, 1);
}

TEST_F(ScanCacheTest, MovedFrameKeepsItsRowUnderTheNewPath) {
    ASSERT_TRUE(cache);
    const std::string from = Frame("night1/a.fit");
    const std::string to = Frame("night1/rejected/b.fit", 1000);
    // The two results differ in their star count, which tells later whose row survived under the
    // new path.
    FrameResult moved = SampleResult(from);
    moved.NStars = 1;
    Store(moved);
    FrameResult replaced = SampleResult(to);
    replaced.NStars = 2;
    Store(replaced);

    // The rename replaces the file already there, just as the row of the moved frame has to
    // replace the other row.
    fs::rename(from, to);
    test::SetMtime(to, kSeconds, kNanos);
    // Called after the file has been moved, so the lookup by the new path finds both the file and
    // its row.
    cache->Moved(from, to);
    SideDb side(dbPath);
    EXPECT_EQ(side.Count(), 1) << "the moved row replaces the one under the new path";
    EXPECT_EQ(side.Column("name", to), "b.fit");
    ASSERT_TRUE(Get(to));
    EXPECT_EQ(Get(to)->NStars, 1);

    // Moving a path without a row adds none and removes none.
    cache->Moved(dir.Path() / "never-stored.fit", dir.Path() / "elsewhere.fit");
    EXPECT_EQ(side.Count(), 1);
}

// The writer holds checkpoints back while it has a backlog, but once it has caught up the log
// is copied into the database file, as SQLite's own automatic checkpoint would have done: all
// but what the last commits left below its 1000 pages.
TEST_F(ScanCacheTest, TheLogIsCopiedIntoTheDatabaseOnceTheWriterCatchesUp) {
    ASSERT_TRUE(cache);
    constexpr int kFrames = 300;  // about 11 pages each: well past the 1000 pages of a checkpoint
    // Filling each result up to the limit on stored stars makes the rows large enough to push the
    // log past its checkpoint size.
    std::vector<Star> stars(ScanCache::MaxStoredStars);
    for (std::size_t i = 0; i < stars.size(); ++i) stars[i].Flux = static_cast<double>(i);
    for (const auto& path : Frames("big%03d.fit", kFrames)) {
        FrameResult r = SampleResult(path);
        r.Stars = stars;
        Queue(r);
    }
    cache->Flush();
    SideDb side(dbPath);
    EXPECT_EQ(side.Count(), kFrames);

    const std::uintmax_t leftInLog = 1000 * 4096;  // pages of SQLite's default size
    // A lower bound for the database file: the star blobs alone, with 4 bytes of count and 45
    // bytes per star, less the 1000 pages of 4096 bytes, or 4096000 bytes, that may still be in
    // the log. Other columns only add to the size, so they are left out.
    const auto stored = static_cast<std::uintmax_t>(kFrames) * (4 + 45 * ScanCache::MaxStoredStars) - leftInLog;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Flush waits for the rows, not for the copying of the log, so the size is polled for up to 20
    // s.
    while (fs::file_size(dbPath) < stored && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(fs::file_size(dbPath), stored);
}

TEST_F(ScanCacheTest, StatsAndClear) {
    ASSERT_TRUE(cache);
    for (const char* name : {"a.fit", "b.fit", "c.fit"}) Store(SampleResult(Frame(name)));
    const CacheStats before = cache->Stats();
    EXPECT_EQ(before.Rows, 3);
    const std::string db = dbPath.string();
    // The expected size is the database plus its write-ahead log, which need not exist. Nothing is
    // queued between Stats and this measurement, so the two can be equal.
    std::int64_t bytes = static_cast<std::int64_t>(fs::file_size(db));
    if (fs::exists(db + "-wal")) bytes += static_cast<std::int64_t>(fs::file_size(db + "-wal"));
    EXPECT_EQ(before.Bytes, bytes);
    EXPECT_GT(before.Bytes, 0);

    cache->Clear();
    EXPECT_EQ(cache->Stats().Rows, 0);
    // Frame writes the file again with the same size and time, so the miss comes from the cleared
    // row and not from a changed file.
    EXPECT_FALSE(Get(Frame("a.fit")));
    cache->Clear();  // an empty cache clears silently
    EXPECT_EQ(cache->Stats().Rows, 0);
}

TEST_F(ScanCacheTest, LoadMeasuredKeepsMeasuredLightFramesWithStars) {
    ASSERT_TRUE(cache);
    struct Row {
        const char* name;
        std::function<void(FrameResult&)> edit;
    };
    // Each frame that must be left out differs from the kept ones in a single point, so a failure
    // names the condition that broke. The damaged one is stored before kept-2, to show that
    // loading goes on past it.
    const Row rows[] = {
        {"kept-1.fit", [](FrameResult&) {}},
        {"no-stars.fit", [](FrameResult& r) { r.NStars = 0; }},
        {"unmeasured.fit", [](FrameResult& r) { r.Measured = false; }},
        {"dark.fit", [](FrameResult& r) { r.ImageType = "Dark"; }},
        {"snapshot.fit", [](FrameResult& r) { r.Object = "SNAPSHOT"; }},
        {"damaged.fit", [](FrameResult&) {}},
        {"kept-2.fit", [](FrameResult&) {}},
    };
    for (const auto& row : rows) {
        FrameResult r = SampleResult(Frame(row.name));
        row.edit(r);
        Store(r);
    }
    SideDb side(dbPath);
    // Must spell the path just as Frame returned it, or the update would match no row.
    side.SetText("result", (dir.Path() / "frames" / "damaged.fit").string(), "{broken");

    const auto measured = cache->LoadMeasured();
    std::vector<std::string> names;
    for (const auto& r : measured) names.push_back(fs::path(r->Path).filename().string());
    // Sorted because the order in which the rows are loaded is not part of what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept-1.fit", "kept-2.fit"})) << "a damaged row hides none after it";
    ASSERT_FALSE(measured.empty());
    // Unlike TryGet, which resets the verdict so that a hit is judged afresh, LoadMeasured hands
    // out the stored one.
    EXPECT_EQ(measured[0]->Verdict, "bad") << "the stored judgement is kept";
    // Header, stars and file size are left at their defaults here, although the rows were stored
    // with them.
    EXPECT_TRUE(measured[0]->Header->empty());
    EXPECT_TRUE(measured[0]->Stars.empty());
    EXPECT_EQ(measured[0]->FileSize, 0);
}

// Batches hold at most 500 results and fail as a whole: a trigger makes one insert fail, and the
// rows that survive show where the batches were cut.
TEST_F(ScanCacheTest, WriterBatchesAtMost500PerTransaction) {
    ASSERT_TRUE(cache);
    SideDb side(dbPath);
    // Created before the lock is taken, and it makes the insert of one single row fail. ABORT
    // undoes only that statement, so the loss of the other 499 rows shows that the writer rolls
    // back the whole batch.
    side.Exec("CREATE TRIGGER poison BEFORE INSERT ON frames WHEN NEW.name = 'f0700.fit' "
              "BEGIN SELECT RAISE(ABORT, 'poisoned'); END;");
    // With the first frame written alone, the 1200 behind it are cut into 0 to 499, 500 to 999 and
    // 1000 to 1199. Frame 700 lies in the middle one, so the batches on both sides must survive.
    const std::vector<std::string> paths = Frames("f%04d.fit", 1200);
    {
        // The inner scope ends the lock only after everything is queued; otherwise the cuts
        // between batches would depend on timing.
        sql::Transaction lock(side.get());
        QueueBehindStuckWriter(Frame("first.fit"), paths);
    }
    cache->Flush();  // returns although one batch failed
    EXPECT_EQ(side.Count("name = 'first.fit'"), 1);
    EXPECT_EQ(side.Count("name BETWEEN 'f0000.fit' AND 'f0499.fit'"), 500);
    EXPECT_EQ(side.Count("name BETWEEN 'f0500.fit' AND 'f0999.fit'"), 0) << "the poisoned batch is rolled back whole";
    EXPECT_EQ(side.Count("name BETWEEN 'f1000.fit' AND 'f1199.fit'"), 200);
}

// The queued result is a snapshot: the workflow may change its own object right after Put.
TEST_F(ScanCacheTest, PutStoresTheResultAsItWasWhenQueued) {
    ASSERT_TRUE(cache);
    const std::string path = Frame("judged.fit");
    FrameResult r = SampleResult(path);
    r.Verdict = "good";
    r.Reasons.clear();
    SideDb side(dbPath);
    {
        sql::Transaction lock(side.get());  // the writer cannot write before the changes below
        Queue(r);
        r.Verdict = "bad";
        r.Reasons = {"changed after queueing"};
        r.NStars = -5;
    }
    cache->Flush();
    // Reads the column directly, since a lookup through the cache would reset the verdict.
    const std::string text = side.Column("result", path);
    EXPECT_NE(text.find("\"Verdict\":\"good\""), std::string::npos) << text;
    EXPECT_EQ(text.find("changed after queueing"), std::string::npos) << text;
}

// Measurements belong to the file as it was read; a file changed since then is not stored
// under its new identity, so the next scan measures it again instead of taking stale values.
TEST_F(ScanCacheTest, FileChangedAfterMeasuringIsNotServedStale) {
    ASSERT_TRUE(cache);
    SideDb side(dbPath);

    const std::string before = Frame("changed-before-put.fit");
    const auto observed = ScanCache::Identify(before);  // the scan's view before it reads
    ASSERT_TRUE(observed);
    test::WriteFrame(before, 1500, kSeconds + 60);  // the capture program rewrites it meanwhile
    // Passes the identity from before the rewrite, as a scan would, so the cache can see that the
    // file no longer matches its measurements.
    cache->Put(SampleResult(before), true, *observed);
    cache->Flush();
    EXPECT_FALSE(Get(before));

    const std::string during = Frame("changed-while-queued.fit");
    {
        // This time the identity is right when the result is queued and wrong when it is written.
        // Holding the lock makes sure that the change comes first, so the writer has to compare
        // again just before it stores.
        sql::Transaction lock(side.get());
        Queue(SampleResult(during));
        test::SetMtime(during, kSeconds + 60, 0);  // same length, newer time
    }
    cache->Flush();
    EXPECT_FALSE(Get(during));
    // Stronger than the two misses: no row was left behind for either file, not even one that does
    // not match.
    EXPECT_EQ(side.Count(), 0);
}

TEST_F(ScanCacheTest, DisposeReturnsPromptlyWhenIdle) {
    ASSERT_TRUE(cache);
    Store(SampleResult(Frame("a.fit")));
    // Confirms that the writer has nothing pending, so that Dispose is measured against an idle
    // one.
    EXPECT_EQ(cache->FlushAsync().wait_for(0s), std::future_status::ready);
    // An idle writer ends as soon as it is told to, so the wait never runs out; a second
    // Dispose has nothing left to wait for.
    EXPECT_TRUE(cache->Dispose()) << "the idle writer was left behind instead of ending";
    EXPECT_TRUE(cache->Dispose());
}

// A writer stuck behind another connection's lock: Dispose gives up after 5 s, the cache object
// is destroyed, and the writer finishes later on its own share of the state.
TEST_F(ScanCacheTest, DisposeWaitsAtMostFiveSecondsAndTheWriterOutlivesTheCache) {
    ASSERT_TRUE(cache);
    SideDb side(dbPath);
    const std::vector<std::string> later = Frames("later%02d.fit", 10);
    // Kept in an optional so that reset() can release the lock in the middle of the test, after
    // the cache is gone; a scope could not end there without also ending what is declared in it.
    std::optional<sql::Transaction> lock(std::in_place, side.get());
    QueueBehindStuckWriter(Frame("first.fit"), later);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cache->Dispose()) << "the stuck writer was reported as ended";
    const auto waited = std::chrono::steady_clock::now() - start;
    // It gave up rather than waited for the writer, which cannot write while the lock is held;
    // and it gave the writer its five seconds first.
    EXPECT_EQ(side.Count("name LIKE 'later%'"), 0) << "Dispose returned while the writer was still stuck";
    // The 10 ms of slack allow for a timed wait that ends slightly early.
    EXPECT_GE(waited, 5s - 10ms);
    // Destroys the cache while its writer thread still waits for the lock. The thread may use only
    // state that it shares in owning, or it would touch freed memory once the lock is released on
    // the next line.
    cache.reset();
    lock.reset();

    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // With the cache gone there is no Flush left to call, so the rows are polled through the side
    // connection.
    while (side.Count("name LIKE 'later%'") < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(side.Count("name LIKE 'later%'"), 10);
}

// Many lookups at once while the writer rewrites the same rows and producers queue new ones.
TEST_F(ScanCacheTest, ConcurrentLookupsWhileWriting) {
    ASSERT_TRUE(cache);
    constexpr int kStored = 32;
    std::vector<std::string> stored;
    for (int i = 0; i < kStored; ++i) {
        FrameResult r = SampleResult(Frame("stored" + std::to_string(i) + ".fit"));
        // The star count equals the row's index, so a reader can tell whether it was given the row
        // it asked for.
        r.NStars = i;
        stored.push_back(r.Path);
        Queue(r);
    }
    cache->Flush();

    constexpr int kProducers = 4, kPerProducer = 25;
    std::vector<std::vector<std::string>> fresh(kProducers);
    // The files are made before the threads start, so that the producers only queue.
    for (int p = 0; p < kProducers; ++p)
        for (int i = 0; i < kPerProducer; ++i) fresh[p].push_back(Frame("fresh" + std::to_string(p) + "_" + std::to_string(i) + ".fit"));

    // The threads only count, and the checks follow once they have been joined.
    std::atomic<int> misses{0}, wrong{0}, lookups{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 150; ++n) {
                // Spreads the readers over the rows: reader 0 starts at row 0, reader 1 at row 7,
                // reader 5 at 35 % 32 = 3. With 150 steps each one passes all 32 rows more than
                // four times.
                const int i = (t * 7 + n) % kStored;
                const auto hit = cache->TryGet(stored[i], true, true, "v7");
                ++lookups;
                if (!hit) {
                    // The rows exist before the threads start and are only replaced, so even a
                    // short gap during a rewrite counts as an error.
                    ++misses;
                } else if (hit->NStars != i || hit->Stars.size() != 3 || !hit->BackgroundMap) {
                    ++wrong;
                }
            }
        });
    }
    threads.emplace_back([&] {  // rewrites the rows the readers are reading
        for (int round = 0; round < 10; ++round)
            for (int i = 0; i < kStored; ++i) {
                // Writes the same values again, so what the readers expect holds before, during
                // and after each rewrite.
                FrameResult r = SampleResult(stored[i]);
                r.NStars = i;
                Queue(r);
            }
    });
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (const auto& path : fresh[p]) Queue(SampleResult(path), false);
        });
    }
    threads.emplace_back([&] {
        while (!stop) {
            // Adds whole-table reads to the single lookups; the results are ignored, as the row
            // count is still changing.
            cache->LoadMeasured();
            cache->Stats();
        }
    });
    // Joins all but the last thread, which runs until stop is set. It must stay the last one
    // added: joining it here would wait forever.
    for (std::size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
    stop = true;
    threads.back().join();
    cache->Flush();

    EXPECT_EQ(lookups, 8 * 150);
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(wrong, 0);
    // The rewrites replace rows instead of adding any, so the total is 32 + 4 * 25 = 132.
    EXPECT_EQ(cache->Stats().Rows, kStored + kProducers * kPerProducer);
}

}  // namespace
}  // namespace qm
