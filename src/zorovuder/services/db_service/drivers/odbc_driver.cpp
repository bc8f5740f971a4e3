// ODBC through unixODBC: SQLPrepare + SQLBindParameter for every value; cells read with SQLGetData in
// the C type that keeps them exact (date-times as the driver's text, binary columns as bytes).
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "zorovuder/services/db_service/drivers/driver.hpp"
#include "zorovuder/services/db_service/errors.hpp"
#include "zorovuder/services/db_service/text_util.hpp"

namespace zorovuder::services::db_service::drivers {

namespace {

// Joins up to three diagnostic records with "; ", but classifies by the state of the first one
// alone. When the handle has no records, the text is the caller's word for the step, the state is
// empty and the kind is Other.
DbError diag(SQLSMALLINT type, SQLHANDLE h, const std::string& what) {
  SQLCHAR state[6] = {0};
  SQLCHAR msg[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  std::string text, first_state;
  for (SQLSMALLINT i = 1; i <= 3; ++i) {
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
    if (first_state.empty()) first_state = reinterpret_cast<char*>(state);
    if (!text.empty()) text += "; ";
    text += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(msg);
  }
  if (text.empty()) text = what;
  DbError::Kind kind = DbError::Kind::Other;
  std::string cls = first_state.substr(0, 2);
  // The full states are tested before the two-letter classes, and the order matters: HY000 and
  // HYT00 become Operational here, while another HY state such as HY010 falls through to
  // Programming.
  if (cls == "08" || cls == "28" || first_state == "HYT00" || first_state == "HYT01" || cls == "40" ||
      first_state == "IM002" || first_state == "IM003" || first_state == "IM004" || first_state == "HY000")
    kind = DbError::Kind::Operational;
  else if (cls == "23")
    kind = DbError::Kind::Integrity;
  else if (cls == "42" || cls == "22" || cls == "07" || cls == "HY" || cls == "37")
    kind = DbError::Kind::Programming;
  return DbError(kind, "(odbc) " + text, first_state);
}

// Owns both the environment and the connection handle. Outside a transaction the connection runs
// in autocommit mode; begin() switches that off and end() switches it back on.
class OdbcConnection final : public Connection {
 public:
  OdbcConnection(SQLHENV env, SQLHDBC dbc) : env_(env), dbc_(dbc) {}
  ~OdbcConnection() override {
    // The order is fixed by ODBC: disconnect first, then free the connection handle, then the
    // environment it was allocated from.
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  ResultSet execute(const std::string& sql, const std::vector<Value>& values, size_t max_rows) override {
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st))) throw diag(SQL_HANDLE_DBC, dbc_, "alloc");
    // Closes the cursor and frees the statement on every way out, so a result left half read by
    // max_rows does not stay open on the connection.
    struct Free {
      SQLHSTMT s;
      ~Free() {
        SQLFreeStmt(s, SQL_CLOSE);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
      }
    } fr{st};
    // SQLPrepare takes a non-const pointer, hence the copy. The length is passed along, so no
    // terminator is relied on.
    std::string text = sql;
    if (!SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()))))
      throw diag(SQL_HANDLE_STMT, st, "prepare");
    // SQLBindParameter records addresses, and the driver reads values and indicators only at
    // SQLExecute. These vectors are therefore sized once and must stay unchanged until then.
    std::vector<std::string> strs(values.size());
    std::vector<std::int64_t> ints(values.size());
    std::vector<double> dbls(values.size());
    std::vector<SQLLEN> ind(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const Value& v = values[i];
      // ODBC numbers parameters from 1, so values[0] is bound as parameter 1.
      SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (auto p = std::get_if<std::int64_t>(&v)) {
        ints[i] = *p;
        ind[i] = 0;
        rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ints[i], 0, &ind[i]);
      } else if (auto p = std::get_if<double>(&v)) {
        dbls[i] = *p;
        ind[i] = 0;
        rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &dbls[i], 0, &ind[i]);
      } else if (is_null(v)) {
        ind[i] = SQL_NULL_DATA;
        // A null has no type of its own here, so it is declared as VARCHAR(1); the indicator
        // SQL_NULL_DATA is what marks it as null, and no buffer is needed.
        rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &ind[i]);
      } else {
        bool blob = std::holds_alternative<Bytes>(v);
        strs[i] = to_text(v);
        ind[i] = static_cast<SQLLEN>(strs[i].size());
        // The declared column size is at least 1, because a size of 0 can be refused as an invalid
        // precision. An empty string is thus declared with size 1 but sent with indicator 0, which
        // keeps it empty.
        SQLULEN col = std::max<SQLULEN>(strs[i].size(), 1);
        rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, blob ? SQL_C_BINARY : SQL_C_CHAR,
                              blob ? SQL_VARBINARY : SQL_VARCHAR, col, 0, strs[i].data(),
                              static_cast<SQLLEN>(strs[i].size()), &ind[i]);
      }
      if (!SQL_SUCCEEDED(rc)) throw diag(SQL_HANDLE_STMT, st, "bind");
    }
    SQLRETURN rc = SQLExecute(st);
    // SQL_NO_DATA is accepted because ODBC 3 returns it for an UPDATE or DELETE that matched no
    // row, which is not an error.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw diag(SQL_HANDLE_STMT, st, "execute");
    ResultSet rs;
    SQLSMALLINT ncols = 0;
    SQLNumResultCols(st, &ncols);
    if (ncols == 0) {
      // Starts at -1 so that the count reads as not known if the driver does not fill it in.
      SQLLEN n = -1;
      SQLRowCount(st, &n);
      rs.affected = n;
      return rs;
    }
    auto cols = std::make_shared<std::vector<std::string>>();
    std::vector<SQLSMALLINT> types(ncols);
    for (SQLSMALLINT c = 1; c <= ncols; ++c) {
      // Holds names of up to 255 bytes plus the terminator; a longer one is cut by the driver.
      SQLCHAR name[256] = {0};
      SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(st, c, name, sizeof name, &name_len, &type, &size, &digits, &nullable);
      cols->emplace_back(reinterpret_cast<char*>(name));
      types[c - 1] = type;
    }
    rs.columns = cols;
    while (true) {
      rc = SQLFetch(st);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) throw diag(SQL_HANDLE_STMT, st, "fetch");
      std::vector<Value> row;
      row.reserve(ncols);
      // Cells are read strictly from left to right, and each one once, since many drivers allow
      // SQLGetData only in ascending column order.
      for (SQLSMALLINT c = 1; c <= ncols; ++c) row.push_back(cell(st, c, types[c - 1]));
      rs.rows.emplace_back(cols, std::move(row));
      if (max_rows && rs.rows.size() >= max_rows) break;
    }
    return rs;
  }

  bool ping() override {
    // The attribute is a quick check that can show a known dead link without a query. If it is
    // unsupported or reports nothing wrong, a real SELECT 1 decides, and a DbError from it counts
    // as false.
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE)
      return false;
    try {
      execute("SELECT 1", {}, 1);
      return true;
    } catch (const DbError&) {
      return false;
    }
  }
  // ODBC has no begin call. With autocommit off, the next statement opens the transaction, which
  // lasts until end().
  void begin() override {
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      throw diag(SQL_HANDLE_DBC, dbc_, "begin");
    in_tx_ = true;
  }
  void commit() override { end(SQL_COMMIT); }
  void rollback() override {
    // Does nothing when no transaction is open, so a caller may roll back without checking first.
    if (in_tx_) end(SQL_ROLLBACK);
  }
  bool in_transaction() const override { return in_tx_; }

 private:
  void end(SQLSMALLINT how) {
    in_tx_ = false;
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (!SQL_SUCCEEDED(rc)) throw diag(SQL_HANDLE_DBC, dbc_, "end transaction");
  }

  // Reads a variable-length cell in pieces.
  static std::optional<std::string> read_chunks(SQLHSTMT st, SQLUSMALLINT c, SQLSMALLINT ctype) {
    std::string out;
    char buf[8192];
    while (true) {
      SQLLEN ind = 0;
      // Each call continues where the previous one stopped, and ind gives the bytes that were left
      // before the call. A 20000-byte text arrives as 8191, 8191 and 3618 bytes, with ind at
      // 20000, 11809 and 3618.
      SQLRETURN rc = SQLGetData(st, c, ctype, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) throw diag(SQL_HANDLE_STMT, st, "get data");
      if (ind == SQL_NULL_DATA) return std::nullopt;
      // Character pieces end in a terminator that takes one byte of the buffer and must not be
      // copied into the text; binary pieces use all 8192 bytes.
      size_t cap = ctype == SQL_C_CHAR ? sizeof buf - 1 : sizeof buf;
      size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > cap) ? cap : static_cast<size_t>(ind);
      out.append(buf, got);
      // Plain success marks the last piece. SQL_SUCCESS_WITH_INFO means the data was cut to fit,
      // so the loop goes round again.
      if (rc == SQL_SUCCESS) break;
    }
    return out;
  }

  // Picks the C type from the SQL type reported by SQLDescribeCol. The null check follows each
  // read because v keeps its initial 0 for a null cell.
  static Value cell(SQLHSTMT st, SQLUSMALLINT c, SQLSMALLINT type) {
    switch (type) {
      case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_BIT: {
        std::int64_t v = 0;
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(st, c, SQL_C_SBIGINT, &v, sizeof v, &ind))) throw diag(SQL_HANDLE_STMT, st, "get data");
        if (ind == SQL_NULL_DATA) return std::monostate{};
        return v;
      }
      case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: {
        double v = 0;
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(st, c, SQL_C_DOUBLE, &v, sizeof v, &ind))) throw diag(SQL_HANDLE_STMT, st, "get data");
        if (ind == SQL_NULL_DATA) return std::monostate{};
        return v;
      }
      // Fetched as text and then parsed, so the driver's decimal struct with its scale need not be
      // decoded.
      case SQL_NUMERIC: case SQL_DECIMAL: {
        auto s = read_chunks(st, c, SQL_C_CHAR);
        if (!s) return std::monostate{};
        return std::strtod(s->c_str(), nullptr);
      }
      case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: {
        auto s = read_chunks(st, c, SQL_C_BINARY);
        if (!s) return std::monostate{};
        return Bytes(s->begin(), s->end());
      }
      case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_DATETIME: case -154 /* SS_TIME2 */:
      case -155 /* SS_TIMESTAMPOFFSET */: {
        auto s = read_chunks(st, c, SQL_C_CHAR);
        if (!s) return std::monostate{};
        return DateTime{*s};
      }
      default: {
        auto s = read_chunks(st, c, SQL_C_CHAR);
        if (!s) return std::monostate{};
        return *s;
      }
    }
  }

  SQLHENV env_;
  SQLHDBC dbc_;
  bool in_tx_ = false;
};

}  // namespace

std::unique_ptr<Connection> open_odbc(const std::string& connection_string, int login_timeout_seconds) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    throw DbError(DbError::Kind::Operational, "(odbc) the ODBC driver manager is not available");
  // The version must be declared before a connection handle can be allocated from this
  // environment.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw DbError(DbError::Kind::Operational, "(odbc) cannot allocate a connection handle");
  }
  // The timeout applies only if set before connecting; 0 or less leaves the driver's default in
  // place.
  if (login_timeout_seconds > 0)
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout_seconds)), 0);
  std::string cs = connection_string;
  SQLCHAR out[2048];
  SQLSMALLINT out_len = 0;
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), static_cast<SQLSMALLINT>(cs.size()),
                                  out, sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
  std::memset(out, 0, sizeof out);  // the completed string holds the password
  if (!SQL_SUCCEEDED(rc)) {
    // The diagnostics live on the connection handle, so they are copied before it is freed. The
    // kind is forced to Operational, and the driver's state is kept.
    DbError e = diag(SQL_HANDLE_DBC, dbc, "connect");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw DbError(DbError::Kind::Operational, e.what(), e.sqlstate());
  }
  return std::make_unique<OdbcConnection>(env, dbc);
}

}  // namespace zorovuder::services::db_service::drivers
