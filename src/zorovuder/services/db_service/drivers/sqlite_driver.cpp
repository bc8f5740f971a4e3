// SQLite through its C API: every value bound with sqlite3_bind_*, each cell read with its own storage class.
#include <sqlite3.h>

#include <cstring>

#include "zorovuder/services/db_service/drivers/driver.hpp"
#include "zorovuder/services/db_service/errors.hpp"
#include "zorovuder/services/db_service/text_util.hpp"

namespace zorovuder::services::db_service::drivers {

namespace {

// sqlite3_errmsg describes the latest call on the handle, so the error has to be built before
// another call replaces the text. Without a handle, the generic text for the code is used.
DbError sqlite_error(sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // open_sqlite turns extended result codes on, and the low byte holds the primary code: a unique
  // violation arrives as 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
  int primary = rc & 0xff;
  DbError::Kind kind = DbError::Kind::Other;
  switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
    case SQLITE_INTERRUPT:
      kind = DbError::Kind::Operational;
      break;
    case SQLITE_CONSTRAINT:
      kind = DbError::Kind::Integrity;
      break;
    case SQLITE_ERROR:
      // SQLite reports syntax errors and missing objects under the same code, so only the message
      // tells them apart. The Operational kind also makes Session::run mark its connection as
      // broken.
      kind = (msg.find("no such table") != std::string::npos || msg.find("no such column") != std::string::npos)
                 ? DbError::Kind::Operational
                 : DbError::Kind::Programming;
      break;
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
    case SQLITE_MISMATCH:
      kind = DbError::Kind::Programming;
      break;
    default:
      break;
  }
  return DbError(kind, "(sqlite) " + msg);
}

// SQLite has no date storage class, so the declared column type decides: DATETIME and TIMESTAMP
// both match. Expressions have no declared type and arrive here as null.
bool is_datetime_decl(const char* decl) {
  if (!decl) return false;
  std::string d = text::lower(decl);
  return d.find("date") != std::string::npos || d.find("time") != std::string::npos;
}

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  // Runs one statement and copies its rows out before the statement is finalized. A max_rows of 0
  // means no limit.
  ResultSet execute(const std::string& sql, const std::vector<Value>& values, size_t max_rows) override {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, &tail);
    if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
    // The guard finalizes the statement on every way out, including the throws below; finalizing a
    // null statement does nothing.
    struct Finalize {
      sqlite3_stmt* s;
      ~Finalize() { sqlite3_finalize(s); }
    } fin{st};
    ResultSet rs;
    if (!st) return rs;  // empty statement
    int nparams = sqlite3_bind_parameter_count(st);
    // SQLite treats an unbound parameter as NULL without complaint, so a count mismatch has to be
    // caught here.
    if (static_cast<size_t>(nparams) != values.size())
      throw DbError(DbError::Kind::Programming, "(sqlite) statement expects " + std::to_string(nparams) +
                                                    " values, got " + std::to_string(values.size()));
    // SQLite numbers its parameters from 1, the vector from 0.
    for (int i = 0; i < nparams; ++i) bind(st, i + 1, values[i]);
    int ncols = sqlite3_column_count(st);
    // The rows share this one list of column names instead of holding a copy each.
    auto cols = std::make_shared<std::vector<std::string>>();
    std::vector<bool> dt(ncols);
    for (int c = 0; c < ncols; ++c) {
      const char* n = sqlite3_column_name(st, c);
      cols->emplace_back(n ? n : "");
      dt[c] = is_datetime_decl(sqlite3_column_decltype(st, c));
    }
    rs.columns = cols;
    while (true) {
      rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw sqlite_error(db_, rc);
      std::vector<Value> row;
      row.reserve(ncols);
      for (int c = 0; c < ncols; ++c) row.push_back(cell(st, c, dt[c]));
      rs.rows.emplace_back(cols, std::move(row));
      // Checked after the append, so max_rows = 1 returns after the first row without stepping to
      // a second.
      if (max_rows && rs.rows.size() >= max_rows) break;
    }
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE, so after a SELECT it
    // would give an older statement's number.
    if (ncols == 0) rs.affected = sqlite3_changes(db_);
    return rs;
  }

  bool ping() override { return true; }
  void begin() override {
    exec("BEGIN");
    in_tx_ = true;
  }
  void commit() override {
    exec("COMMIT");
    in_tx_ = false;
  }
  void rollback() override {
    // The flag is cleared first, so it is down even if ROLLBACK throws. SQLite can end a
    // transaction by itself after some errors, and a ROLLBACK would then fail; the autocommit
    // state shows whether one is still open.
    in_tx_ = false;
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
  }
  bool in_transaction() const override { return in_tx_; }

 private:
  void exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (err) sqlite3_free(err);
    if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
  }
  // SQLITE_TRANSIENT makes SQLite copy text and blobs, so the value need not outlive the call. An
  // empty blob gets a non-null pointer because a null one would bind NULL instead of a zero-length
  // blob.
  void bind(sqlite3_stmt* st, int i, const Value& v) {
    int rc = SQLITE_OK;
    if (auto p = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(st, i, *p);
    else if (auto p = std::get_if<double>(&v)) rc = sqlite3_bind_double(st, i, *p);
    else if (auto p = std::get_if<std::string>(&v))
      rc = sqlite3_bind_text64(st, i, p->data(), p->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else if (auto p = std::get_if<DateTime>(&v))
      rc = sqlite3_bind_text64(st, i, p->text.data(), p->text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else if (auto p = std::get_if<Bytes>(&v))
      rc = sqlite3_bind_blob64(st, i, p->empty() ? "" : reinterpret_cast<const void*>(p->data()), p->size(),
                               SQLITE_TRANSIENT);
    else
      rc = sqlite3_bind_null(st, i);
    if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
  }
  static Value cell(sqlite3_stmt* st, int c, bool datetime) {
    switch (sqlite3_column_type(st, c)) {
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(st, c));
      case SQLITE_FLOAT:
        return sqlite3_column_double(st, c);
      case SQLITE_TEXT: {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        // The text call must come before the byte count, which then refers to the UTF-8 form.
        // Passing the length keeps embedded NUL characters.
        std::string s(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(st, c)));
        if (datetime) return DateTime{std::move(s)};
        return s;
      }
      case SQLITE_BLOB: {
        const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, c));
        int n = sqlite3_column_bytes(st, c);
        return Bytes(b, b + n);
      }
      default:
        return std::monostate{};
    }
  }
  sqlite3* db_;
  bool in_tx_ = false;
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const std::string& path, int busy_timeout_ms, bool create) {
  sqlite3* db = nullptr;
  // An existing file only: a mistyped path must not silently create an empty lab database.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create || path == ":memory:") flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle; its message has to be read before the handle is
    // closed.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    throw DbError(DbError::Kind::Operational, "(sqlite) " + msg + ": " + path);
  }
  // A locked database is retried for up to this many milliseconds before SQLITE_BUSY is reported.
  sqlite3_busy_timeout(db, busy_timeout_ms);
  sqlite3_extended_result_codes(db, 1);
  return std::make_unique<SqliteConnection>(db);
}

}  // namespace zorovuder::services::db_service::drivers
