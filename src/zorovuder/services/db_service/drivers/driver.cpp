/*
 * Opens a connection for a parsed URL by choosing the driver from its dialect, and builds the ODBC
 * connection strings where that route is taken. SQL Server goes through ODBC, SQLite through its
 * own driver, and PostgreSQL and MySQL use their native drivers unless the URL names an ODBC one.
 * Both string builders pass their parts through append_kv, which leaves out unusable keys and
 * quotes values.
 */
#include "zorovuder/services/db_service/drivers/driver.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "zorovuder/services/db_service/errors.hpp"
#include "zorovuder/services/db_service/log.hpp"
#include "zorovuder/services/db_service/mssql_options.hpp"
#include "zorovuder/services/db_service/text_util.hpp"

namespace zorovuder::services::db_service {

// Inside braces a closing brace is doubled, so "a}b" becomes "{a}}b}" and a semicolon in a
// password does not end the value.
std::string odbc_brace(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

namespace {

// Braces can quote a value but not a keyword, so a key with one of these characters could break up
// the string and is left out.
bool usable_odbc_key(const std::string& k) {
  if (k.empty()) return false;
  for (char c : k)
    if (c == '=' || c == ';' || c == '{' || c == '}' || c == '\0') return false;
  return true;
}

// Microsoft's SQL Server drivers read every value in braces; other drivers (psqlODBC) take braces
// literally in some keywords, so there only values that need them get them.
void append_kv(std::string& cs, const std::string& k, const std::string& v, bool always_brace = true) {
  if (!usable_odbc_key(k)) return;
  bool needs = v.find_first_of(";{}") != std::string::npos || (!v.empty() && (v.front() == ' ' || v.back() == ' '));
  cs += k + "=" + (always_brace || needs ? odbc_brace(v) : v) + ";";
}

bool kerberos_ticket_present() {
  if (const char* cc = std::getenv("KRB5CCNAME"); cc && *cc) {
    std::string p = cc;
    // Only the file form can be checked on disk: "FILE:/tmp/cc" is reduced to "/tmp/cc", and a
    // path without a prefix is used as it is.
    if (p.rfind("FILE:", 0) == 0) p = p.substr(5);
    else if (p.find(':') != std::string::npos) return true;  // KEYRING:, KCM:, … are managed elsewhere
    // The overload with an error code reports a failed check as false instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  }
  std::error_code ec;
  // Without the variable, the usual per-user cache file in /tmp is looked for. Only its presence
  // is tested, not whether the ticket is still valid.
  return std::filesystem::exists("/tmp/krb5cc_" + std::to_string(::getuid()), ec);
}

}  // namespace

std::string mssql_odbc_connection_string(const ParsedUrl& url, int login_timeout_seconds) {
  (void)login_timeout_seconds;  // set as the connection's login time-out attribute, not as a keyword
  std::string cs;
  std::string driver = url.query_value("driver").value_or("ODBC Driver 18 for SQL Server");
  append_kv(cs, "DRIVER", driver);
  std::string server = url.host.empty() ? "localhost" : url.host;
  // SQL Server separates the port with a comma: "labsrv" and 1433 give SERVER={labsrv,1433}. A
  // named instance gets no port.
  if (url.port && server.find('\\') == std::string::npos) server += "," + std::to_string(*url.port);
  append_kv(cs, "SERVER", server);
  if (!url.database.empty()) append_kv(cs, "DATABASE", url.database);
  bool trusted = false;
  for (const auto& [k, v] : url.query)
    if (text::lower(k) == "trusted_connection" && text::trim_lower(v) == "yes") trusted = true;
  // A trusted connection leaves out UID and PWD, even if the URL carries a user.
  if (!trusted && url.user && !url.user->empty()) {
    append_kv(cs, "UID", *url.user);
    append_kv(cs, "PWD", url.password.value_or(""));
  }
  for (const auto& [k, v] : url.query) {
    std::string lk = text::lower(k);
    // The driver is already written above, and the login was settled there too, so a query
    // parameter must not add a second one.
    if (lk == "driver" || lk == "odbc_connect" || is_odbc_credential_key(k)) continue;
    append_kv(cs, k, v);
  }
  return cs;
}

// Same order of parts as for SQL Server, but the port is a keyword of its own and values are
// braced only when needed, except for the driver name.
std::string generic_odbc_connection_string(const ParsedUrl& url) {
  std::string cs;
  append_kv(cs, "DRIVER", url.query_value("driver").value_or(""), true);
  append_kv(cs, "SERVER", url.host.empty() ? "localhost" : url.host, false);
  if (url.port) append_kv(cs, "PORT", std::to_string(*url.port), false);
  if (!url.database.empty()) append_kv(cs, "DATABASE", url.database, false);
  if (url.user && !url.user->empty()) {
    append_kv(cs, "UID", *url.user, false);
    append_kv(cs, "PWD", url.password.value_or(""), false);
  }
  for (const auto& [k, v] : url.query) {
    if (text::lower(k) == "driver" || is_odbc_credential_key(k)) continue;
    append_kv(cs, k, v, false);
  }
  return cs;
}

std::unique_ptr<Connection> open_connection(const ParsedUrl& url, const ConnectArgs& args) {
  // Looks up a time-out by name and takes the fallback if the adapter supplied none.
  auto arg = [&](const char* name, int fallback) {
    for (const auto& [k, v] : args)
      if (k == name) return v;
    return fallback;
  };
  const std::string& d = url.dialect;
  bool via_odbc = url.driver == "odbc" || url.driver == "pyodbc";
  if (d.rfind("sqlite", 0) == 0) {
    // A URL without a path opens a private in-memory database, which disappears when the
    // connection closes.
    std::string path = url.database.empty() ? ":memory:" : url.database;
    auto mode = url.query_value("mode");
    return drivers::open_sqlite(path, 5000, mode && *mode == "rwc");
  }
  if (d.rfind("mssql", 0) == 0) {
    std::string driver = url.query_value("driver").value_or("");
    bool trusted = text::trim_lower(url.query_value("Trusted_Connection").value_or("")) == "yes";
    // Checked before connecting so that the user reads what to do, rather than a driver's login
    // error.
    if (trusted && !kerberos_ticket_present())
      throw DbError(DbError::Kind::Operational,
                    "Windows Authentication on this system needs a Kerberos ticket for the account; run kinit first "
                    "or use a SQL Server login.");
    if (text::lower(driver).find("freetds") != std::string::npos) {
      static std::atomic<bool> warned{false};
      // exchange returns the old value, so only the first caller in the process logs the warning,
      // even when several threads connect at once.
      if (!warned.exchange(true))
        module_logger("zorovuder.services.db_service.drivers")
            ->warn("The FreeTDS ODBC driver does not understand Encrypt/TrustServerCertificate; configure its "
                   "encryption in freetds.conf.");
    }
    int timeout = arg("timeout", 15);
    return drivers::open_odbc(mssql_odbc_connection_string(url, timeout), timeout);
  }
  if (d.rfind("postgres", 0) == 0) {
    // The ODBC route passes on just the connect time-out; the native drivers receive the whole
    // argument list.
    if (via_odbc) return drivers::open_odbc(generic_odbc_connection_string(url), arg("connect_timeout", 5));
    return drivers::open_postgres(url, args);
  }
  if (d == "mysql" || d == "mariadb") {
    if (via_odbc) return drivers::open_odbc(generic_odbc_connection_string(url), arg("connect_timeout", 5));
    return drivers::open_mysql(url, args);
  }
  // Reached by dialects that match none of the branches above. MySQL and MariaDB are compared
  // exactly, the others by prefix.
  throw DbError(DbError::Kind::Other, "Unsupported database dialect '" + d + "'");
}

}  // namespace zorovuder::services::db_service
