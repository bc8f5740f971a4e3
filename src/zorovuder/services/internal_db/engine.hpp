#pragma once
// The internal SQLite database (internal.db in the runtime folder): one process-wide handle with a small
// pool of connections in WAL mode with a busy timeout, shared by every worker thread.
//
//   auto& db = get_internal_engine();
//   auto s = db.session();                         // a connection of the pool, returned at scope end
//   Transaction tx(s, Transaction::Kind::immediate); // takes the write lock at once (read-modify-write)
//   auto st = s.prepare("SELECT value FROM settings WHERE key = ?");
//   st.bind(1, "guest_access_enabled");
//   if (st.step()) ... st.column_text(0) ...
//   tx.commit();
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zorovuder::services::internal_db {

// A failure of the internal database (SQLite's message in what()).
class InternalDbError : public std::runtime_error {
public:
    InternalDbError(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }  // SQLite extended result code, 0 when not from SQLite

private:
    int code_;
};

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1.
    Statement& bind(int i, std::string_view text);
    Statement& bind(int i, const char* text) { return bind(i, std::string_view(text)); }
    Statement& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
    Statement& bind(int i, const std::optional<std::string>& text);  // nullopt binds NULL
    Statement& bind(int i, std::int64_t v);
    Statement& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
    Statement& bind(int i, double v);
    Statement& bind_null(int i);

    // Next row: true while there is one. Throws InternalDbError on failure.
    bool step();
    // Runs a statement that returns no rows; returns the number of rows changed.
    int exec();
    void reset();

    bool is_null(int col) const;
    std::string column_text(int col) const;
    std::optional<std::string> column_opt_text(int col) const;  // nullopt for NULL
    std::int64_t column_int(int col) const;
    double column_double(int col) const;

private:
    sqlite3* db_;
    sqlite3_stmt* st_;
};

class InternalDb;

// One connection of the pool, borrowed for the duration of a unit of work. Not for sharing between
// threads; returned to the pool when destroyed.
class Session {
public:
    Session(InternalDb* owner, sqlite3* db) : owner_(owner), db_(db) {}
    Session(Session&& o) noexcept : owner_(o.owner_), db_(o.db_) { o.db_ = nullptr; }
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    ~Session();

    Statement prepare(std::string_view sql);
    // Runs one or more statements without parameters.
    void exec(std::string_view sql);
    int changes() const;
    std::int64_t last_insert_rowid() const;
    sqlite3* raw() const { return db_; }

private:
    InternalDb* owner_;
    sqlite3* db_;
};

// BEGIN (deferred) or BEGIN IMMEDIATE; rolled back at scope end unless committed. Use immediate for
// every read-modify-write: a deferred transaction that later writes can fail with SQLITE_BUSY.
class Transaction {
public:
    enum class Kind { deferred, immediate };
    explicit Transaction(Session& s, Kind kind = Kind::immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    void rollback();

private:
    Session& s_;
    bool open_ = false;
};

class InternalDb {
public:
    // Opens (creating when missing, owner-only) the SQLite file at `file`, or an in-memory database for
    // ":memory:". Throws InternalDbError.
    explicit InternalDb(std::string file);
    ~InternalDb();
    InternalDb(const InternalDb&) = delete;
    InternalDb& operator=(const InternalDb&) = delete;

    Session session();
    // The database file ("" for an in-memory database).
    const std::string& file() const { return file_; }
    bool in_memory() const { return memory_; }

private:
    friend class Session;
    sqlite3* open_connection();
    void give_back(sqlite3* db);

    std::string file_;
    std::string open_name_;
    bool memory_ = false;
    std::mutex m_;
    std::vector<sqlite3*> idle_;
    sqlite3* keeper_ = nullptr;  // keeps a shared in-memory database alive
};

// The process-wide handle, created by the first call and kept for the life of the process (later calls
// return it whatever db_path they pass). Each call ensures the runtime folders (and the folder of the
// database file). db_path: empty for get_internal_db_path(); "sqlite:..." as a connection URL
// (sqlite:///relative.db, sqlite:////absolute.db, sqlite:// for memory); else a file path.
InternalDb& get_internal_engine(std::string_view db_path = {});

// Creates the missing tables and runs the first-run or upgrade steps; safe to call repeatedly.
InternalDb& init_internal_db(std::string_view db_path = {});

// Closes the process-wide handle so the next call opens afresh (tests that switch runtime folders).
void reset_internal_engine();

// The file path a db_path argument names ("" for memory). Exposed for tests.
std::string resolve_internal_db_file(std::string_view db_path);

}  // namespace zorovuder::services::internal_db
