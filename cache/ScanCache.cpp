#include "cache/ScanCache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string_view>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "cache/ScanCacheJson.h"
#include "cache/Sqlite.h"

namespace qm {

namespace {

constexpr const char* kJournalMode = "PRAGMA journal_mode=WAL;";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS frames (\n"
    "    path     TEXT PRIMARY KEY,\n"
    "    name     TEXT NOT NULL,\n"
    "    size     INTEGER NOT NULL,\n"
    "    mtime    INTEGER NOT NULL,\n"
    "    version  INTEGER NOT NULL,\n"
    "    complete INTEGER NOT NULL,  -- measured, or needs no measuring (not a light)\n"
    "    cnn      INTEGER NOT NULL,  -- the AI model ran on it\n"
    "    result   TEXT NOT NULL,\n"
    "    header   TEXT NOT NULL,\n"
    "    stars    BLOB,\n"
    "    bgmap    BLOB,\n"
    "    scanned  INTEGER NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS frames_identity ON frames(name, size, mtime);";

constexpr const char* kLookup =
    "SELECT path, complete, cnn, result, header, stars, bgmap FROM frames\n"
    "WHERE size = $size AND mtime = $mtime AND version = $version\n"
    "  AND (path = $path OR name = $name)\n"
    "ORDER BY path = $path DESC LIMIT 1";

constexpr const char* kInsert =
    "INSERT OR REPLACE INTO frames (path, name, size, mtime, version, complete, cnn, result, header, stars, bgmap, scanned)\n"
    "VALUES ($path, $name, $size, $mtime, $version, $complete, $cnn, $result, $header, $stars, $bgmap, $scanned)";

constexpr const char* kLoadMeasured = "SELECT path, result FROM frames WHERE complete = 1 AND version = $version";
constexpr const char* kMoved = "UPDATE OR REPLACE frames SET path = $to, name = $name WHERE path = $from";
constexpr const char* kCount = "SELECT COUNT(*) FROM frames";

constexpr auto kDisposeWait = std::chrono::seconds(5);

// While a backlog is being written the log is copied into the database file only once it holds
// this many pages (64 MB at 4 KB pages), not after every batch: each copy syncs the disk.
constexpr int kBacklogCheckpointPages = 16384;

std::string FileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t NowTicks() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ScanCache::UnixTimeToTicks(ns / 1'000'000'000, ns % 1'000'000'000);
}

std::int64_t FileLength(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 0;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// A queued row, its texts and blobs made by Put from the result as it was then: the producer
// keeps changing its own object, and the making runs on the producers' threads in parallel
// instead of on the one writer. Only the file's identity is checked when the row is written.
struct WriteItem {
    std::string Path;
    FileIdentity Observed;
    bool Complete = false;
    bool Cnn = false;
    std::string Result;
    std::string Header;
    std::optional<std::vector<std::uint8_t>> Stars;  // none: NULL (no stars)
    std::optional<std::vector<std::uint8_t>> Bgmap;  // none: NULL (no background map)
};

WriteItem MakeItem(const FrameResult& r, bool cnnRan, const FileIdentity& observed) {
    const bool light = r.IsLightFrame();
    WriteItem item;
    item.Path = r.Path;
    item.Observed = observed;
    item.Complete = r.Measured || !light;
    item.Cnn = cnnRan || !light;
    item.Result = ScanCacheJsonContext::WriteResult(r);
    item.Header = ScanCacheJsonContext::WriteHeader(*r.Header);
    if (!r.Stars.empty()) item.Stars = ScanCache::WriteStars(*r.Stars);
    if (r.BackgroundMap) item.Bgmap = ScanCache::WriteGrid(*r.BackgroundMap);
    return item;
}

}  // namespace

// Everything the writer needs. Owned jointly by ScanCache and its writer thread, so a writer
// still busy after a timed-out Dispose never touches a destroyed cache.
struct ScanCache::Core {
    explicit Core(std::string path) : DatabasePath(path), Pool(std::move(path)) {}

    const std::string DatabasePath;
    sql::ConnectionPool Pool;

    std::mutex QueueMutex;
    std::condition_variable QueueReady;
    std::deque<WriteItem> Queue;
    bool Completed = false;  // Dispose: no new items; the writer ends once the queue is drained

    // Results accepted by Put and not yet written or dropped.
    std::atomic<std::int32_t> Pending{0};
    std::mutex FlushMutex;
    std::condition_variable FlushDone;
    std::vector<std::promise<void>> FlushWaiters;  // FlushAsync callers, released at 0

    std::mutex WriterMutex;
    std::condition_variable WriterEnded;
    bool WriterFinished = false;

    void ReleasePending(std::int32_t count) {
        Pending.fetch_sub(count);
        std::lock_guard lock(FlushMutex);  // pairs with the checks in Flush and FlushAsync
        if (Pending.load() <= 0) {
            for (auto& waiter : FlushWaiters) waiter.set_value();
            FlushWaiters.clear();
        }
        FlushDone.notify_all();
    }

    // The log's size in pages after the batch's commit.
    int WriteBatch(const std::vector<WriteItem>& batch);
    void WriteLoop();
    void CheckpointLog() noexcept;
};

int ScanCache::Core::WriteBatch(const std::vector<WriteItem>& batch) {
    auto connection = Pool.Acquire();
    sql::DeferredCheckpoints checkpoints(connection.get());  // the write loop checkpoints instead
    sql::Transaction transaction(connection.get());
    sql::Statement insert(connection, kInsert);
    const int pPath = insert.ParameterIndex("$path"), pName = insert.ParameterIndex("$name"),
              pSize = insert.ParameterIndex("$size"), pMtime = insert.ParameterIndex("$mtime"),
              pVersion = insert.ParameterIndex("$version"), pComplete = insert.ParameterIndex("$complete"),
              pCnn = insert.ParameterIndex("$cnn"), pResult = insert.ParameterIndex("$result"),
              pHeader = insert.ParameterIndex("$header"), pStars = insert.ParameterIndex("$stars"),
              pBgmap = insert.ParameterIndex("$bgmap"), pScanned = insert.ParameterIndex("$scanned");

    for (const WriteItem& item : batch) {
        // A file gone since it was measured is skipped; one changed since it was read would be
        // stored under an identity its measurements do not belong to, so it is skipped too.
        const auto now = Identify(item.Path);
        if (!now || *now != item.Observed) continue;

        insert.Reset();
        insert.Bind(pPath, item.Path);
        insert.Bind(pName, FileName(item.Path));
        insert.Bind(pSize, item.Observed.Size);
        insert.Bind(pMtime, item.Observed.MtimeTicks);
        insert.Bind(pVersion, std::int64_t{Version});
        insert.Bind(pComplete, std::int64_t{item.Complete ? 1 : 0});
        insert.Bind(pCnn, std::int64_t{item.Cnn ? 1 : 0});
        insert.Bind(pResult, item.Result);
        insert.Bind(pHeader, item.Header);
        if (item.Stars) {
            insert.BindBlob(pStars, *item.Stars);
        } else {
            insert.BindNull(pStars);
        }
        if (item.Bgmap) {
            insert.BindBlob(pBgmap, *item.Bgmap);
        } else {
            insert.BindNull(pBgmap);
        }
        insert.Bind(pScanned, NowTicks());
        insert.Step();
    }
    transaction.Commit();
    return checkpoints.LogPages();
}

void ScanCache::Core::CheckpointLog() noexcept {
    try {
        auto connection = Pool.Acquire();
        sql::Checkpoint(connection.get());
    } catch (...) {
        // Copied at a later checkpoint.
    }
}

void ScanCache::Core::WriteLoop() {
    for (;;) {
        std::vector<WriteItem> batch;
        {
            std::unique_lock lock(QueueMutex);
            QueueReady.wait(lock, [&] { return !Queue.empty() || Completed; });
            if (Queue.empty()) break;  // completed and drained
            // Take what is there now, up to a full batch; never wait for more.
            while (!Queue.empty() && batch.size() < MaxBatch) {
                batch.push_back(std::move(Queue.front()));
                Queue.pop_front();
            }
        }
        int logPages = 0;
        try {
            logPages = WriteBatch(batch);
        } catch (...) {
            // The batch is rolled back and dropped; its frames are simply measured again next time.
        }
        bool caughtUp;
        {
            std::lock_guard lock(QueueMutex);
            caughtUp = Queue.empty();
        }
        // Checkpoints stay out of the way of a backlog: with more results waiting only a large
        // log is copied; once the writer has caught up, the log is copied as SQLite would have
        // after the commit, but after the waiting flushes are released.
        if (!caughtUp && logPages >= kBacklogCheckpointPages) CheckpointLog();
        ReleasePending(static_cast<std::int32_t>(batch.size()));
        if (caughtUp && logPages >= sql::DeferredCheckpoints::DefaultPages) CheckpointLog();
    }
    std::lock_guard lock(WriterMutex);
    WriterFinished = true;
    WriterEnded.notify_all();
}

ScanCache::ScanCache(std::shared_ptr<Core> core) : core_(std::move(core)) {}

ScanCache::~ScanCache() { Dispose(); }

namespace {

// A database file shorter than its own header says, with no log that could hold the rest: cut
// off by a crash or a copy. SQLite would open it and fail on the first row it cannot find.
bool LooksTruncated(const unsigned char (&header)[100], std::uint64_t size, bool walHoldsPages) {
    if (walHoldsPages) return false;
    if (std::memcmp(header, "SQLite format 3", 16) != 0) return false;
    auto be32 = [&](int at) {
        return (std::uint32_t(header[at]) << 24) | (std::uint32_t(header[at + 1]) << 16) |
               (std::uint32_t(header[at + 2]) << 8) | std::uint32_t(header[at + 3]);
    };
    const std::uint32_t rawPageSize = (std::uint32_t(header[16]) << 8) | header[17];
    const std::uint64_t pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    const std::uint32_t pages = be32(28);
    // The page count is only valid when written by the same change as the counter at 24.
    if (pages == 0 || be32(24) != be32(92) || pageSize < 512) return false;
    return size < pages * pageSize;
}

// Whether what lies at the database's path (or its log's) cannot be a cache: a folder, a pipe, a
// device or anything else that is not a regular file (SQLite would fail on it, or wait on a pipe
// for good), or a file cut short. Opened without waiting, and typed on what was opened.
bool LooksDamaged(const std::filesystem::path& path) {
    bool walHoldsPages = false;
    for (const char* suffix : {"-wal", "-shm"}) {
        struct stat st {};
        if (::stat((path.string() + suffix).c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) return true;
        if (suffix == std::string_view("-wal")) walHoldsPages = st.st_size > 0;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;  // missing or refused: SQLite creates it or fails
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;
    unsigned char header[100];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;  // short: SQLite decides
    return LooksTruncated(header, static_cast<std::uint64_t>(st.st_size), walHoldsPages);
}

bool IsDamage(const sql::SqliteError& e) { return e.Code() == SQLITE_CORRUPT || e.Code() == SQLITE_NOTADB; }

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

}  // namespace

std::unique_ptr<ScanCache> ScanCache::OpenOnce(const std::filesystem::path& databasePath, bool& damaged) {
    damaged = false;
    try {
        if (databasePath.empty()) return nullptr;
        if (databasePath.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(databasePath.parent_path(), ec);
            if (ec) return nullptr;
        }
        if (LooksDamaged(databasePath)) {
            damaged = true;
            return nullptr;
        }
        auto core = std::make_shared<Core>(databasePath.string());
        {
            auto connection = core->Pool.Acquire();
            sql::Execute(connection.get(), kJournalMode);
            sql::Execute(connection.get(), kSchema);
        }
        std::unique_ptr<ScanCache> cache(new ScanCache(core));
        cache->writer_ = std::thread([core] { core->WriteLoop(); });
        return cache;
    } catch (const sql::SqliteError& e) {
        damaged = IsDamage(e);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<ScanCache> ScanCache::TryOpen(const std::filesystem::path& databasePath, std::string* notice) {
    if (notice) notice->clear();
    bool damaged = false;
    auto cache = OpenOnce(databasePath, damaged);
    if (cache || !damaged) return cache;

    // A damaged file would leave every later scan without a cache: keep it aside for whoever
    // wants to look at it, and start an empty one.
    std::error_code ec;
    std::string aside = databasePath.string() + ".damaged-" + TimeStamp();
    // Never over an earlier kept file (two damaged files within one second).
    for (int n = 2; std::filesystem::exists(aside, ec) && n < 100; ++n)
        aside = databasePath.string() + ".damaged-" + TimeStamp() + "-" + std::to_string(n);
    // Links are moved as links; the database may be missing where only its log is damaged.
    auto present = [](const std::filesystem::path& p) {
        std::error_code statusEc;
        return std::filesystem::exists(std::filesystem::symlink_status(p, statusEc));
    };
    if (present(databasePath)) {
        std::filesystem::rename(databasePath, aside, ec);
        if (ec) return nullptr;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::filesystem::path part(databasePath.string() + suffix);
        std::error_code partEc;
        if (present(part)) std::filesystem::rename(part, aside + suffix, partEc);
    }
    cache = OpenOnce(databasePath, damaged);
    if (cache && notice)
        *notice = "The scan cache was damaged and has been started afresh (old file kept as " +
                  std::filesystem::path(aside).filename().string() + ").";
    return cache;
}

std::int64_t ScanCache::UnixTimeToTicks(std::int64_t seconds, std::int64_t nanoseconds) {
    return 621'355'968'000'000'000LL + 10'000'000LL * seconds + nanoseconds / 100;
}

std::optional<FileIdentity> ScanCache::Identify(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::int64_t>(st.st_size),
                        UnixTimeToTicks(static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec)};
}

std::shared_ptr<FrameResult> ScanCache::TryGet(const std::string& path, bool needComplete, bool needCnn,
                                               const std::optional<std::string>& model) {
    try {
        const auto identity = Identify(path);
        if (!identity) return nullptr;

        auto connection = core_->Pool.Acquire();
        sql::Statement lookup(connection, kLookup);
        const std::string name = FileName(path);
        lookup.Bind("$size", identity->Size);
        lookup.Bind("$mtime", identity->MtimeTicks);
        lookup.Bind("$version", std::int64_t{Version});
        lookup.Bind("$path", path);
        lookup.Bind("$name", name);
        if (!lookup.Step()) return nullptr;

        const std::string rowPath(lookup.Text(0));
        const bool complete = lookup.Int64(1) != 0;
        const bool cnn = lookup.Int64(2) != 0;
        if (needComplete && !complete) return nullptr;
        if (needCnn && !cnn) return nullptr;

        auto stored = ScanCacheJsonContext::ReadResult(lookup.Text(3));
        if (!stored) return nullptr;
        auto result = std::make_shared<FrameResult>(std::move(*stored));
        if (needCnn) {
            // Results stored before model names were recorded came from "v4".
            const std::string storedModel = result->CnnModel.value_or("v4");
            if (model && storedModel != *model) return nullptr;
            if (result->CnnStretch != 2) return nullptr;
        }

        result->Path = path;
        result->FileSize = identity->Size;
        result->Header = ScanCacheJsonContext::ReadHeader(lookup.Text(4)).value_or(HeaderCards{});
        if (lookup.IsNull(5)) {
            result->Stars = std::vector<Star>{};
        } else {
            auto stars = ReadStars(lookup.Blob(5));
            if (!stars) return nullptr;
            result->Stars = std::move(*stars);
        }
        if (lookup.IsNull(6)) {
            result->BackgroundMap = nullptr;
        } else {
            auto grid = ReadGrid(lookup.Blob(6));
            if (!grid) return nullptr;
            result->BackgroundMap = std::make_shared<const Grid>(std::move(*grid));
        }
        result->Verdict = "unknown";
        result->Reasons.clear();
        result->Warnings.clear();

        // Found under another path (a copy or a move made elsewhere): give this path a row too.
        if (rowPath != path) Put(*result, cnn, *identity);
        return result;
    } catch (...) {
        return nullptr;
    }
}

std::vector<std::shared_ptr<FrameResult>> ScanCache::LoadMeasured() {
    std::vector<std::shared_ptr<FrameResult>> results;
    try {
        auto connection = core_->Pool.Acquire();
        sql::Statement query(connection, kLoadMeasured);
        query.Bind("$version", std::int64_t{Version});
        while (query.Step()) {
            // One unreadable row is left out; it does not hide the rows after it.
            auto stored = ScanCacheJsonContext::ReadResult(query.Text(1));
            if (!stored || !stored->Measured || stored->NStars <= 0 || !stored->IsLightFrame()) continue;
            stored->Path = std::string(query.Text(0));
            results.push_back(std::make_shared<FrameResult>(std::move(*stored)));
        }
    } catch (...) {
        // Keep what was collected before the failure.
    }
    return results;
}

void ScanCache::Moved(const std::string& fromPath, const std::string& toPath) {
    try {
        auto connection = core_->Pool.Acquire();
        sql::Statement update(connection, kMoved);
        update.Bind("$to", toPath);
        update.Bind("$name", FileName(toPath));
        update.Bind("$from", fromPath);
        update.Step();
    } catch (...) {
    }
}

void ScanCache::Clear() {
    // Each on a connection of its own: a failed delete does not stop the vacuum.
    for (const char* text : {"DELETE FROM frames", "VACUUM"}) {
        try {
            auto connection = core_->Pool.Acquire();
            sql::Execute(connection.get(), text);
        } catch (...) {
        }
    }
}

CacheStats ScanCache::Stats() {
    try {
        CacheStats stats;
        auto connection = core_->Pool.Acquire();
        sql::Statement count(connection, kCount);
        if (count.Step() && !count.IsNull(0)) stats.Rows = count.Int64(0);
        stats.Bytes = FileLength(core_->DatabasePath) + FileLength(core_->DatabasePath + "-wal");
        return stats;
    } catch (...) {
        return {};
    }
}

void ScanCache::Put(const FrameResult& result, bool cnnRan, const FileIdentity& observed) {
    if (result.Error) return;
    // Counted before it is queued, so a Flush running now cannot see 0 while it is on its way.
    core_->Pending.fetch_add(1);
    try {
        WriteItem item = MakeItem(result, cnnRan, observed);
        std::lock_guard lock(core_->QueueMutex);
        if (!core_->Completed) {
            core_->Queue.push_back(std::move(item));
            core_->QueueReady.notify_one();
            return;
        }
    } catch (...) {
        // Out of memory while making the row: the result is simply not stored.
    }
    core_->ReleasePending(1);
}

void ScanCache::Flush() {
    std::unique_lock lock(core_->FlushMutex);
    core_->FlushDone.wait(lock, [&] { return core_->Pending.load() <= 0; });
}

std::future<void> ScanCache::FlushAsync() {
    std::promise<void> done;
    auto future = done.get_future();
    std::lock_guard lock(core_->FlushMutex);
    if (core_->Pending.load() <= 0) {
        done.set_value();
    } else {
        core_->FlushWaiters.push_back(std::move(done));
    }
    return future;
}

std::size_t ScanCache::QueuedForWriter() {
    std::lock_guard lock(core_->QueueMutex);
    return core_->Queue.size();
}

bool ScanCache::Dispose() {
    if (disposed_) return true;
    disposed_ = true;
    {
        std::lock_guard lock(core_->QueueMutex);
        core_->Completed = true;
        core_->QueueReady.notify_all();
    }
    if (!writer_.joinable()) return true;
    bool finished;
    {
        std::unique_lock lock(core_->WriterMutex);
        finished = core_->WriterEnded.wait_for(lock, kDisposeWait, [&] { return core_->WriterFinished; });
    }
    if (finished) {
        writer_.join();
    } else {
        // Left to finish on its own while the process lives; it holds its own share of the core.
        writer_.detach();
    }
    return finished;
}

}  // namespace qm
