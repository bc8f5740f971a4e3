/*
 * Wraps the SQLite C interface in scope-bound objects and turns its error codes into
 * InternalDbError. InternalDb opens connections and lends each one to a Session, which prepares
 * Statements and carries a Transaction; when the Session ends, the connection goes back to the
 * idle list or is closed. Statements and transactions must therefore end before their session, and
 * sessions before the InternalDb. Locks held by other connections are handled by SQLite's busy
 * timeout first and by the retries in Transaction after that.
 */
#include "zorovuder/services/internal_db/engine.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/runtime_paths.hpp"

namespace fs = std::filesystem;
namespace utils = zorovuder::core::utils;

namespace zorovuder::services::internal_db {

namespace {

constexpr int kBusyTimeoutMs = 10000;
// Limits the connections kept idle, not those in use: a session that finds none idle opens
// another.
constexpr std::size_t kMaxIdle = 16;

// Reads the message and code of the connection's latest failed call, so it must run before another
// call on that connection. rc counts only when there is no connection.
[[noreturn]] void fail(sqlite3* db, const std::string& what, int rc) {
    std::string msg = what;
    if (db) {
        msg += ": ";
        msg += sqlite3_errmsg(db);
    } else {
        msg += ": ";
        msg += sqlite3_errstr(rc);
    }
    throw InternalDbError(msg, db ? sqlite3_extended_errcode(db) : rc);
}

// Only SQLITE_OK passes, so it does not suit sqlite3_step, whose normal results are SQLITE_ROW and
// SQLITE_DONE.
void check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK) fail(db, what, rc);
}

// The file holds password hashes: create it private to its owner before SQLite opens it.
void precreate_private(const std::string& file) {
#ifndef _WIN32
    // O_EXCL makes this fail when the file exists, which leaves its content and mode alone. The
    // failure is ignored because SQLite opens the file next and reports real problems itself.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
#else
    (void)file;
#endif
}

}  // namespace

// ---- Statement ---------------------------------------------------------------------------------------

Statement::~Statement() {
    if (st_) sqlite3_finalize(st_);
}

Statement& Statement::bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so callers may bind temporaries. Binding is
    // possible before the first step or after reset; in between SQLite refuses it and this throws.
    check(db_, sqlite3_bind_text64(st_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
    return *this;
}
Statement& Statement::bind(int i, const std::optional<std::string>& text) {
    return text ? bind(i, std::string_view(*text)) : bind_null(i);
}
Statement& Statement::bind(int i, std::int64_t v) {
    check(db_, sqlite3_bind_int64(st_, i, v), "bind");
    return *this;
}
Statement& Statement::bind(int i, double v) {
    check(db_, sqlite3_bind_double(st_, i, v), "bind");
    return *this;
}
Statement& Statement::bind_null(int i) {
    check(db_, sqlite3_bind_null(st_, i), "bind");
    return *this;
}

// After false the statement is finished, and one more call would run it again from the start.
bool Statement::step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "Internal database statement failed", rc);
}

// sqlite3_changes reports the connection's latest INSERT, UPDATE or DELETE, so after a statement
// of another kind the result is an older count.
int Statement::exec() {
    while (step()) {
    }
    return sqlite3_changes(db_);
}

void Statement::reset() {
    // The return code is ignored because it only repeats the error of the last step, which step
    // has already thrown. Clearing the bindings makes parameters that are not bound again NULL
    // instead of keeping old values.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
}

bool Statement::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

std::string Statement::column_text(int col) const {
    // The text must be fetched before its length, since the fetch may convert the value and change
    // its byte count. Using the length keeps embedded zero bytes.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    if (!p) return {};
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
}

std::optional<std::string> Statement::column_opt_text(int col) const {
    // The type is tested before the text is read, because SQLite leaves it undefined after a
    // conversion.
    if (is_null(col)) return std::nullopt;
    return column_text(col);
}

std::int64_t Statement::column_int(int col) const { return sqlite3_column_int64(st_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(st_, col); }

// ---- Session -----------------------------------------------------------------------------------------

Session::~Session() {
    // A moved-from session has a null db_, so a connection is given back once.
    if (db_ && owner_) owner_->give_back(db_);
}

Statement Session::prepare(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    // Compiles only the first statement in sql; text with several statements belongs in exec.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) fail(db_, "Could not prepare an internal database statement", rc);
    return Statement(db_, st);
}

void Session::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string s(sql);
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message is copied before sqlite3_free releases it. Statements that ran before the
        // failing one keep their effect unless a transaction is rolled back.
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw InternalDbError("Internal database statement failed: " + msg, sqlite3_extended_errcode(db_));
    }
}

int Session::changes() const { return sqlite3_changes(db_); }
std::int64_t Session::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// ---- Transaction -------------------------------------------------------------------------------------

Transaction::Transaction(Session& s, Kind kind) : s_(s) {
    // The busy handler waits inside BEGIN IMMEDIATE; retry a few times beyond it under heavy contention.
    for (int attempt = 0;; ++attempt) {
        try {
            s_.exec(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
            break;
        } catch (const InternalDbError& e) {
            // The low byte holds the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is
            // 5, SQLITE_BUSY. Attempts 0 to 5 make six tries, so with the 10 s timeout a caller
            // can wait about a minute.
            if ((e.code() & 0xff) != SQLITE_BUSY || attempt >= 5) throw;
        }
    }
    open_ = true;
}

Transaction::~Transaction() {
    if (open_) {
        // A destructor must not throw, and SQLite may already have rolled back by itself after a
        // serious error, which makes this ROLLBACK fail.
        try {
            s_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    if (!open_) return;
    for (int attempt = 0;; ++attempt) {
        try {
            s_.exec("COMMIT");
            break;
        } catch (const InternalDbError& e) {
            // A COMMIT refused as busy leaves the transaction open, so it can be repeated. If this
            // throws, open_ is still true and the destructor rolls back.
            if ((e.code() & 0xff) != SQLITE_BUSY || attempt >= 5) throw;
        }
    }
    open_ = false;
}

void Transaction::rollback() {
    if (!open_) return;
    // Cleared first, so that the destructor does not try again when ROLLBACK throws.
    open_ = false;
    s_.exec("ROLLBACK");
}

// ---- InternalDb --------------------------------------------------------------------------------------

InternalDb::InternalDb(std::string file) : file_(std::move(file)) {
    if (file_.empty() || file_ == ":memory:") {
        // Must be set before open_connection, which adds the URI flag from it; without that flag
        // the name below would be an ordinary file name.
        memory_ = true;
        file_.clear();
        static std::atomic<int> counter{0};
        // The counter gives each InternalDb a database of its own, while the shared cache lets its
        // connections see the same data.
        open_name_ = "file:halvex_internal_" + std::to_string(counter++) + "?mode=memory&cache=shared";
        keeper_ = open_connection();
        return;
    }
    open_name_ = file_;
    precreate_private(file_);
    sqlite3* db = open_connection();
    // WAL lets readers proceed while one writer writes; the mode is stored in the file.
    bool wal = false;
    for (int attempt = 0; attempt < 50 && !wal; ++attempt) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            wal = mode && std::string_view(mode) == "wal";
        }
        sqlite3_finalize(st);
        if (!wal) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!wal)
        utils::get_logger("zorovuder.services.internal_db.engine")
            ->warn("The internal database stays in its previous journal mode (WAL was refused); writers wait "
                   "for each other longer");
    give_back(db);
}

// Sessions must be gone by now, since their destructors call give_back on this object.
InternalDb::~InternalDb() {
    std::lock_guard lk(m_);
    for (sqlite3* db : idle_) sqlite3_close_v2(db);
    idle_.clear();
    if (keeper_) sqlite3_close_v2(keeper_);
}

sqlite3* InternalDb::open_connection() {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (memory_) flags |= SQLITE_OPEN_URI;
    const int rc = sqlite3_open_v2(open_name_.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails; its message is read
        // first, and then it must still be closed.
        std::string msg = "Could not open the internal database " + (memory_ ? std::string(":memory:") : file_) +
                          ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        if (db) sqlite3_close_v2(db);
        throw InternalDbError(msg, rc);
    }
    // Both settings belong to the connection, not the file, so each new one needs them.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return db;
}

Session InternalDb::session() {
    {
        std::lock_guard lk(m_);
        if (!idle_.empty()) {
            sqlite3* db = idle_.back();
            idle_.pop_back();
            return Session(this, db);
        }
    }
    // Opened outside the lock, so a slow open does not hold up threads that take or return
    // connections.
    return Session(this, open_connection());
}

void InternalDb::give_back(sqlite3* db) {
    // Autocommit is off while a transaction is open. The rollback comes before the connection
    // joins idle_, where another thread could take it at once.
    if (sqlite3_get_autocommit(db) == 0) {
        // A unit of work that ended inside a transaction must not leak it to the next borrower.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    {
        std::lock_guard lk(m_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(db);
            return;
        }
    }
    sqlite3_close_v2(db);
}

}  // namespace zorovuder::services::internal_db
