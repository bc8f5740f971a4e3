// MySQL / MariaDB through the C API's server-side prepared statements (mysql_stmt_*): values travel
// in the binary protocol and are never written into the statement text.
#include <mysql.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "zorovuder/services/db_service/drivers/driver.hpp"
#include "zorovuder/services/db_service/errors.hpp"

namespace zorovuder::services::db_service::drivers {

namespace {

// Sorts an error number first by range, then by list. Numbers from 2000 to 2999 return at once as
// Operational, so 2006 does not reach the switch. Listed numbers get the kind of their group, even
// those above 2999, such as 3819 (Integrity). An unlisted number from 1000 to 1999 falls back to
// Programming; what remains, 0 included, becomes Other.
DbError::Kind kind_for_errno(unsigned int e) {
  if (e >= 2000 && e < 3000) return DbError::Kind::Operational;  // client side: cannot connect, server gone, lost
  switch (e) {
    case 1040: case 1044: case 1045: case 1049: case 1053: case 1054: case 1129: case 1130: case 1152:
    case 1153: case 1158: case 1159: case 1160: case 1161: case 1203: case 1205: case 1213: case 1226:
    case 1317: case 1927: case 3024:
      return DbError::Kind::Operational;
    case 1048: case 1062: case 1216: case 1217: case 1451: case 1452: case 1557: case 1586: case 3819:
      return DbError::Kind::Integrity;
    case 1064: case 1146: case 1149: case 1210:
      return DbError::Kind::Programming;
    default:
      return e >= 1000 && e < 2000 ? DbError::Kind::Programming : DbError::Kind::Other;
  }
}

// Reads number, message and state from the connection handle, so it must run before mysql_close()
// and before another call on the handle replaces them.
DbError conn_error(MYSQL* m) {
  unsigned int e = mysql_errno(m);
  return DbError(kind_for_errno(e), "(mysql) " + std::to_string(e) + ": " + mysql_error(m), mysql_sqlstate(m));
}
// A statement handle keeps its own error state, apart from the connection's. In execute() the
// error object is built before the Close guard runs, while the handle is still valid.
DbError stmt_error(MYSQL_STMT* s) {
  unsigned int e = mysql_stmt_errno(s);
  return DbError(kind_for_errno(e), "(mysql) " + std::to_string(e) + ": " + mysql_stmt_error(s),
                 mysql_stmt_sqlstate(s));
}

std::string two(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u", v % 100);
  return b;
}

std::string format_time(const MYSQL_TIME& t, unsigned decimals) {
  std::string out;
  char buf[64];
  if (t.time_type == MYSQL_TIMESTAMP_DATE || t.time_type == MYSQL_TIMESTAMP_DATETIME) {
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", t.year % 10000, t.month % 100, t.day % 100);
    out = buf;
    if (t.time_type == MYSQL_TIMESTAMP_DATE) return out;
    out += ' ';
  } else if (t.neg) {
    out += '-';
  }
  // A TIME value can exceed 24 hours, so days are folded into the hours and the hour part may grow
  // wider than two digits. With neg set, day 1, hour 2, minute 3 and second 4 the result is
  // "-26:03:04".
  if (t.time_type == MYSQL_TIMESTAMP_TIME) {
    std::snprintf(buf, sizeof buf, "%02u", t.hour + t.day * 24);
    out += buf;
  } else {
    out += two(t.hour);
  }
  out += ":" + two(t.minute) + ":" + two(t.second);
  // second_part counts microseconds. It is padded to six digits and then cut, not rounded, to the
  // column's precision: 45000 with decimals 3 gives "045000" and so ".045".
  if (decimals > 0 && decimals <= 6) {
    std::snprintf(buf, sizeof buf, "%06lu", static_cast<unsigned long>(t.second_part));
    out += '.';
    out.append(buf, decimals);
  }
  return out;
}

enum class Col { Int, UInt, Float, Double, Decimal, Time, Text, Binary };

// Landing area for one result column. The client library writes here through the pointers that
// execute() binds and overwrites the contents on each fetch, so values are copied into the row
// before the next fetch. An element must not move once it is bound. The kind says which member
// holds the value.
struct OutCol {
  Col kind;
  unsigned decimals = 0;
  std::int64_t i = 0;
  float f = 0;
  double d = 0;
  MYSQL_TIME t{};
  std::vector<char> buf;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

// Owns the MYSQL handle from construction on. Each execute() call prepares, binds, runs and closes
// a statement of its own, while transaction control goes through query() as plain text.
class MysqlConnection final : public Connection {
 public:
  explicit MysqlConnection(MYSQL* m) : m_(m) {}
  ~MysqlConnection() override { mysql_close(m_); }

  ResultSet execute(const std::string& sql, const std::vector<Value>& values, size_t max_rows) override {
    MYSQL_STMT* st = mysql_stmt_init(m_);
    if (!st) throw conn_error(m_);
    // Closes the statement on every way out, including the throws below. The guard for the
    // metadata is declared later and therefore runs first.
    struct Close {
      MYSQL_STMT* s;
      ~Close() { mysql_stmt_close(s); }
    } cl{st};
    if (mysql_stmt_prepare(st, sql.c_str(), sql.size())) throw stmt_error(st);
    unsigned long nparams = mysql_stmt_param_count(st);
    // mysql_stmt_bind_param() receives a bare pointer without a count and reads one entry per
    // placeholder, so a short value list would be read past its end.
    if (nparams != values.size())
      throw DbError(DbError::Kind::Programming, "(mysql) statement expects " + std::to_string(nparams) +
                                                    " values, got " + std::to_string(values.size()));
    // The binds store addresses inside these vectors, and the library reads through them during
    // mysql_stmt_execute(). They get their full size here and must not be resized before that
    // call.
    std::vector<MYSQL_BIND> pb(values.size());
    std::vector<std::string> text(values.size());
    std::vector<unsigned long> lens(values.size());
    std::vector<std::int64_t> ints(values.size());
    std::vector<double> dbls(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      std::memset(&pb[i], 0, sizeof(MYSQL_BIND));
      const Value& v = values[i];
      if (auto p = std::get_if<std::int64_t>(&v)) {
        ints[i] = *p;
        pb[i].buffer_type = MYSQL_TYPE_LONGLONG;
        pb[i].buffer = &ints[i];
      } else if (auto p = std::get_if<double>(&v)) {
        dbls[i] = *p;
        pb[i].buffer_type = MYSQL_TYPE_DOUBLE;
        pb[i].buffer = &dbls[i];
      } else if (is_null(v)) {
        pb[i].buffer_type = MYSQL_TYPE_NULL;
      } else {
        // Bytes go out as a BLOB so that they are not treated as text in the connection's
        // character set. What remains after integers, doubles and nulls is sent as a string, with
        // its length given explicitly.
        bool blob = std::holds_alternative<Bytes>(v);
        text[i] = to_text(v);
        lens[i] = text[i].size();
        pb[i].buffer_type = blob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        pb[i].buffer = text[i].data();
        pb[i].buffer_length = lens[i];
        pb[i].length = &lens[i];
      }
    }
    if (!values.empty() && mysql_stmt_bind_param(st, pb.data())) throw stmt_error(st);
    my_bool update_max = 1;
    // Has to be set before mysql_stmt_store_result(), which fills in max_length only on request.
    // The text buffers below are sized from that number.
    mysql_stmt_attr_set(st, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
    if (mysql_stmt_execute(st)) throw stmt_error(st);

    ResultSet rs;
    unsigned int ncols = mysql_stmt_field_count(st);
    // No result columns means the statement produced no result set, so only the affected count is
    // filled in.
    if (ncols == 0) {
      rs.affected = static_cast<long long>(mysql_stmt_affected_rows(st));
      return rs;
    }
    // Moves the whole result to the client, which makes max_length known before the buffers are
    // allocated. A max_rows limit therefore saves row conversion, not transfer.
    if (mysql_stmt_store_result(st)) throw stmt_error(st);
    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    if (!meta) throw stmt_error(st);
    struct FreeRes {
      MYSQL_RES* r;
      ~FreeRes() { mysql_free_result(r); }
    } fr{meta};
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    auto cols = std::make_shared<std::vector<std::string>>();
    std::vector<OutCol> out(ncols);
    std::vector<MYSQL_BIND> rb(ncols);
    for (unsigned c = 0; c < ncols; ++c) {
      const MYSQL_FIELD& f = fields[c];
      cols->emplace_back(f.name ? f.name : "");
      std::memset(&rb[c], 0, sizeof(MYSQL_BIND));
      OutCol& o = out[c];
      rb[c].is_null = &o.is_null;
      rb[c].length = &o.length;
      rb[c].error = &o.error;
      switch (f.type) {
        case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR:
          // Both kinds land in the same signed 64-bit field; the kind records how its bits must be
          // read later.
          o.kind = (f.flags & UNSIGNED_FLAG) ? Col::UInt : Col::Int;
          rb[c].buffer_type = MYSQL_TYPE_LONGLONG;
          rb[c].buffer = &o.i;
          rb[c].is_unsigned = (f.flags & UNSIGNED_FLAG) ? 1 : 0;
          break;
        case MYSQL_TYPE_FLOAT:
          o.kind = Col::Float;
          rb[c].buffer_type = MYSQL_TYPE_FLOAT;
          rb[c].buffer = &o.f;
          break;
        case MYSQL_TYPE_DOUBLE:
          o.kind = Col::Double;
          rb[c].buffer_type = MYSQL_TYPE_DOUBLE;
          rb[c].buffer = &o.d;
          break;
        case MYSQL_TYPE_DATE: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_NEWDATE:
          o.kind = Col::Time;
          // Only 0 to 6 fractional digits can be printed, so a larger number in the metadata is
          // taken as no fraction.
          o.decimals = f.decimals <= 6 ? f.decimals : 0;
          rb[c].buffer_type = f.type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : f.type;
          rb[c].buffer = &o.t;
          rb[c].buffer_length = sizeof(MYSQL_TIME);
          break;
        default: {
          // The character set number alone does not decide: the type must also be one of those
          // listed, otherwise the column is read as text.
          bool binary = f.charsetnr == 63 &&
                        (f.type == MYSQL_TYPE_BLOB || f.type == MYSQL_TYPE_TINY_BLOB || f.type == MYSQL_TYPE_MEDIUM_BLOB ||
                         f.type == MYSQL_TYPE_LONG_BLOB || f.type == MYSQL_TYPE_STRING ||
                         f.type == MYSQL_TYPE_VAR_STRING || f.type == MYSQL_TYPE_VARCHAR || f.type == MYSQL_TYPE_BIT);
          o.kind = (f.type == MYSQL_TYPE_DECIMAL || f.type == MYSQL_TYPE_NEWDECIMAL) ? Col::Decimal
                   : binary                                                         ? Col::Binary
                                                                                    : Col::Text;
          // One byte is added to the longest value, and the minimum of 1 covers a result with only
          // empty or null cells: max_length 5 gives 6 bytes, 0 gives 2. The resize must come
          // before data() is taken for the bind.
          o.buf.resize(std::max<unsigned long>(f.max_length, 1) + 1);
          rb[c].buffer_type = binary ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
          rb[c].buffer = o.buf.data();
          rb[c].buffer_length = o.buf.size();
        }
      }
    }
    rs.columns = cols;
    if (mysql_stmt_bind_result(st, rb.data())) throw stmt_error(st);
    while (true) {
      int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      // Only 1 is a failure. MYSQL_DATA_TRUNCATED passes through on purpose, because the length
      // check below fetches cells that did not fit again.
      if (rc == 1) throw stmt_error(st);
      std::vector<Value> row;
      row.reserve(ncols);
      for (unsigned c = 0; c < ncols; ++c) {
        OutCol& o = out[c];
        if (o.is_null) {
          row.emplace_back(std::monostate{});
          continue;
        }
        if ((o.kind == Col::Text || o.kind == Col::Binary || o.kind == Col::Decimal) && o.length > o.buf.size()) {
          // The buffer was sized from max_length; a longer value is fetched again in full.
          std::vector<char> big(o.length);
          MYSQL_BIND b;
          std::memset(&b, 0, sizeof b);
          b.buffer_type = rb[c].buffer_type;
          b.buffer = big.data();
          b.buffer_length = big.size();
          unsigned long l = 0;
          b.length = &l;
          // Reads column c of the current row from offset 0, so it has to happen before the next
          // mysql_stmt_fetch().
          if (mysql_stmt_fetch_column(st, &b, c, 0)) throw stmt_error(st);
          row.push_back(text_value(o.kind, big.data(), l));
          continue;
        }
        switch (o.kind) {
          case Col::Int:
            row.emplace_back(o.i);
            break;
          case Col::UInt: {
            auto u = static_cast<std::uint64_t>(o.i);
            // Value has no unsigned 64-bit form. 9223372036854775807 stays an integer, while
            // 18446744073709551615 becomes the double 1.8446744073709552e19, exact only to a
            // double's precision.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) row.emplace_back(static_cast<double>(u));
            else row.emplace_back(static_cast<std::int64_t>(u));
            break;
          }
          case Col::Float: {
            // Shortest text of the stored float, so 1.1 reads as 1.1 and not 1.100000023841858.
            char b[32];
            auto [p, ec] = std::to_chars(b, b + sizeof b, o.f);
            *p = 0;
            row.emplace_back(std::strtod(b, nullptr));
            break;
          }
          case Col::Double:
            row.emplace_back(o.d);
            break;
          case Col::Time:
            row.emplace_back(DateTime{format_time(o.t, o.decimals)});
            break;
          default:
            row.push_back(text_value(o.kind, o.buf.data(), o.length));
        }
      }
      rs.rows.emplace_back(cols, std::move(row));
      if (max_rows && rs.rows.size() >= max_rows) break;
    }
    mysql_stmt_free_result(st);
    return rs;
  }

  bool ping() override { return mysql_ping(m_) == 0; }
  // The flag is set only after the server has accepted the statement, so a failed begin() leaves
  // in_transaction() false.
  void begin() override {
    query("START TRANSACTION");
    in_tx_ = true;
  }
  // If COMMIT throws, in_tx_ stays true and the caller can still see that a transaction was open.
  void commit() override {
    query("COMMIT");
    in_tx_ = false;
  }
  // Clears the flag before sending, so the connection no longer counts as being in a transaction
  // even when ROLLBACK throws.
  void rollback() override {
    in_tx_ = false;
    query("ROLLBACK");
  }
  bool in_transaction() const override { return in_tx_; }

 private:
  // Builds the value from pointer and length, so embedded zero bytes survive in text and binary
  // cells. DECIMAL arrives as digits and is turned into a double.
  static Value text_value(Col kind, const char* p, unsigned long n) {
    if (kind == Col::Binary) return Bytes(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + n);
    std::string s(p, n);
    if (kind == Col::Decimal) return std::strtod(s.c_str(), nullptr);
    return s;
  }
  // Only for statements that return no rows: a result set would have to be read before the
  // connection accepts another command.
  void query(const char* sql) {
    if (mysql_query(m_, sql)) throw conn_error(m_);
  }
  MYSQL* m_;
  bool in_tx_ = false;
};

}  // namespace

std::unique_ptr<Connection> open_mysql(const ParsedUrl& url, const ConnectArgs& args) {
  // A function-local static runs the library set-up once, even when several threads open their
  // first connection together, and each later call sees the same outcome.
  static const bool library_ready = [] { return mysql_library_init(0, nullptr, nullptr) == 0; }();
  if (!library_ready) throw DbError(DbError::Kind::Operational, "(mysql) client library failed to initialise");
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw DbError(DbError::Kind::Operational, "(mysql) out of memory");
  // Options must be set between mysql_init() and mysql_real_connect() to affect the connection.
  // Argument names other than these three are ignored.
  for (const auto& [k, v] : args) {
    unsigned int secs = static_cast<unsigned int>(v);
    if (k == "connect_timeout") mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &secs);
    if (k == "read_timeout") mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &secs);
    if (k == "write_timeout") mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &secs);
  }
  unsigned int proto = MYSQL_PROTOCOL_TCP;  // "localhost" means the network address, as for the other dialects
  mysql_options(m, MYSQL_OPT_PROTOCOL, &proto);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  std::string host = url.host.empty() ? "localhost" : url.host;
  std::string user = url.user.value_or("");
  std::string pw = url.password.value_or("");
  // A missing password is passed as a null pointer and an empty one as "", so the two stay
  // distinct here. Without a database name no default schema is selected.
  if (!mysql_real_connect(m, host.c_str(), user.c_str(), url.password ? pw.c_str() : nullptr,
                          url.database.empty() ? nullptr : url.database.c_str(),
                          static_cast<unsigned int>(url.port.value_or(3306)), nullptr, 0)) {
    // The error is copied out before mysql_close() frees the handle it comes from. It is then
    // rethrown as Operational whatever kind its number maps to, as open_connection() promises.
    DbError e = conn_error(m);
    mysql_close(m);
    throw DbError(DbError::Kind::Operational, e.what(), e.sqlstate());
  }
  return std::make_unique<MysqlConnection>(m);
}

}  // namespace zorovuder::services::db_service::drivers
