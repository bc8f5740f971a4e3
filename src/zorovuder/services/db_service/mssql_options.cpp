/*
 * Works out the ODBC parameters for SQL Server connections. mssql_url_query_params starts with a
 * driver and encryption defaults, takes environment variables into account, and lets a JSON
 * overrides file have the last word. That file is found through a replaceable path provider,
 * stripped of comments, flattened and reduced to canonical keys, with credential keys left out. A
 * missing or unreadable file counts as no overrides, so a connection can still be attempted.
 */
#include "zorovuder/services/db_service/mssql_options.hpp"

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "zorovuder/services/db_service/adapters.hpp"
#include "zorovuder/services/db_service/log.hpp"
#include "zorovuder/services/db_service/runtime_link.hpp"
#include "zorovuder/services/db_service/text_util.hpp"

namespace zorovuder::services::db_service {

// In order of preference: resolve_mssql_odbc_driver takes the first installed one and falls back
// to the front entry.
const std::vector<std::string> PREFERRED_MSSQL_ODBC_DRIVERS = {"ODBC Driver 18 for SQL Server",
                                                               "ODBC Driver 17 for SQL Server", "SQL Server"};

namespace {
auto log() { return module_logger("zorovuder.services.db_service.mssql_options"); }

const std::vector<std::string> kSectionKeys = {"mssql", "sqlserver", "sql_server", "microsoft_sql_server"};
const std::set<std::string> kExtraKeys = {"extra", "extra_odbc_parameters", "odbc", "odbc_parameters"};
// Written in lower case with spaces, since is_odbc_credential_key folds "User_ID" to "user id"
// before the lookup.
const std::set<std::string> kCredentialKeys = {"user id", "pwd", "uid", "user", "password", "username"};

std::mutex g_provider_mu;
std::function<std::filesystem::path()> g_provider;

std::string env(const char* name, bool* set = nullptr) {
  const char* v = std::getenv(name);
  if (set) *set = v != nullptr;
  return v ? v : "";
}

// Replaces a value in place, so a key appears once and keeps its first position.
void put(OdbcParams& params, const std::string& key, const std::string& value) {
  for (auto& kv : params)
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  params.emplace_back(key, value);
}
}  // namespace

std::vector<std::string> available_mssql_odbc_drivers() {
  std::vector<std::string> out;
  SQLHENV henv = SQL_NULL_HENV;
  // An empty list also means that the drivers could not be listed; resolve_mssql_odbc_driver then
  // accepts the configured name unchecked.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv))) return out;
  // ODBC requires the version to be set on the environment before it is used for other calls such
  // as SQLDrivers.
  SQLSetEnvAttr(henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLCHAR desc[512];
  SQLCHAR attrs[2048];
  SQLSMALLINT desc_len = 0, attrs_len = 0;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDrivers(henv, dir, desc, sizeof desc, &desc_len, attrs, sizeof attrs, &attrs_len))) {
    out.emplace_back(reinterpret_cast<char*>(desc));
    dir = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, henv);
  return out;
}

std::string resolve_mssql_odbc_driver(const std::vector<std::string>& installed) {
  std::string wanted = text::trim(env(MSSQL_ODBC_DRIVER_ENV));
  auto is_installed = [&](const std::string& n) {
    for (const auto& d : installed)
      if (d == n) return true;
    return false;
  };
  // The environment's choice wins if it is installed or if nothing is known about the installed
  // drivers. Otherwise a preferred installed driver replaces it, and the configured name comes
  // back only when none of those is installed either.
  if (!wanted.empty() && (installed.empty() || is_installed(wanted))) return wanted;
  for (const auto& d : PREFERRED_MSSQL_ODBC_DRIVERS)
    if (is_installed(d)) return d;
  if (!wanted.empty()) return wanted;
  return PREFERRED_MSSQL_ODBC_DRIVERS.front();
}

std::string resolve_mssql_odbc_driver() { return resolve_mssql_odbc_driver(available_mssql_odbc_drivers()); }

void set_db_connection_overrides_path_provider(std::function<std::filesystem::path()> provider) {
  std::lock_guard<std::mutex> lk(g_provider_mu);
  g_provider = std::move(provider);
}

std::filesystem::path db_connection_overrides_path() {
  {
    std::lock_guard<std::mutex> lk(g_provider_mu);
    // The provider runs with the mutex held, so it must not call the setter above, which would
    // lock it again.
    if (g_provider) return g_provider();
  }
  return runtime_link::db_connection_overrides_path();
}

std::string strip_json_comments(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  const size_t n = t.size();
  while (i < n) {
    char c = t[i];
    if (c == '"') {
      out += c;
      ++i;
      while (i < n) {
        char d = t[i];
        out += d;
        ++i;
        // The character after a backslash is copied unseen, so an escaped quote does not end the
        // string.
        if (d == '\\') {
          if (i < n) out += t[i++];
        } else if (d == '"') {
          break;
        }
      }
      continue;
    }
    if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      while (i < n && t[i] != '\r' && t[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      i += 2;
      while (i < n && !(t[i] == '*' && i + 1 < n && t[i + 1] == '/')) {
        if (t[i] == '\r' || t[i] == '\n') out += t[i];
        ++i;
      }
      // An unterminated block comment swallows the rest of the text.
      i = i < n ? i + 2 : n;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Matches without regard to case, outer spaces or hyphens: "Trust-Server-Certificate" folds to
// "trust server certificate" and gives "TrustServerCertificate". An unknown key is trimmed but
// keeps its spelling.
std::string canonical_odbc_key(std::string_view key) {
  static const std::map<std::string, std::string> table = {
      {"driver", "driver"},
      {"odbc driver", "driver"},
      {"encrypt", "Encrypt"},
      {"trustservercertificate", "TrustServerCertificate"},
      {"trust server certificate", "TrustServerCertificate"},
      {"connection timeout", "Connection Timeout"},
      {"connectiontimeout", "Connection Timeout"},
      {"timeout", "Connection Timeout"},
      {"mars_connection", "MARS_Connection"},
      {"mars connection", "MARS_Connection"},
      {"marsconnection", "MARS_Connection"},
  };
  std::string folded = text::trim_lower(key);
  for (auto& c : folded)
    if (c == '-') c = ' ';
  folded = text::trim(folded);
  auto it = table.find(folded);
  return it != table.end() ? it->second : text::trim(key);
}

bool is_odbc_credential_key(std::string_view key) {
  std::string folded = text::trim_lower(key);
  for (auto& c : folded)
    if (c == '_') c = ' ';
  return kCredentialKeys.count(folded) > 0;
}

OdbcParams parse_mssql_connection_overrides(std::string_view file_text, const std::string& path) {
  using json = nlohmann::ordered_json;
  std::string_view body = file_text;
  // Skips a UTF-8 byte order mark, which some editors put at the start of a file.
  if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF && static_cast<unsigned char>(body[1]) == 0xBB &&
      static_cast<unsigned char>(body[2]) == 0xBF)
    body.remove_prefix(3);
  json root;
  try {
    root = json::parse(strip_json_comments(body));
  } catch (const std::exception& e) {
    log()->warn("Failed to read database connection overrides from {}: {}", path, e.what());
    return {};
  }
  if (!root.is_object()) {
    log()->warn("Ignoring database connection overrides from {} because JSON root is not an object.", path);
    return {};
  }
  // Root entries are written first and the named sections after them, so a section overrides the
  // root: {"encrypt": "no", "mssql": {"encrypt": "yes"}} yields "yes". Keys are compared exactly
  // at this stage.
  std::vector<std::pair<std::string, json>> section;
  auto write = [&](const std::string& k, const json& v) {
    for (auto& kv : section)
      if (kv.first == k) {
        kv.second = v;
        return;
      }
    section.emplace_back(k, v);
  };
  for (auto it = root.begin(); it != root.end(); ++it) write(it.key(), it.value());
  for (const auto& sk : kSectionKeys) {
    auto it = root.find(sk);
    if (it != root.end() && it->is_object())
      for (auto jt = it->begin(); jt != it->end(); ++jt) write(jt.key(), jt.value());
  }
  std::vector<std::pair<std::string, json>> contributed;
  for (const auto& [k, v] : section) {
    bool is_section = false;
    for (const auto& sk : kSectionKeys) is_section = is_section || k == sk;
    // The section objects were merged above, so their own entries must not be taken for
    // parameters.
    if (is_section) continue;
    // The members of such a group are lifted to the top level at the group's position; a group
    // that is not an object is dropped.
    if (kExtraKeys.count(text::trim_lower(k))) {
      if (v.is_object())
        for (auto jt = v.begin(); jt != v.end(); ++jt) contributed.emplace_back(jt.key(), jt.value());
      continue;
    }
    contributed.emplace_back(k, v);
  }
  OdbcParams out;
  for (const auto& [k, v] : contributed) {
    if (is_odbc_credential_key(k)) {
      log()->warn("Ignoring credential-like ODBC override key {} from {}.", text::quoted(k), path);
      continue;
    }
    // Spellings merge only here: "timeout" and "Connection Timeout" become one key, and the later
    // entry's value wins.
    std::string key = canonical_odbc_key(k);
    if (key.empty()) continue;
    std::string value;
    // true becomes "yes" and 30 becomes "30". Nulls, arrays and nested objects are skipped, as are
    // blank strings.
    if (v.is_boolean()) value = v.get<bool>() ? "yes" : "no";
    else if (v.is_string()) value = text::trim(v.get<std::string>());
    else if (v.is_number()) value = v.dump();
    else continue;
    if (value.empty()) continue;
    put(out, key, value);
  }
  return out;
}

OdbcParams mssql_connection_overrides() {
  std::filesystem::path p;
  try {
    p = db_connection_overrides_path();
  } catch (const std::exception& e) {
    log()->warn("Failed to read database connection overrides from {}: {}", p.string(), e.what());
    return {};
  }
  std::error_code ec;
  // Having no overrides file is normal, so nothing is logged.
  if (!std::filesystem::exists(p, ec)) return {};
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    log()->warn("Failed to read database connection overrides from {}: {}", p.string(), "cannot open file");
    return {};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_mssql_connection_overrides(ss.str(), p.string());
}

OdbcParams mssql_url_query_params(std::string_view auth_mode) {
  OdbcParams params;
  params.emplace_back("driver", resolve_mssql_odbc_driver());
  std::string enc = text::trim_lower(env(MSSQL_ENCRYPT_ENV));
  // An unset or unknown value falls back to "yes", so a typing error does not turn encryption off.
  if (enc != "yes" && enc != "no" && enc != "optional" && enc != "strict") enc = "yes";
  params.emplace_back("Encrypt", enc);
  std::string trust = text::trim_lower(env(MSSQL_TRUST_SERVER_CERTIFICATE_ENV));
  params.emplace_back("TrustServerCertificate", trust.empty() ? "no" : trust);
  if (uses_windows_auth(auth_mode)) params.emplace_back("Trusted_Connection", "yes");
  // Applied last, so the file can replace each parameter set above, the driver included.
  for (const auto& [k, v] : mssql_connection_overrides()) put(params, k, v);
  return params;
}

// Expects canonical keys, as parse_mssql_connection_overrides returns them. The result stays
// between 1 second and one day: "0" gives 1, "100000" gives 86400, and a missing or non-numeric
// value gives 15.
int login_timeout_from_overrides(const OdbcParams& overrides) {
  for (const auto& [k, v] : overrides)
    if (k == "Connection Timeout") {
      auto n = text::parse_int(v);
      if (!n) return 15;
      return *n < 1 ? 1 : static_cast<int>(std::min<long long>(*n, 3600 * 24));
    }
  return 15;
}

int mssql_login_timeout_seconds() { return login_timeout_from_overrides(mssql_connection_overrides()); }

}  // namespace zorovuder::services::db_service
