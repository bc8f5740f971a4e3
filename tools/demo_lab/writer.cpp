/*
 * Turns a database URL or a SQLite path into a Target, opens a SOCI session on it and loads rows
 * through batched, prepared INSERTs. The order of calls is fixed: construct, open(), add_row() as
 * often as needed, commit(). Rows wait in one Batch per table until flush() copies them into bound
 * slots and executes the statement. The batches hold statements on the session, so they are
 * released before it. A run that does not reach the end of commit() is undone by the destructor:
 * SQLite drops a temporary file, PostgreSQL rolls back, MySQL/MariaDB drops the tables it created.
 */
#include "tools/demo_lab/writer.hpp"

#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <stdexcept>

namespace tools::demo_lab {
namespace {

// Decodes %XX only when two hex digits follow, so std::stoi cannot throw here; an incomplete "%4"
// or a "%G1" stays as written. A plus sign is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Value for a key=value connection string, quoted when it needs to be.
std::string conn_value(const std::string& v) {
  // An empty value counts as not plain and comes out as '', because a bare key= would be
  // ambiguous.
  bool plain = !v.empty();
  for (char c : v)
    if (c == ' ' || c == '\'' || c == '\\' || c == '=') plain = false;
  if (plain) return v;
  std::string q = "'";
  for (char c : v) {
    // Inside the quotes a quote or backslash needs a backslash in front: it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') q += '\\';
    q += c;
  }
  return q + "'";
}

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative char values.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Two lower-case digits per byte, high half first: 0xAF gives 10 and 15, so "af".
std::string to_hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s(b.size() * 2, '0');
  for (std::size_t i = 0; i < b.size(); ++i) {
    s[2 * i] = d[b[i] >> 4];
    s[2 * i + 1] = d[b[i] & 15];
  }
  return s;
}

std::string scrub(std::string msg, const std::string& secret) {
  // An empty string is found at every position, so without this exit the loop would never end.
  if (secret.empty()) return msg;
  // The search resumes after the three inserted stars. Otherwise a secret such as "*" would be
  // found again in its own replacement forever.
  for (auto pos = msg.find(secret); pos != std::string::npos; pos = msg.find(secret, pos + 3)) msg.replace(pos, secret.size(), "***");
  return msg;
}

}  // namespace

std::string mask_url_password(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto at = url.find('@', scheme + 3);
  const auto slash = url.find('/', scheme + 3);
  // Only an @ before the first slash of the remainder marks credentials; without one the URL is
  // returned unchanged.
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) return url;
  const auto colon = url.find(':', scheme + 3);
  // A colon behind the @ belongs to the port, which means there is a user but no password to mask.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// The path is made absolute at once, so a later change of working directory does not move the
// target.
Target target_for_sqlite_file(const std::filesystem::path& path) {
  Target t;
  t.dialect = Dialect::sqlite;
  t.sqlite_path = std::filesystem::absolute(path);
  t.display = "sqlite:///" + t.sqlite_path.string();
  return t;
}

Target target_from_url(const std::string& url) {
  const std::string masked = mask_url_password(url);
  const auto sep = url.find("://");
  if (sep == std::string::npos) throw std::invalid_argument("not a database URL: " + masked);
  std::string scheme = lower(url.substr(0, sep));
  // Drops a driver suffix: postgresql+driver becomes postgresql.
  if (auto plus = scheme.find('+'); plus != std::string::npos) scheme.resize(plus);
  std::string rest = url.substr(sep + 3);
  if (scheme == "sqlite") {
    // sqlite:///relative/or/absolute — the part after the third slash is the path.
    if (rest.empty() || rest[0] != '/') throw std::invalid_argument("SQLite URL needs sqlite:///path: " + masked);
    std::string p = percent_decode(rest.substr(1));
    if (p.empty()) throw std::invalid_argument("SQLite URL without a file path: " + masked);
    return target_for_sqlite_file(p);
  }
  Target t;
  if (scheme == "postgresql" || scheme == "postgres") t.dialect = Dialect::postgresql;
  else if (scheme == "mysql" || scheme == "mariadb") t.dialect = Dialect::mysql;
  else throw std::invalid_argument("unsupported database kind '" + scheme + "' (use sqlite, postgresql or mysql): " + masked);
  // Query parameters are discarded, not passed on to the driver.
  if (auto q = rest.find('?'); q != std::string::npos) rest.resize(q);
  std::string db;
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    db = percent_decode(rest.substr(slash + 1));
    rest.resize(slash);
  }
  std::string user, password, hostport = rest;
  // Splitting comes before decoding, so an encoded %3A or %40 in the user name or password is not
  // taken for a separator.
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string cred = rest.substr(0, at);
    hostport = rest.substr(at + 1);
    if (auto colon = cred.find(':'); colon != std::string::npos) {
      user = percent_decode(cred.substr(0, colon));
      password = percent_decode(cred.substr(colon + 1));
    } else {
      user = percent_decode(cred);
    }
  }
  std::string host = hostport, port;
  // Brackets enclose an IPv6 address, whose own colons must not be read as the port separator:
  // [::1]:5432 gives host ::1 and port 5432.
  if (!hostport.empty() && hostport[0] == '[') {
    auto close = hostport.find(']');
    if (close == std::string::npos) throw std::invalid_argument("bad host in URL: " + masked);
    host = hostport.substr(1, close - 1);
    if (close + 1 < hostport.size() && hostport[close + 1] == ':') port = hostport.substr(close + 2);
  } else if (auto colon = hostport.rfind(':'); colon != std::string::npos) {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
  }
  for (char c : port)
    if (c < '0' || c > '9') throw std::invalid_argument("bad port in URL: " + masked);
  if (db.empty()) throw std::invalid_argument("URL names no database: " + masked);
  std::string cs;
  auto add = [&](const char* k, const std::string& v) {
    // Empty parts are left out altogether, so the driver's own default applies, for example for
    // the port.
    if (v.empty()) return;
    if (!cs.empty()) cs += ' ';
    cs += std::string(k) + "=" + conn_value(v);
  };
  if (t.dialect == Dialect::postgresql) {
    add("host", host);
    add("port", port);
    add("dbname", db);
    add("user", user);
    add("password", password);
  } else {
    // Without a host the MySQL client library would use the local Unix socket; the address forces
    // TCP.
    add("host", host.empty() ? "127.0.0.1" : host);
    add("port", port);
    add("db", db);
    add("user", user);
    add("password", password);
    add("charset", "utf8mb4");
  }
  t.connect = cs;
  t.display = masked;
  t.password = password;
  return t;
}

std::unique_ptr<soci::session> connect(const Target& target) {
  if (target.dialect == Dialect::sqlite)
    return std::make_unique<soci::session>(soci::sqlite3, "db=" + conn_value(target.sqlite_path.string()));
  try {
    // The casts bring the two unrelated factory types to their common base, which the conditional
    // operator needs.
    const soci::backend_factory& factory =
        target.dialect == Dialect::postgresql ? static_cast<const soci::backend_factory&>(soci::postgresql)
                                              : static_cast<const soci::backend_factory&>(soci::mysql);
    return std::make_unique<soci::session>(factory, target.connect);
  } catch (const std::exception& e) {
    // Drivers may echo the connection string; never pass a password on.
    throw std::runtime_error("cannot connect to " + target.display + ": " + scrub(e.what(), target.password));
  }
}

// One prepared multi-row INSERT per table, reused for every full batch. The bound variables live
// in `slots`, which never reallocates, so the statement's references stay valid.
struct LabDbWriter::Batch {
  // One bound cell. The column kind decides which of the three values is bound; ind marks it as
  // null.
  struct Slot {
    long long i = 0;
    double d = 0;
    std::string s;
    soci::indicator ind = soci::i_ok;
  };
  // Points into the static list of lab_tables(), so it is not owned.
  const TableSpec* spec = nullptr;
  std::string table;
  std::vector<int> cols;  // column indices written
  std::size_t rows_per_stmt = 1;
  std::vector<Row> pending;
  std::deque<Slot> slots;
  // Declared after slots so that it is destroyed first; the statement refers to them until it is
  // gone.
  std::unique_ptr<soci::statement> stmt;
};

// Checks names before any connection exists, since they are later pasted into SQL unquoted.
LabDbWriter::LabDbWriter(Target target, WriterOptions options) : target_(std::move(target)), opt_(std::move(options)) {
  if (!opt_.table_prefix.empty() && !is_identifier(opt_.table_prefix))
    throw std::invalid_argument("table prefix must match ^[A-Za-z_][A-Za-z0-9_]*$: '" + opt_.table_prefix + "'");
  validate_omitted_columns(opt_.omitted);
}

LabDbWriter::~LabDbWriter() {
  if (!committed_) abandon();
}

// Also works after a failed or missing open(), because each step looks at what was reached. The
// session and file clean-up stand outside the try block, so they run even when the rollback or a
// DROP throws.
void LabDbWriter::abandon() noexcept {
  try {
    for (auto& b : batches_) b.reset();
    if (sql_ && in_transaction_) sql_->rollback();
    in_transaction_ = false;
    // tables_created_ is still false when open() refused an occupied database, so existing tables
    // are not dropped in that case.
    if (sql_ && target_.dialect == Dialect::mysql && tables_created_) {
      for (const auto& t : lab_tables()) *sql_ << ("DROP TABLE IF EXISTS " + qualified_table_name(t, opt_.table_prefix));
    }
  } catch (...) {
  }
  // The session has to close the temporary file before it is removed.
  sql_.reset();
  if (!temp_path_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_path_, ec);
  }
}

void LabDbWriter::open() {
  if (target_.dialect == Dialect::sqlite) {
    if (std::filesystem::exists(target_.sqlite_path) && !opt_.replace)
      throw std::runtime_error(target_.sqlite_path.string() + " already exists; pass --replace to overwrite it");
    std::error_code ec;
    std::filesystem::create_directories(target_.sqlite_path.parent_path(), ec);
    // Built beside the target and renamed into place at the end: never a half-written file.
    temp_path_ = target_.sqlite_path;
    // Same directory, because a rename only works within one file system; the process id keeps
    // parallel runs apart.
    temp_path_ += ".tmp-" + std::to_string(::getpid());
    std::filesystem::remove(temp_path_, ec);
    sql_ = std::make_unique<soci::session>(soci::sqlite3, "db=" + conn_value(temp_path_.string()));
    *sql_ << "PRAGMA journal_mode=OFF";
    *sql_ << "PRAGMA synchronous=OFF";
  } else {
    sql_ = connect(target_);
    // Silences the notices that DROP TABLE IF EXISTS gives for missing tables.
    if (target_.dialect == Dialect::postgresql) *sql_ << "SET client_min_messages = warning";
    std::vector<std::string> existing;
    // Probes by selecting no rows; any SOCI error counts as "table absent". This has to happen
    // before begin(), because in PostgreSQL a failed statement makes the rest of its transaction
    // unusable.
    for (const auto& t : lab_tables()) {
      const std::string name = qualified_table_name(t, opt_.table_prefix);
      try {
        *sql_ << ("SELECT 1 FROM " + name + " WHERE 1=0");
        existing.push_back(name);
      } catch (const soci::soci_error&) {
      }
    }
    if (!existing.empty() && !opt_.replace) {
      std::string list;
      for (auto& n : existing) list += (list.empty() ? "" : ", ") + n;
      throw std::runtime_error("the target database already holds " + list +
                               "; pass --replace to drop and recreate the demo tables");
    }
  }
  // PostgreSQL runs drop, create and load in one transaction; MariaDB commits DDL implicitly.
  if (target_.dialect == Dialect::postgresql) {
    sql_->begin();
    in_transaction_ = true;
    *sql_ << "SET LOCAL synchronous_commit = off";
  }
  // In PostgreSQL a rollback brings the dropped tables back. In MySQL/MariaDB the old ones are
  // gone from here on, whatever happens later.
  if (target_.dialect != Dialect::sqlite && opt_.replace)
    for (const auto& t : lab_tables()) *sql_ << ("DROP TABLE IF EXISTS " + qualified_table_name(t, opt_.table_prefix));
  // Set before the first CREATE, so that a failure halfway still lets abandon() drop the tables
  // already made.
  tables_created_ = true;
  for (const auto& t : lab_tables()) *sql_ << create_table_sql(t, target_.dialect, opt_.table_prefix, opt_.omitted);
  // SQLite and MySQL/MariaDB start their load transaction only now, after the DDL; PostgreSQL is
  // already inside one.
  if (!in_transaction_) {
    sql_->begin();
    in_transaction_ = true;
  }
  for (const auto& t : lab_tables()) {
    auto b = std::make_unique<Batch>();
    b->spec = &t;
    b->table = qualified_table_name(t, opt_.table_prefix);
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      if (!is_omitted(opt_.omitted, t, t.columns[i])) b->cols.push_back(static_cast<int>(i));
    // Rows per statement, smaller for tables with bulky rows. Bound values are rows times columns:
    // 400 × 17 = 6800 for Measurement_Points, 64 × 23 = 1472 for Orvy_Spectra. Databases cap that
    // product (PostgreSQL at 65535), so mind it when raising a number or adding columns.
    std::size_t per;
    switch (t.id) {
      case TableId::pl_images: per = 1; break;
      case TableId::spectra:
      case TableId::spectra_sweep:
      case TableId::orvy_spectra:
      case TableId::orvy_spectra_sweep: per = 64; break;
      case TableId::measurement_points: per = 400; break;
      default: per = 500; break;
    }
    b->rows_per_stmt = per;
    b->pending.reserve(per);
    batches_[static_cast<std::size_t>(t.id)] = std::move(b);
  }
}

// Placeholders are numbered row by row, in the order flush() binds its slots. Two Samples rows
// give: INSERT INTO Samples (sample_id, name) VALUES (:v0,:v1),(:v2,:v3).
std::string LabDbWriter::insert_sql(const Batch& b, std::size_t rows) const {
  std::string sql = "INSERT INTO " + b.table + " (";
  for (std::size_t c = 0; c < b.cols.size(); ++c) {
    if (c) sql += ", ";
    sql += b.spec->columns[static_cast<std::size_t>(b.cols[c])].name;
  }
  sql += ") VALUES ";
  int n = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    sql += r ? ",(" : "(";
    for (std::size_t c = 0; c < b.cols.size(); ++c) {
      if (c) sql += ',';
      const std::string ph = ":v" + std::to_string(n++);
      // Bytes travel as a bound string: raw for SQLite, hex for the others. The expression here
      // must undo exactly what flush() puts into the slot.
      if (b.spec->columns[static_cast<std::size_t>(b.cols[c])].kind == ColKind::blob) {
        switch (target_.dialect) {
          case Dialect::sqlite: sql += "CAST(" + ph + " AS BLOB)"; break;
          case Dialect::postgresql: sql += "decode(" + ph + ", 'hex')"; break;
          case Dialect::mysql: sql += "UNHEX(" + ph + ")"; break;
        }
      } else {
        sql += ph;
      }
    }
    sql += ')';
  }
  return sql;
}

void LabDbWriter::add_row(TableId table, Row&& row) {
  if (!sql_) throw std::logic_error("LabDbWriter::open() was not called");
  auto& b = *batches_[static_cast<std::size_t>(table)];
  // The row must cover the full schema, including omitted columns; those values are skipped later
  // through cols.
  if (row.size() != b.spec->columns.size())
    throw std::logic_error("row for " + std::string(b.spec->name) + " has " + std::to_string(row.size()) +
                           " values, the table has " + std::to_string(b.spec->columns.size()) + " columns");
  b.pending.push_back(std::move(row));
  if (b.pending.size() >= b.rows_per_stmt) flush(b, false);
}

// With 1200 Samples rows, add_row() triggers two full batches of 500 on the same prepared
// statement, and commit() sends the last 200 through a temporary one, three executions in all.
void LabDbWriter::flush(Batch& b, bool final) {
  if (b.pending.empty()) return;
  const std::size_t rows = b.pending.size();
  const bool full = rows == b.rows_per_stmt;
  // A full batch reuses the table's prepared statement; the last, shorter one gets its own.
  std::deque<Batch::Slot> tail_slots;
  std::unique_ptr<soci::statement> tail_stmt;
  std::deque<Batch::Slot>& slots = full ? b.slots : tail_slots;
  std::unique_ptr<soci::statement>& stmt = full ? b.stmt : tail_stmt;
  const std::size_t ncol = b.cols.size();
  if (!stmt) {
    // Sized once, before binding. Resizing or replacing the slots afterwards would leave the
    // statement with dangling references.
    slots.resize(rows * ncol);
    stmt = std::make_unique<soci::statement>(*sql_);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < ncol; ++c) {
        auto& s = slots[r * ncol + c];
        switch (b.spec->columns[static_cast<std::size_t>(b.cols[c])].kind) {
          case ColKind::id:
          case ColKind::integer: stmt->exchange(soci::use(s.i, s.ind)); break;
          case ColKind::real: stmt->exchange(soci::use(s.d, s.ind)); break;
          default: stmt->exchange(soci::use(s.s, s.ind)); break;
        }
      }
    // SOCI needs this order: register the variables, allocate, prepare the text, then bind.
    stmt->alloc();
    stmt->prepare(insert_sql(b, rows));
    stmt->define_and_bind();
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const Row& row = b.pending[r];
    for (std::size_t c = 0; c < ncol; ++c) {
      auto& s = slots[r * ncol + c];
      const Value& v = row[static_cast<std::size_t>(b.cols[c])];
      const ColKind kind = b.spec->columns[static_cast<std::size_t>(b.cols[c])].kind;
      s.ind = std::holds_alternative<std::monostate>(v) ? soci::i_null : soci::i_ok;
      // The slot keeps its old value from the previous batch; the indicator alone makes the cell
      // null.
      if (s.ind == soci::i_null) continue;
      switch (kind) {
        case ColKind::id:
        case ColKind::integer:
          // A double is accepted for an integer column and rounded, halves away from zero: 2.5
          // becomes 3. Any other type throws std::bad_variant_access.
          s.i = std::holds_alternative<double>(v) ? std::llround(std::get<double>(v)) : std::get<std::int64_t>(v);
          break;
        case ColKind::real:
          s.d = std::holds_alternative<std::int64_t>(v) ? static_cast<double>(std::get<std::int64_t>(v)) : std::get<double>(v);
          break;
        case ColKind::blob: {
          const Bytes& bytes = std::get<Bytes>(v);
          if (target_.dialect == Dialect::sqlite) s.s.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          else s.s = to_hex(bytes);
          break;
        }
        default: s.s = std::get<std::string>(v); break;
      }
    }
  }
  try {
    stmt->execute(true);
  } catch (const std::exception& e) {
    std::string msg = e.what();
    if (msg.size() > 600) msg = msg.substr(0, 600) + "…";  // SOCI appends the whole statement
    throw std::runtime_error("insert into " + b.table + " failed: " + msg);
  }
  ++statements_;
  // Cleared only after success; the reserved capacity stays for the next batch.
  b.pending.clear();
  (void)final;
}

// Needs a preceding open(), which fills the batches dereferenced here. An exception at any step
// leaves committed_ false, so the destructor still undoes the run.
void LabDbWriter::commit() {
  for (auto& b : batches_) flush(*b, true);
  for (auto& b : batches_) b.reset();  // statements must go before the session ends
  // SQLite and PostgreSQL build the indexes inside the load transaction. In MySQL/MariaDB CREATE
  // INDEX commits implicitly, so there it waits until after the explicit commit.
  if (opt_.create_indexes && target_.dialect != Dialect::mysql)
    for (const auto& idx : lab_indexes()) *sql_ << create_index_sql(idx, opt_.table_prefix);
  sql_->commit();
  in_transaction_ = false;
  if (opt_.create_indexes && target_.dialect == Dialect::mysql)
    for (const auto& idx : lab_indexes()) *sql_ << create_index_sql(idx, opt_.table_prefix);
  if (target_.dialect == Dialect::sqlite) {
    *sql_ << "ANALYZE";
    // Close the database first, then rename: the file takes its final name complete, and with
    // replace the old file stays in place until this moment.
    sql_.reset();
    std::filesystem::rename(temp_path_, target_.sqlite_path);
    // An empty path tells abandon() that there is no temporary file left to remove.
    temp_path_.clear();
  } else {
    sql_.reset();
  }
  committed_ = true;
}

}  // namespace tools::demo_lab
