/*
 * Runs SQLite work on pooled connections and turns failed calls into SqliteError. A caller
 * acquires a connection, makes a Statement on it, binds values, steps through rows and reads
 * columns; the Statement must die before the connection goes back, since the pool refuses one
 * whose statement is still running. Statements made from a pooled connection borrow a cached
 * handle and clear it on destruction, while those made from a raw handle own theirs. Transaction
 * and DeferredCheckpoints each tie a connection-wide state to their own lifetime.
 */
#include "cache/Sqlite.h"

#include <sqlite3.h>

namespace qm::sql {

namespace {

// Must run right after the failing call, because the message and code are read from the
// connection's most recent error.
[[noreturn]] void Fail(sqlite3* db, const char* what) {
    std::string message = what;
    if (db) {
        message += ": ";
        message += sqlite3_errmsg(db);
    }
    throw SqliteError(message, db ? sqlite3_errcode(db) : 0);
}

constexpr const char* kConnectionPragmas = "PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;";

// SQLite's memory statistics take one process-wide mutex on every allocation, which parallel
// lookups then queue on; the cache never reads them. Must happen before SQLite initialises.
void InitialiseSqliteOnce() {
    static const bool done = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused harmlessly if SQLite is already up
        sqlite3_initialize();
        return true;
    }();
    (void)done;
}

sqlite3_stmt* Prepare(sqlite3* db, std::string_view text, unsigned flags) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db, text.data(), static_cast<int>(text.size()), flags, &raw, nullptr);
    // Text holding only blanks or comments prepares with SQLITE_OK and no statement, so the null
    // check rejects it too.
    if (rc != SQLITE_OK || !raw) {
        sqlite3_finalize(raw);
        Fail(db, "prepare");
    }
    return raw;
}

}  // namespace

void ConnectionCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
void StatementFinalizer::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

void Execute(sqlite3* db, const char* text) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, text, nullptr, nullptr, &error);
    // Takes over the error text so it is freed when the throw below unwinds, after the exception
    // has copied it.
    std::unique_ptr<char, decltype(&sqlite3_free)> owned(error, &sqlite3_free);
    if (rc != SQLITE_OK) throw SqliteError(error ? error : sqlite3_errstr(rc), rc);
}

// A linear search by exact text. Returned pointers stay valid when the vector grows, since only
// the handles move, not the statements.
sqlite3_stmt* Connection::Prepared(std::string_view text) {
    for (const auto& [key, stmt] : statements_)
        if (key == text) return stmt.get();
    StatementHandle stmt(Prepare(db_.get(), text, SQLITE_PREPARE_PERSISTENT));
    statements_.emplace_back(std::string(text), std::move(stmt));
    return statements_.back().second.get();
}

PooledConnection::~PooledConnection() {
    // A moved-from object has a null db_, so just the final holder returns the connection.
    if (db_) pool_->Release(std::move(db_));
}

PooledConnection ConnectionPool::Acquire() {
    InitialiseSqliteOnce();
    std::unique_ptr<Connection> db;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            db = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!db) {
        sqlite3* raw = nullptr;
        // Each connection serves one thread at a time, so SQLite's per-connection mutex is not needed.
        const int rc = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        ConnectionHandle handle(raw);  // owned even when opening failed: the handle must still be closed
        if (rc != SQLITE_OK) Fail(handle.get(), "open");
        db = std::make_unique<Connection>(std::move(handle));
    }
    // If this throws, db closes the connection instead of returning it to the pool.
    Execute(db->get(), kConnectionPragmas);
    return PooledConnection(*this, std::move(db));
}

// Wherever db is not moved into idle_, the connection closes as the parameter is destroyed.
void ConnectionPool::Release(std::unique_ptr<Connection> db) noexcept {
    if (!db) return;
    // A connection left inside a transaction, or with a statement still running (which would
    // hold its read snapshot and stall checkpoints), is not handed out again.
    if (sqlite3_get_autocommit(db->get()) == 0) return;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db->get(), nullptr); stmt; stmt = sqlite3_next_stmt(db->get(), stmt))
        if (sqlite3_stmt_busy(stmt)) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < maxIdle_) idle_.push_back(std::move(db));
}

Statement::Statement(sqlite3* db, std::string_view text) : db_(db), owned_(Prepare(db, text, 0)), stmt_(owned_.get()) {}

Statement::Statement(PooledConnection& connection, std::string_view text)
    : db_(connection.get()), stmt_(connection.connection().Prepared(text)) {}

Statement::~Statement() {
    // An empty owned_ marks a borrowed statement; an owned one is finalized by its handle.
    if (!owned_) Reset();
}

int Statement::ParameterIndex(const char* name) const {
    const int index = sqlite3_bind_parameter_index(stmt_, name);
    if (index == 0) throw SqliteError(std::string("no parameter ") + name);
    return index;
}

void Statement::Bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "bind");
}

void Statement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go once Bind
    // returns.
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        Fail(db_, "bind");
}

void Statement::BindBlob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob still has to be a blob, not NULL, so never pass a null pointer.
    static const std::uint8_t kNothing = 0;
    const void* data = bytes.empty() ? &kNothing : bytes.data();
    if (sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK) Fail(db_, "bind");
}

void Statement::BindNull(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Fail(db_, "bind");
}

bool Statement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, "step");
}

void Statement::Reset() {
    // Reset comes first because SQLite refuses to bind on a running statement, and it keeps old
    // bindings until they are cleared. Its return code merely repeats the last step's error, which
    // Step has already thrown.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view Statement::Text(int column) const {
    // Fetched before the length, because this call may convert the value to UTF-8 and change its
    // byte count. The view lasts until the next Step or Reset.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int bytes = sqlite3_column_bytes(stmt_, column);
    if (!text) return {};
    return {text, static_cast<std::size_t>(bytes)};
}

std::span<const std::uint8_t> Statement::Blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int bytes = sqlite3_column_bytes(stmt_, column);
    // SQLite gives a null pointer for a zero-length blob as well as for NULL; IsNull tells them
    // apart.
    if (!data) return {};
    return {data, static_cast<std::size_t>(bytes)};
}

DeferredCheckpoints::DeferredCheckpoints(sqlite3* db) : db_(db) {
    // A connection has one WAL hook, and automatic checkpointing is itself such a hook, so
    // installing this one switches it off.
    sqlite3_wal_hook(
        db_,
        [](void* self, sqlite3*, const char*, int pages) {
            static_cast<DeferredCheckpoints*>(self)->logPages_ = pages;
            return SQLITE_OK;
        },
        this);
}

// Replaces the hook, and with it the stored pointer to this object, so the connection must still
// be open here.
DeferredCheckpoints::~DeferredCheckpoints() { sqlite3_wal_autocheckpoint(db_, DefaultPages); }

void Checkpoint(sqlite3* db) noexcept {
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Takes the write lock up front. If BEGIN fails the constructor throws, so no destructor runs and
// nothing is rolled back.
Transaction::Transaction(sqlite3* db) : db_(db) { Execute(db_, "BEGIN IMMEDIATE;"); }

Transaction::~Transaction() {
    if (done_) return;
    char* error = nullptr;
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, &error);
    sqlite3_free(error);
}

void Transaction::Commit() {
    Execute(db_, "COMMIT;");
    // Set only after COMMIT succeeds; a failed one throws first, leaving the destructor to roll
    // back.
    done_ = true;
}

}  // namespace qm::sql
