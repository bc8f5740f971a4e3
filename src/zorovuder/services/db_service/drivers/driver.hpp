#pragma once
// Native client connections behind one interface. Statements arrive with positional "?" placeholders
// and their values; values are always bound by the client library, never written into the text.
#include <memory>
#include <string>
#include <vector>

#include "zorovuder/services/db_service/adapters.hpp"
#include "zorovuder/services/db_service/url.hpp"
#include "zorovuder/services/db_service/value.hpp"

namespace zorovuder::services::db_service {

struct ResultSet {
  std::shared_ptr<const std::vector<std::string>> columns = std::make_shared<std::vector<std::string>>();
  Rows rows;
  long long affected = -1;  // rows changed by a data-changing statement; -1 when not known
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Runs one statement; max_rows > 0 stops reading after that many rows.
  virtual ResultSet execute(const std::string& sql, const std::vector<Value>& values, size_t max_rows = 0) = 0;
  // A cheap round trip; false when the connection is no longer usable.
  virtual bool ping() = 0;
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  // True while a transaction begun by begin() is open.
  virtual bool in_transaction() const = 0;
};

// Opens a connection for a parsed URL; throws DbError (operational) when it cannot be made.
std::unique_ptr<Connection> open_connection(const ParsedUrl& url, const ConnectArgs& args);

// The ODBC connection string a SQL Server URL describes (every value in braces); exposed for tests.
std::string mssql_odbc_connection_string(const ParsedUrl& url, int login_timeout_seconds);
// ODBC connection string for another dialect reached through an ODBC driver ("postgresql+odbc://…").
std::string generic_odbc_connection_string(const ParsedUrl& url);
// Encloses an ODBC value in braces, doubling "}".
std::string odbc_brace(const std::string& value);

namespace drivers {
std::unique_ptr<Connection> open_sqlite(const std::string& path, int busy_timeout_ms, bool create = false);
std::unique_ptr<Connection> open_postgres(const ParsedUrl& url, const ConnectArgs& args);
std::unique_ptr<Connection> open_mysql(const ParsedUrl& url, const ConnectArgs& args);
std::unique_ptr<Connection> open_odbc(const std::string& connection_string, int login_timeout_seconds);
}  // namespace drivers

}  // namespace zorovuder::services::db_service
