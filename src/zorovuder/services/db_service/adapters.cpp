/*
 * Turns a database kind, dialect name or URL into one of four shared adapter objects, which supply
 * URLs, time-outs and discovery queries for that dialect. The base class holds the URL form used
 * by MySQL and PostgreSQL and passes statements through unchanged; SQLite and SQL Server build
 * their own URLs. SQL Server also rewrites DATE(...) calls and a trailing LIMIT/OFFSET into its
 * own syntax, keeping the positional values in step with the "?" marks. Lookups return references
 * to function-local statics, so comparing addresses is enough to tell which dialect was chosen.
 */
#include "zorovuder/services/db_service/adapters.hpp"

#include <regex>

#include "zorovuder/services/db_service/mssql_options.hpp"
#include "zorovuder/services/db_service/sql_scan.hpp"
#include "zorovuder/services/db_service/text_util.hpp"
#include "zorovuder/services/db_service/url.hpp"

namespace zorovuder::services::db_service {

// Compares the trimmed, lower-cased kind with the aliases, so " SQLite " matches "sqlite". MySQL
// has no aliases and so returns false here; adapter_for_db_type reaches it as the fallback
// instead.
bool DatabaseAdapter::accepts_type(std::string_view kind) const { return aliases.count(text::trim_lower(kind)) > 0; }

// MySQL and PostgreSQL form.
std::string DatabaseAdapter::build_url(const UrlParts& p) const {
  std::string creds;
  if (!p.user.empty()) {
    // Names stay readable; only the characters that would end the user part are escaped.
    creds = url_escape_delimiters(p.user);
    // A password is written only together with a user, because a URL has no place for it alone.
    if (!p.password.empty()) creds += ":" + text::form_encode(p.password);
    creds += "@";
  }
  int port = p.port && *p.port != 0 ? *p.port : default_port;
  std::string host = p.host.empty() ? "localhost" : p.host;
  return url_scheme() + "://" + creds + host + ":" + std::to_string(port) + "/" + url_escape_delimiters(p.database);
}

// Wraps the values as one row and goes through the virtual multi-row form, so a dialect overrides
// only that one. The false tells it that this row's values may be written into the statement text.
RewrittenStatement DatabaseAdapter::rewrite_statement(std::string_view sql, std::vector<Value> values) const {
  std::vector<std::vector<Value>> rows;
  rows.push_back(std::move(values));
  return rewrite_statement_rows(sql, std::move(rows), false);
}

RewrittenStatement DatabaseAdapter::rewrite_statement_rows(std::string_view sql, std::vector<std::vector<Value>> rows,
                                                           bool) const {
  return {std::string(sql), std::move(rows)};
}

namespace {

class MysqlAdapter final : public DatabaseAdapter {
 public:
  MysqlAdapter() : DatabaseAdapter("mysql", "MySQL", {}, 3306, false) {}
  std::string url_scheme() const override { return std::string("mysql+") + MYSQL_DRIVER_TOKEN; }
  ConnectArgs connect_args() const override {
    return {{"connect_timeout", 5}, {"read_timeout", 15}, {"write_timeout", 15}};
  }
  std::string discovery_database() const override { return ""; }
  DatabaseNamesQuery database_names_query() const override {
    // SHOW DATABASES also returns the server's own schemas, so their names travel with the query
    // for whoever reads the result to leave out.
    return {"SHOW DATABASES", {"sys", "mysql", "information_schema", "performance_schema"}};
  }
};

class PostgresAdapter final : public DatabaseAdapter {
 public:
  PostgresAdapter() : DatabaseAdapter("postgres", "PostgreSQL", {"postgres", "postgresql"}, 5432, false) {}
  std::string url_scheme() const override { return std::string("postgresql+") + POSTGRES_DRIVER_TOKEN; }
  ConnectArgs connect_args() const override { return {{"connect_timeout", 5}}; }
  // A PostgreSQL connection must name a database, and this one normally exists on a server, so the
  // list can be read before a lab database is chosen.
  std::string discovery_database() const override { return "postgres"; }
  DatabaseNamesQuery database_names_query() const override {
    return {"SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY datname", {}};
  }
};

class SqliteAdapter final : public DatabaseAdapter {
 public:
  SqliteAdapter() : DatabaseAdapter("sqlite", "SQLite", {"sqlite"}, 0, false) {}
  std::string url_scheme() const override { return "sqlite"; }
  ConnectArgs connect_args() const override { return {}; }
  std::string build_url(const UrlParts& p) const override {
    std::string path = p.sqlite_path.empty() ? DEFAULT_SQLITE_PATH : p.sqlite_path;
    if (path.rfind("sqlite:", 0) == 0) return path;
    return "sqlite:///" + path;
  }
  std::string discovery_database() const override { return ""; }
  DatabaseNamesQuery database_names_query() const override { return {"", {}}; }
};

const std::regex& date_call_re() {
  // Takes only a column name with at most one qualifier, such as DATE(t.created); a literal or
  // nested call inside the brackets does not match. The leading \b keeps names such as TO_DATE(
  // out.
  static const std::regex re(R"(\bDATE\s*\(\s*([A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)?)\s*\))",
                             std::regex::icase | std::regex::ECMAScript);
  return re;
}
const std::regex& limit_offset_re() {
  // Group 1 is the limit and group 2 the offset. The anchor at the end restricts the match to the
  // closing clause, so a LIMIT inside a subquery stays as it is.
  static const std::regex re(R"(\s+LIMIT\s+(\?|\d+)\s+OFFSET\s+(\?|\d+)\s*;?\s*$)", std::regex::icase);
  return re;
}
const std::regex& limit_re() {
  static const std::regex re(R"(\s+LIMIT\s+(\?|\d+)\s*;?\s*$)", std::regex::icase);
  return re;
}
const std::regex& leading_select_re() {
  // DISTINCT is captured apart because SQL Server wants TOP after it: SELECT DISTINCT TOP (5)
  // name.
  static const std::regex re(R"(^(\s*SELECT\s+)(DISTINCT\s+)?)", std::regex::icase);
  return re;
}

// Needed before text is appended, since a clause placed after a semicolon would start a new
// statement.
std::string strip_trailing_semicolons(std::string s) {
  while (!s.empty() && (s.back() == ';' || std::isspace(static_cast<unsigned char>(s.back())))) s.pop_back();
  return s;
}

// Only a 64-bit integer of zero or more may become statement text; a value of another type stays
// bound to its placeholder.
bool non_negative_int(const Value& v) {
  auto p = std::get_if<std::int64_t>(&v);
  return p && *p >= 0;
}

// SQL Server accepts OFFSET ... FETCH only after an ORDER BY, so a constant ordering is added when
// the outer query has none. That ordering promises no particular row order.
std::string offset_fetch(const std::string& base, const std::string& offset, const std::string& limit) {
  std::string out = strip_trailing_semicolons(base);
  if (!has_top_level_order_by(out)) out += " ORDER BY (SELECT 1)";
  return out + " OFFSET " + offset + " ROWS FETCH NEXT " + limit + " ROWS ONLY";
}

class SqlServerAdapter final : public DatabaseAdapter {
 public:
  SqlServerAdapter()
      : DatabaseAdapter("mssql", "Microsoft SQL Server",
                        std::set<std::string>(MSSQL_DB_TYPES.begin(), MSSQL_DB_TYPES.end()), 1433, true) {}
  std::string url_scheme() const override { return std::string("mssql+") + MSSQL_DRIVER_TOKEN; }
  ConnectArgs connect_args() const override { return {{"timeout", mssql_login_timeout_seconds()}}; }
  std::string discovery_database() const override { return "master"; }
  DatabaseNamesQuery database_names_query() const override {
    return {"SELECT name FROM sys.databases WHERE name NOT IN ('master', 'model', 'msdb', 'tempdb') ORDER BY name",
            {"msdb", "model", "master", "tempdb"}};
  }

  std::string build_url(const UrlParts& p) const override {
    std::string host = text::trim(p.host);
    if (host.empty()) host = "localhost";
    // A backslash marks a named instance, as in SRV\LAB. The instance name then stands in for the
    // port, and a port given in the parts is dropped.
    bool named_instance = host.find('\\') != std::string::npos;
    std::string creds;
    // Under Windows authentication the user and password stay out of the URL, even when they are
    // set; the login mode is passed to the query parameters instead.
    if (!uses_windows_auth(p.auth_mode) && !p.user.empty()) {
      creds = text::percent_encode(p.user);
      if (!p.password.empty()) creds += ":" + text::form_encode(p.password);
      creds += "@";
    }
    std::string server;
    if (named_instance) {
      server = host;
    } else {
      int port = p.port && *p.port > 0 ? *p.port : 1433;
      server = host + ":" + std::to_string(port);
    }
    std::string query;
    for (const auto& [k, v] : mssql_url_query_params(p.auth_mode)) {
      if (!query.empty()) query += "&";
      query += text::form_encode(k) + "=" + text::form_encode(v);
    }
    return url_scheme() + "://" + creds + server + "/" + text::percent_encode(p.database) + "?" + query;
  }

  RewrittenStatement rewrite_statement_rows(std::string_view sql_in, std::vector<std::vector<Value>> rows,
                                            bool multi) const override {
    // Runs first, so each later return path carries the converted dates. DATE(t.created) becomes
    // CAST(t.created AS date).
    std::string sql = std::regex_replace(std::string(sql_in), date_call_re(), "CAST($1 AS date)");
    bool single = !multi && rows.size() == 1;
    std::smatch m;
    // This longer pattern has to be tried before limit_re, which does not match a statement ending
    // in an OFFSET clause.
    if (std::regex_search(sql, m, limit_offset_re())) {
      std::string base = m.prefix().str();
      std::string limit = m[1].str(), offset = m[2].str();
      bool limit_ph = limit == "?", offset_ph = offset == "?";
      // The two marks come last in the statement, so their values are the last in the row and are
      // read from the back. For WHERE b = ? LIMIT ? OFFSET ? with 7, 10, 20, taken becomes 20, 10.
      std::vector<Value> taken;  // offset first, then limit
      bool all_ok = true;
      if (single) {
        auto& vals = rows[0];
        size_t avail = vals.size();
        if (offset_ph) {
          if (avail > 0) taken.push_back(vals[--avail]);
          else all_ok = false;
        }
        if (limit_ph) {
          if (avail > 0) taken.push_back(vals[--avail]);
          else all_ok = false;
        }
      } else if (offset_ph || limit_ph) {
        // Several rows share one statement but may differ in their paging values, so these cannot
        // be written in as numbers and the marks must stay.
        all_ok = false;
      }
      for (const auto& v : taken) all_ok = all_ok && non_negative_int(v);
      if (all_ok) {
        size_t t = 0;
        if (offset_ph) offset = std::to_string(std::get<std::int64_t>(taken[t++]));
        if (limit_ph) limit = std::to_string(std::get<std::int64_t>(taken[t++]));
        // The written-in values leave the row, or there would be more values than marks. In the
        // example above only 7 remains and the statement ends in OFFSET 20 ROWS FETCH NEXT 10 ROWS
        // ONLY.
        if (single) rows[0].resize(rows[0].size() - taken.size());
      } else if (offset_ph && limit_ph) {
        // The new clause names the offset before the limit, so the last two values of each row
        // change places: 7, 10, 20 becomes 7, 20, 10. With a single mark the order already fits.
        for (auto& r : rows)
          if (r.size() >= 2) std::swap(r[r.size() - 1], r[r.size() - 2]);
      }
      return {offset_fetch(base, offset, limit), std::move(rows)};
    }
    if (std::regex_search(sql, m, limit_re())) {
      std::string base = m.prefix().str();
      std::string limit = m[1].str();
      // With one row the limit is written in as a number and its value removed, which makes the
      // TOP form below possible.
      if (limit == "?" && single && !rows[0].empty() && non_negative_int(rows[0].back())) {
        limit = std::to_string(std::get<std::int64_t>(rows[0].back()));
        rows[0].pop_back();
      }
      if (limit != "?") {
        base = strip_trailing_semicolons(base);
        std::smatch s;
        if (std::regex_search(base, s, leading_select_re())) {
          // SELECT name FROM t LIMIT 5 becomes SELECT TOP (5) name FROM t.
          std::string out = s.prefix().str() + s[1].str() + s[2].str() + "TOP (" + limit + ") " + s.suffix().str();
          return {out, std::move(rows)};
        }
        // Not a SELECT: the standard paging clause still limits it.
        return {offset_fetch(base, "0", limit), std::move(rows)};
      }
      // A limit that is still a mark stays at the end of the statement. Moving it into TOP would
      // put it ahead of the other marks and shift their values.
      return {offset_fetch(base, "0", "?"), std::move(rows)};
    }
    return {sql, std::move(rows)};
  }
};

}  // namespace

// The static is built on first call, which C++ makes thread-safe, and the same object is returned
// from then on. Code that compares adapter addresses relies on this.
const DatabaseAdapter& mysql_adapter() {
  static const MysqlAdapter a;
  return a;
}
const DatabaseAdapter& postgres_adapter() {
  static const PostgresAdapter a;
  return a;
}
const DatabaseAdapter& sqlserver_adapter() {
  static const SqlServerAdapter a;
  return a;
}
const DatabaseAdapter& sqlite_adapter() {
  static const SqliteAdapter a;
  return a;
}

const std::vector<const DatabaseAdapter*>& db_adapters() {
  static const std::vector<const DatabaseAdapter*> all = {&mysql_adapter(), &postgres_adapter(),
                                                          &sqlserver_adapter(), &sqlite_adapter()};
  return all;
}

// A missing, blank or unknown kind ends at MySQL. The final return also serves the word "mysql"
// itself, as no alias set contains it.
const DatabaseAdapter& adapter_for_db_type(std::optional<std::string_view> db_type) {
  std::string kind = db_type ? text::trim_lower(*db_type) : "";
  if (kind.empty()) kind = "mysql";
  for (const auto* a : db_adapters())
    if (a->aliases.count(kind)) return *a;
  return mysql_adapter();
}

// Matches by prefix, so "postgres" and "postgresql" give the same adapter; other names, "mariadb"
// among them, give MySQL.
const DatabaseAdapter& adapter_for_dialect_name(std::string_view name) {
  std::string n = text::trim_lower(name);
  if (n.rfind("postgres", 0) == 0) return postgres_adapter();
  if (n.rfind("sqlite", 0) == 0) return sqlite_adapter();
  if (n.rfind("mssql", 0) == 0) return sqlserver_adapter();
  return mysql_adapter();
}

const DatabaseAdapter& adapter_for_url(std::string_view url) {
  std::string u = text::trim_lower(url);
  auto pos = u.find("://");
  // Text without "://" is taken for a plain file path.
  if (pos == std::string::npos) return sqlite_adapter();
  std::string dialect = u.substr(0, pos);
  // Cuts off the driver: "postgresql+libpq" becomes "postgresql". Without a plus sign find returns
  // npos and the whole name is kept.
  dialect = dialect.substr(0, dialect.find('+'));
  return adapter_for_dialect_name(dialect);
}

bool is_mssql_type(std::optional<std::string_view> db_type) {
  return &adapter_for_db_type(db_type) == &sqlserver_adapter();
}

int default_port_for_db_type(std::optional<std::string_view> db_type) { return adapter_for_db_type(db_type).default_port; }

// Five spellings select Windows authentication; a missing value or other text selects the SQL
// login.
std::string normalize_db_auth_mode(std::optional<std::string_view> value) {
  static const std::set<std::string> win = {"trusted", "windows", "integrated", "windows_auth", "trusted_connection"};
  if (value && win.count(text::trim_lower(*value))) return DB_AUTH_WINDOWS;
  return DB_AUTH_SQL_PASSWORD;
}

bool uses_windows_auth(std::optional<std::string_view> value) {
  return normalize_db_auth_mode(value) == DB_AUTH_WINDOWS;
}

}  // namespace zorovuder::services::db_service
