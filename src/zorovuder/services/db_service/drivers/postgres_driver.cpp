// PostgreSQL through libpq: PQexecParams binds every value; cells are read in text form by type OID,
// so date-times arrive exactly as the server renders them and bytea is unescaped to bytes.
#include <libpq-fe.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "zorovuder/services/db_service/drivers/driver.hpp"
#include "zorovuder/services/db_service/errors.hpp"
#include "zorovuder/services/db_service/sql_scan.hpp"
#include "zorovuder/services/db_service/text_util.hpp"

namespace zorovuder::services::db_service::drivers {

namespace {

// Type OIDs (pg_type.h).
constexpr Oid BOOLOID = 16, BYTEAOID = 17, INT8OID = 20, INT2OID = 21, INT4OID = 23, OIDOID = 26, FLOAT4OID = 700,
              FLOAT8OID = 701, NUMERICOID = 1700, DATEOID = 1082, TIMEOID = 1083, TIMESTAMPOID = 1114,
              TIMESTAMPTZOID = 1184, TIMETZOID = 1266;

// Cuts a libpq message at its first newline, so "ERROR:  bad\nLINE 1: x" becomes "ERROR:  bad". A
// null pointer gives an empty string.
std::string first_line(const char* s) {
  std::string m = s ? s : "";
  if (auto nl = m.find('\n'); nl != std::string::npos) m.resize(nl);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

// Decides by the first two characters of the state, with two full states listed on top of the
// classes: 55P03 is Operational, but another 55 state such as 55000 ends up as Other.
DbError::Kind kind_for_sqlstate(const std::string& st) {
  if (st.size() < 2) return DbError::Kind::Operational;
  std::string cls = st.substr(0, 2);
  if (cls == "08" || cls == "53" || cls == "57" || cls == "58" || cls == "40" || cls == "28" || cls == "3D" ||
      st == "55P03" || st == "55006")
    return DbError::Kind::Operational;
  if (cls == "23") return DbError::Kind::Integrity;
  if (cls == "42" || cls == "22" || cls == "0A" || cls == "2F" || cls == "P0") return DbError::Kind::Programming;
  return DbError::Kind::Other;
}

// Owns the PGconn. Statements with values go through execute(), while transaction control uses
// simple(); both report failures through error().
class PgConnection final : public Connection {
 public:
  explicit PgConnection(PGconn* c) : c_(c) {}
  ~PgConnection() override { PQfinish(c_); }

  ResultSet execute(const std::string& sql, const std::vector<Value>& values, size_t max_rows) override {
    // The server expects $1, $2 and so on instead of "?". Without values the text is sent
    // unchanged, so a "?" used as an operator in it survives.
    std::string text = values.empty() ? sql : question_to_dollar(sql);
    std::vector<std::string> storage(values.size());
    std::vector<const char*> vals(values.size());
    std::vector<int> lens(values.size()), fmts(values.size());
    std::vector<Oid> types(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const Value& v = values[i];
      types[i] = 0;  // let the server infer from context
      if (is_null(v)) {
        // A null pointer is how libpq recognises NULL. The length and format entries keep their
        // zero from the vector's construction.
        vals[i] = nullptr;
        continue;
      }
      if (auto b = std::get_if<Bytes>(&v)) {
        storage[i].assign(b->begin(), b->end());
        types[i] = BYTEAOID;
        // Format 1 sends raw bytes, so no escaping is needed and zero bytes survive. The other
        // values keep format 0, which is text.
        fmts[i] = 1;
      } else {
        storage[i] = to_text(v);
      }
      // An empty value still yields a non-null pointer, so it stays distinct from NULL. storage
      // has its full size already, which keeps these pointers valid until the call.
      vals[i] = storage[i].data();
      lens[i] = static_cast<int>(storage[i].size());
    }
    PGresult* r = PQexecParams(c_, text.c_str(), static_cast<int>(values.size()), types.data(), vals.data(),
                               lens.data(), fmts.data(), 0);
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clr{r};
    // PQexecParams can return null, for example when memory runs out. That is treated as a fatal
    // error, so the code after the check can rely on r.
    ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) throw error(r);
    ResultSet rs;
    if (status != PGRES_TUPLES_OK) {
      const char* n = PQcmdTuples(r);
      // The count is an empty string for commands such as CREATE TABLE, which leaves -1. A data
      // change with RETURNING delivers rows instead and skips this branch, so affected stays -1
      // there too.
      rs.affected = n && *n ? std::atoll(n) : -1;
      return rs;
    }
    int ncols = PQnfields(r), nrows = PQntuples(r);
    auto cols = std::make_shared<std::vector<std::string>>();
    std::vector<Oid> oids(ncols);
    for (int c = 0; c < ncols; ++c) {
      cols->emplace_back(PQfname(r, c));
      oids[c] = PQftype(r, c);
    }
    rs.columns = cols;
    // The complete result is already in client memory, so the limit only bounds how many rows are
    // converted. With max_rows 10 and 3 rows, 3 are returned.
    size_t limit = max_rows ? std::min<size_t>(max_rows, static_cast<size_t>(nrows)) : static_cast<size_t>(nrows);
    rs.rows.reserve(limit);
    for (size_t i = 0; i < limit; ++i) {
      std::vector<Value> row;
      row.reserve(ncols);
      for (int c = 0; c < ncols; ++c) row.push_back(cell(r, static_cast<int>(i), c, oids[c]));
      rs.rows.emplace_back(cols, std::move(row));
    }
    return rs;
  }

  bool ping() override {
    // This status is only what libpq last noticed, so a query follows to test the link, and the
    // status is read again afterwards.
    if (PQstatus(c_) != CONNECTION_OK) return false;
    PGresult* r = PQexec(c_, "SELECT 1");
    bool ok = r && PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok && PQstatus(c_) == CONNECTION_OK;
  }
  void begin() override {
    simple("BEGIN");
    in_tx_ = true;
  }
  void commit() override {
    simple("COMMIT");
    in_tx_ = false;
  }
  void rollback() override {
    in_tx_ = false;
    // Asks libpq for the real state instead of relying on in_tx_, so nothing is sent when the
    // session is already idle.
    if (PQtransactionStatus(c_) != PQTRANS_IDLE) simple("ROLLBACK");
  }
  bool in_transaction() const override { return in_tx_; }

 private:
  void simple(const char* sql) {
    PGresult* r = PQexec(c_, sql);
    bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) {
      // The error copies its text out of the result, so it has to be built before PQclear() frees
      // it.
      DbError e = error(r);
      PQclear(r);
      throw e;
    }
    PQclear(r);
  }
  DbError error(const PGresult* r) const {
    std::string state;
    std::string msg;
    if (r) {
      const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      state = s ? s : "";
      msg = first_line(PQresultErrorMessage(r));
    }
    if (msg.empty()) msg = first_line(PQerrorMessage(c_));
    // A lost connection or a failure without a state, as when libpq itself reports it, is
    // Operational; only otherwise does the state decide.
    DbError::Kind kind = (PQstatus(c_) != CONNECTION_OK || state.empty()) ? DbError::Kind::Operational
                                                                           : kind_for_sqlstate(state);
    return DbError(kind, "(postgresql) " + msg, state);
  }
  static Value cell(const PGresult* r, int row, int c, Oid oid) {
    // Must come first: PQgetvalue() returns an empty string for a null cell, which would look like
    // an empty value.
    if (PQgetisnull(r, row, c)) return std::monostate{};
    const char* v = PQgetvalue(r, row, c);
    int len = PQgetlength(r, row, c);
    switch (oid) {
      case INT2OID:
      case INT4OID:
      case INT8OID:
      case OIDOID:
        return static_cast<std::int64_t>(std::strtoll(v, nullptr, 10));
      case FLOAT4OID:
      case FLOAT8OID:
      case NUMERICOID: {
        // The special values are matched by the exact spelling the server uses before ordinary
        // numbers reach strtod.
        if (std::strcmp(v, "NaN") == 0) return std::numeric_limits<double>::quiet_NaN();
        if (std::strcmp(v, "Infinity") == 0) return std::numeric_limits<double>::infinity();
        if (std::strcmp(v, "-Infinity") == 0) return -std::numeric_limits<double>::infinity();
        return std::strtod(v, nullptr);
      }
      case BOOLOID:
        return static_cast<std::int64_t>(v[0] == 't' ? 1 : 0);
      case BYTEAOID: {
        size_t n = 0;
        unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
        // If unescaping fails, the cell's text is returned as bytes unchanged. Otherwise the
        // buffer comes from libpq and is released with PQfreemem() after the copy.
        if (!raw) return Bytes(v, v + len);
        Bytes b(raw, raw + n);
        PQfreemem(raw);
        return b;
      }
      case DATEOID:
      case TIMEOID:
      case TIMESTAMPOID:
      case TIMESTAMPTZOID:
      case TIMETZOID:
        return DateTime{std::string(v, static_cast<size_t>(len))};
      default:
        return std::string(v, static_cast<size_t>(len));
    }
  }
  PGconn* c_;
  bool in_tx_ = false;
};

}  // namespace

std::unique_ptr<Connection> open_postgres(const ParsedUrl& url, const ConnectArgs& args) {
  // libpq uses OpenSSL for TLS; without its exit-time clean-up a connection made while the process
  // winds down (a static's destructor) does not touch freed OpenSSL state.
  static const bool openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)openssl_ready;
  std::vector<std::string> keys, vals;
  auto add = [&](const std::string& k, const std::string& v) {
    keys.push_back(k);
    vals.push_back(v);
  };
  add("host", url.host.empty() ? "localhost" : url.host);
  add("port", std::to_string(url.port.value_or(5432)));
  if (!url.database.empty()) add("dbname", url.database);
  if (url.user) add("user", *url.user);
  if (url.password) add("password", *url.password);
  for (const auto& [k, v] : args)
    if (k == "connect_timeout") add("connect_timeout", std::to_string(v));
  // Only these four URL parameters reach libpq; others are dropped without an error.
  for (const auto& [k, v] : url.query)
    if (k == "sslmode" || k == "application_name" || k == "options" || k == "sslrootcert") add(k, v);
  add("client_encoding", "UTF8");
  // The pointers are taken only after the last add(), because growing the string vectors could
  // move the strings and leave earlier pointers dangling.
  std::vector<const char*> kp, vp;
  for (size_t i = 0; i < keys.size(); ++i) {
    kp.push_back(keys[i].c_str());
    vp.push_back(vals[i].c_str());
  }
  // libpq finds the end of both arrays by a null keyword.
  kp.push_back(nullptr);
  vp.push_back(nullptr);
  // The final 0 turns off expansion of dbname, so a database name containing "=" is taken
  // literally and not as a connection string.
  PGconn* c = PQconnectdbParams(kp.data(), vp.data(), 0);
  if (!c || PQstatus(c) != CONNECTION_OK) {
    std::string msg = c ? first_line(PQerrorMessage(c)) : "out of memory";
    // A failed attempt still returns an object that must be finished, and its message has to be
    // copied before that.
    if (c) PQfinish(c);
    throw DbError(DbError::Kind::Operational, "(postgresql) " + msg);
  }
  // Server notices (for example "drop cascades to …") are not errors; keep them off stderr.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return std::make_unique<PgConnection>(c);
}

}  // namespace zorovuder::services::db_service::drivers
