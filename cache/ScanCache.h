#pragma once
// The scan cache: remembers every measured frame in "scans.db" so that a second scan of the
// same files reads nothing. A row is found again by the file's size, last-write time and the
// cache version, with its full path or, failing that, its file name (a moved or copied frame).
//
// The cache reports no failure and writes no log: a failed lookup is a miss, a failed batch is
// dropped, and the other operations give an empty, partial or zero result. The one exception is a
// damaged file found when opening, which the user is told of (TryOpen's notice).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/FrameResult.h"

namespace qm {

// What the cache keys a file on. Taken by the scan BEFORE it reads the frame, so that a file
// changed while it was being measured is stored under the identity its measurements belong to.
struct FileIdentity {
    std::int64_t Size = 0;        // bytes
    std::int64_t MtimeTicks = 0;  // last-write time, UTC ticks of 100 ns since 0001-01-01
    bool operator==(const FileIdentity&) const = default;
};

struct CacheStats {
    std::int64_t Rows = 0;
    std::int64_t Bytes = 0;  // database file plus its "-wal" file
};

class ScanCache {
public:
    static constexpr std::int32_t Version = 1;
    // The file name inside the per-user data folder.
    static constexpr const char* DatabaseFileName = "scans.db";
    // Writes run in batches of at most this many results per transaction.
    static constexpr std::size_t MaxBatch = 500;

    // Opens or creates the database (and its folder) and starts the writer; none on any failure,
    // and then the program runs without a cache. A damaged file (not a database, or cut short)
    // is renamed aside with a UTC time stamp ("scans.db.damaged-20260101-120000") and a new one
    // is created; `notice` then tells the user so (else it is left empty).
    static std::unique_ptr<ScanCache> TryOpen(const std::filesystem::path& databasePath, std::string* notice = nullptr);

    ScanCache(const ScanCache&) = delete;
    ScanCache& operator=(const ScanCache&) = delete;
    ~ScanCache();  // disposes

    // Size and last-write time of a regular file; none when there is no such file.
    static std::optional<FileIdentity> Identify(const std::string& path);
    // 621,355,968,000,000,000 + 10,000,000 s + ns / 100.
    static std::int64_t UnixTimeToTicks(std::int64_t seconds, std::int64_t nanoseconds);

    // The stored result of the file at `path`, or null (a miss). Safe from many threads at once.
    // needComplete: the frame must have been measured (or need no measuring); needCnn: the CNN
    // model must have run on it, with `model` when given.
    std::shared_ptr<FrameResult> TryGet(const std::string& path, bool needComplete, bool needCnn,
                                        const std::optional<std::string>& model);

    // Stored, measured light frames with stars (header, stars, map and file size not read).
    std::vector<std::shared_ptr<FrameResult>> LoadMeasured();
    // Re-keys the row of a file the program moved.
    void Moved(const std::string& fromPath, const std::string& toPath);
    // Removes every row and shrinks the file.
    void Clear();
    CacheStats Stats();

    // Queues a result for writing; never blocks, never fails. Results with an Error are ignored.
    // The row's texts and blobs are made here, so the caller may go on changing its own object;
    // call it while no other thread is changing the result. `observed` is the file's identity
    // taken before the frame was read: the row is written under it, and not at all when the file
    // has changed since.
    void Put(const FrameResult& result, bool cnnRan, const FileIdentity& observed);
    // Blocks until everything accepted by Put has been written or dropped.
    void Flush();
    // The same without blocking the caller; ready at once when nothing is pending.
    std::future<void> FlushAsync();
    // Results queued and not yet taken by the writer (tests: a writer that took its batch).
    std::size_t QueuedForWriter();
    // Ends the writer: it writes what is queued, and the caller waits for it at most 5 s; a writer
    // still busy then finishes on its own. Later Puts are refused; lookups and the other
    // operations keep working. Called by the owner (and by the destructor), not concurrently.
    // True when the writer ended within the wait (or there was none), false when it was left.
    bool Dispose();

    // Star blob: int32 count, then 45 bytes per star (eleven float32 and a saturated byte),
    // little-endian; at most the 1000 brightest stars.
    static std::vector<std::uint8_t> WriteStars(const std::vector<Star>& stars);
    // None for a blob that is short, has a negative count or is otherwise unreadable.
    static std::optional<std::vector<Star>> ReadStars(std::span<const std::uint8_t> blob);
    // Grid blob: int32 rows, int32 columns, then the values as float32, little-endian.
    static std::vector<std::uint8_t> WriteGrid(const Grid& grid);
    static std::optional<Grid> ReadGrid(std::span<const std::uint8_t> blob);

    // The most stars a blob holds.
    static constexpr std::size_t MaxStoredStars = 1000;

private:
    static std::unique_ptr<ScanCache> OpenOnce(const std::filesystem::path& databasePath, bool& damaged);
    struct Core;
    explicit ScanCache(std::shared_ptr<Core> core);

    // Shared with the writer thread, which may outlive this object after a timed-out Dispose.
    std::shared_ptr<Core> core_;
    std::thread writer_;
    bool disposed_ = false;
};

}  // namespace qm
