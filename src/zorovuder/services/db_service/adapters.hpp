#pragma once
// One adapter per lab-database dialect: kind recognition, ports, URLs, time-outs, discovery and,
// for SQL Server, statement rewriting.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorovuder/services/db_service/value.hpp"

namespace zorovuder::services::db_service {

inline constexpr const char* DB_AUTH_SQL_PASSWORD = "sql_password";
inline constexpr const char* DB_AUTH_WINDOWS = "windows";
inline constexpr const char* DEFAULT_SQLITE_PATH = "./data/halvex.db";

// Named arguments of build_url; each adapter ignores what it does not need.
struct UrlParts {
  std::string host;
  std::optional<int> port;
  std::string database;
  std::string user;
  std::string password;
  std::string sqlite_path = DEFAULT_SQLITE_PATH;
  std::string auth_mode = DB_AUTH_SQL_PASSWORD;
};

// Connection arguments: name → seconds (connect_timeout, read_timeout, write_timeout, timeout).
using ConnectArgs = std::vector<std::pair<std::string, int>>;

struct DatabaseNamesQuery {
  std::string sql;  // empty: no discovery
  std::set<std::string> skip;
};

// Result of a statement rewrite: the statement and its positional values (one row or many).
struct RewrittenStatement {
  std::string sql;
  std::vector<std::vector<Value>> rows;
};

class DatabaseAdapter {
 public:
  DatabaseAdapter(std::string db_type, std::string label, std::set<std::string> aliases, int default_port,
                  bool rewrites_sql)
      : db_type(std::move(db_type)), label(std::move(label)), aliases(std::move(aliases)),
        default_port(default_port), rewrites_sql(rewrites_sql) {}
  virtual ~DatabaseAdapter() = default;

  const std::string db_type;
  const std::string label;
  const std::set<std::string> aliases;
  const int default_port;
  const bool rewrites_sql;

  bool accepts_type(std::string_view kind) const;
  virtual std::string url_scheme() const = 0;
  virtual ConnectArgs connect_args() const = 0;
  virtual std::string build_url(const UrlParts& parts) const;
  virtual std::string discovery_database() const = 0;
  virtual DatabaseNamesQuery database_names_query() const = 0;
  // Single-row form; the statement holds positional "?" placeholders.
  RewrittenStatement rewrite_statement(std::string_view sql, std::vector<Value> values) const;
  // Multi-row form (one execution per row).
  virtual RewrittenStatement rewrite_statement_rows(std::string_view sql, std::vector<std::vector<Value>> rows,
                                                    bool multi) const;
};

const DatabaseAdapter& mysql_adapter();
const DatabaseAdapter& postgres_adapter();
const DatabaseAdapter& sqlserver_adapter();
const DatabaseAdapter& sqlite_adapter();
// The shared instances (not for use during static initialisation; call the functions there).
inline const DatabaseAdapter& MYSQL_ADAPTER = mysql_adapter();
inline const DatabaseAdapter& POSTGRES_ADAPTER = postgres_adapter();
inline const DatabaseAdapter& SQLSERVER_ADAPTER = sqlserver_adapter();
inline const DatabaseAdapter& SQLITE_ADAPTER = sqlite_adapter();

// In the order MySQL, PostgreSQL, SQL Server, SQLite.
const std::vector<const DatabaseAdapter*>& db_adapters();
inline constexpr std::array<std::string_view, 4> MSSQL_DB_TYPES = {"mssql", "sqlserver", "sql_server",
                                                                "microsoft_sql_server"};

const DatabaseAdapter& adapter_for_db_type(std::optional<std::string_view> db_type);
const DatabaseAdapter& adapter_for_url(std::string_view url);
const DatabaseAdapter& adapter_for_dialect_name(std::string_view name);
bool is_mssql_type(std::optional<std::string_view> db_type);
int default_port_for_db_type(std::optional<std::string_view> db_type);
std::string normalize_db_auth_mode(std::optional<std::string_view> value);
bool uses_windows_auth(std::optional<std::string_view> value);

// The SQL client here issues no warning about unrecognised SQL Server versions; kept for callers.
inline void suppress_sqlserver_17_version_warning() {}

// Driver tokens of the URLs this system writes.
inline constexpr const char* MYSQL_DRIVER_TOKEN = "mariadb";
inline constexpr const char* POSTGRES_DRIVER_TOKEN = "libpq";
inline constexpr const char* MSSQL_DRIVER_TOKEN = "odbc";

}  // namespace zorovuder::services::db_service
