#pragma once
// A thin layer over SQLite's C API for the scan cache: owned handles, a connection pool whose
// connections keep their prepared statements, statements bound by parameter name, and a
// transaction guard. Failures throw
// SqliteError; the cache's public operations catch them, since the cache reports nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qm::sql {

class SqliteError : public std::runtime_error {
public:
    explicit SqliteError(const std::string& message, int code = 0) : std::runtime_error(message), code_(code) {}
    // SQLite's primary result code (SQLITE_CORRUPT, SQLITE_NOTADB, ...); 0 when not from SQLite.
    int Code() const { return code_ & 0xFF; }

private:
    int code_;
};

struct ConnectionCloser {
    void operator()(sqlite3* db) const noexcept;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept;
};
using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Runs every statement of a parameterless text.
void Execute(sqlite3* db, const char* text);

// An open connection and the statements prepared on it, kept with it in the pool so that the
// many short operations do not compile their SQL again each time.
class Connection {
public:
    explicit Connection(ConnectionHandle db) : db_(std::move(db)) {}
    sqlite3* get() const { return db_.get(); }
    // The statement for this text, prepared on first use; reset, with no bindings, when idle.
    sqlite3_stmt* Prepared(std::string_view text);

private:
    ConnectionHandle db_;
    // Declared after db_: finalized before the connection closes.
    std::vector<std::pair<std::string, StatementHandle>> statements_;
};

class ConnectionPool;

// A connection on loan from the pool; goes back when this object dies.
class PooledConnection {
public:
    PooledConnection(ConnectionPool& pool, std::unique_ptr<Connection> db) : pool_(&pool), db_(std::move(db)) {}
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) = delete;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    sqlite3* get() const { return db_->get(); }
    Connection& connection() const { return *db_; }

private:
    ConnectionPool* pool_;
    std::unique_ptr<Connection> db_;
};

// Hands out connections to one database file. Each caller gets a connection of its own, so
// parallel readers never wait for one another here; idle connections are kept for reuse.
class ConnectionPool {
public:
    // Room for a scan's lookup threads and the writer at once, so none is closed and reopened.
    explicit ConnectionPool(std::string path, std::size_t maxIdle = 32) : path_(std::move(path)), maxIdle_(maxIdle) {}

    // A connection with the per-connection pragmas already run, also when it is a reused one.
    PooledConnection Acquire();

private:
    friend class PooledConnection;
    void Release(std::unique_ptr<Connection> db) noexcept;

    const std::string path_;
    const std::size_t maxIdle_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

// One prepared statement. Parameters are bound by name ("$path"); a name the text lacks throws.
class Statement {
public:
    // Prepared here and finalized with this object.
    Statement(sqlite3* db, std::string_view text);
    // The connection's own prepared statement for the text; reset and cleared again when this
    // object dies, so the connection goes back to the pool holding no read or write lock. One
    // such object per text and connection at a time: they share the statement.
    Statement(PooledConnection& connection, std::string_view text);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    int ParameterIndex(const char* name) const;
    void Bind(int index, std::int64_t value);
    void Bind(int index, std::string_view text);
    void BindBlob(int index, std::span<const std::uint8_t> bytes);
    void BindNull(int index);
    void Bind(const char* name, std::int64_t value) { Bind(ParameterIndex(name), value); }
    void Bind(const char* name, std::string_view text) { Bind(ParameterIndex(name), text); }

    // True when a row is ready, false when done.
    bool Step();
    // Ready for the next set of values; bindings are cleared.
    void Reset();

    bool IsNull(int column) const;
    std::int64_t Int64(int column) const;
    std::string_view Text(int column) const;
    std::span<const std::uint8_t> Blob(int column) const;

private:
    sqlite3* db_;
    StatementHandle owned_;  // empty for a connection's cached statement
    sqlite3_stmt* stmt_;
};

// While alive, commits on the connection do not checkpoint the write-ahead log (SQLite's default
// copies it into the database file, with its syncs, after any commit that leaves it at 1000 pages
// or more); it counts the log's pages instead, so the owner can checkpoint when it suits.
// The default comes back when this object dies.
class DeferredCheckpoints {
public:
    static constexpr int DefaultPages = 1000;  // SQLite's own automatic checkpoint size

    explicit DeferredCheckpoints(sqlite3* db);
    DeferredCheckpoints(const DeferredCheckpoints&) = delete;
    DeferredCheckpoints& operator=(const DeferredCheckpoints&) = delete;
    ~DeferredCheckpoints();

    // Pages in the log after the last commit on this connection (0 before one).
    int LogPages() const { return logPages_; }

private:
    sqlite3* db_;
    int logPages_ = 0;
};

// Copies the write-ahead log into the database file without waiting for readers or writers
// (a passive checkpoint); failures are ignored, the log is simply copied later.
void Checkpoint(sqlite3* db) noexcept;

// BEGIN IMMEDIATE on construction; rolls back on destruction unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void Commit();

private:
    sqlite3* db_;
    bool done_ = false;
};

}  // namespace qm::sql
