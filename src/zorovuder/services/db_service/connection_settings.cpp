/*
 * Reads the lab-database settings from the internal store into one struct and turns that struct
 * into a connection URL. Each value is read on its own, so a bad one falls back to its default
 * without affecting the others. The password is not part of the struct: build_external_db_url
 * fetches it under a target name, either stored explicitly or derived from kind, host, database
 * and user. The URL's form is left to the adapter for the kind.
 */
#include "zorovuder/services/db_service/connection_settings.hpp"

#include <stdexcept>

#include "zorovuder/services/db_service/adapters.hpp"
#include "zorovuder/services/db_service/runtime_link.hpp"
#include "zorovuder/services/db_service/text_util.hpp"
#ifdef ZV_DB_HAVE_INTERNAL_DB
#include "zorovuder/services/internal_db/vault.hpp"
#endif

namespace zorovuder::services::db_service {

namespace {
std::optional<std::string> read(ExternalDbStore& store, const char* key) {
  try {
    return store.get_setting(key);
  } catch (...) {
    return std::nullopt;  // an unreadable setting counts as missing
  }
}
// A value of blanks only counts as missing, so it cannot replace a default.
std::string trimmed_or(const std::optional<std::string>& v, const std::string& fallback) {
  std::string t = v ? text::trim(*v) : "";
  return t.empty() ? fallback : t;
}
}  // namespace

// Blank text means no prefix and is valid; other text must be an identifier, since a prefix
// becomes part of table names.
std::string normalize_table_prefix(std::optional<std::string_view> value) {
  std::string t = value ? text::trim(*value) : "";
  if (t.empty()) return "";
  if (!text::is_identifier(t)) throw std::invalid_argument(TABLE_PREFIX_ERROR);
  return t;
}

ExternalDbSettings get_external_db_settings() {
  ExternalDbSettings s;
  auto store = external_db_store();
  // The kind is read first because the default port and the login mode below depend on it.
  s.db_type = text::lower(trimmed_or(read(*store, DB_TYPE_KEY), "mysql"));
  s.host = trimmed_or(read(*store, DB_HOST_KEY), "localhost");
  auto port = read(*store, DB_PORT_KEY);
  auto port_n = port ? text::parse_int(*port) : std::nullopt;
  // The range test comes before the narrowing cast, so 99999999999 is not cut to a different
  // number. With kind "postgres" that value, like "abc", gives 5432.
  s.port = port_n && *port_n >= INT32_MIN && *port_n <= INT32_MAX ? static_cast<int>(*port_n)
                                                                  : default_port_for_db_type(s.db_type);
  s.db_name = trimmed_or(read(*store, DB_NAME_KEY), "");
  s.user = trimmed_or(read(*store, DB_USER_KEY), "");
  s.auth_mode = is_mssql_type(s.db_type) ? normalize_db_auth_mode(read(*store, AUTH_MODE_KEY)) : DB_AUTH_SQL_PASSWORD;
  try {
    s.table_prefix = normalize_table_prefix(read(*store, TABLE_PREFIX_KEY));
  } catch (const std::invalid_argument&) {
    // An invalid stored prefix is dropped here, while a direct caller of normalize_table_prefix
    // gets the exception.
    s.table_prefix.clear();
  }
  s.sqlite_path = trimmed_or(read(*store, DB_SQLITE_PATH_KEY), DEFAULT_SQLITE_PATH);
  auto lan = read(*store, ALLOW_LAN_KEY);
  std::string l = lan ? text::trim_lower(*lan) : "";
  s.allow_lan = l == "1" || l == "on" || l == "yes" || l == "true";
  s.bind_host = trimmed_or(read(*store, BIND_HOST_KEY), "127.0.0.1");
  auto hp = read(*store, HTTP_PORT_KEY);
  auto hp_n = hp ? text::parse_int(*hp) : std::nullopt;
  s.http_port = hp_n && *hp_n >= INT32_MIN && *hp_n <= INT32_MAX ? static_cast<int>(*hp_n) : 8050;
  return s;
}

std::string external_db_target(std::string_view db_type, std::string_view host, std::string_view db_name,
                               std::string_view user) {
#ifdef ZV_DB_HAVE_INTERNAL_DB
  return internal_db::build_external_db_target(db_type, host, db_name, user);
#else
  // Kind and host are lower-cased but database and user keep their case: "MySQL", "LabSrv",
  // "Runs", "reader" give ZorovuDer:ExternalDB:mysql:labsrv:Runs:reader.
  return "ZorovuDer:ExternalDB:" + text::percent_encode(text::trim_lower(db_type)) + ":" +
         text::percent_encode(text::trim_lower(host)) + ":" + text::percent_encode(text::trim(db_name)) + ":" +
         text::percent_encode(text::trim(user));
#endif
}

std::string get_password_target(const ExternalDbSettings& settings) {
  auto store = external_db_store();
  auto explicit_target = read(*store, PASSWORD_TARGET_KEY);
  std::string t = explicit_target ? text::trim(*explicit_target) : "";
  if (!t.empty()) return t;
  // The same defaults for kind and host as elsewhere apply, so an empty field and its default lead
  // to one target. Changing any of the four parts leads to another target.
  return external_db_target(settings.db_type.empty() ? "mysql" : settings.db_type,
                            settings.host.empty() ? "localhost" : settings.host, settings.db_name, settings.user);
}

std::string build_external_db_url(const ExternalDbSettings& settings, bool include_password) {
  const DatabaseAdapter& adapter = adapter_for_db_type(settings.db_type.empty() ? "mysql" : settings.db_type);
  bool mssql = &adapter == &SQLSERVER_ADAPTER;
  std::string auth = mssql ? normalize_db_auth_mode(settings.auth_mode) : DB_AUTH_SQL_PASSWORD;
  std::string password;
  // The store is asked for a password only when the login uses one; SQLite and Windows
  // authentication skip it.
  if (include_password && &adapter != &SQLITE_ADAPTER && auth != DB_AUTH_WINDOWS) {
    try {
      password = external_db_store()->load_password(get_password_target(settings)).value_or("");
    } catch (...) {
      password.clear();  // an unavailable vault means no password; the server then refuses the login
    }
  }
  UrlParts parts;
  parts.host = settings.host.empty() ? "localhost" : settings.host;
  if (settings.port != 0) parts.port = settings.port;
  // For a host such as SRV\LAB with port 0 the port stays unset, as the instance name identifies
  // the server.
  if (!parts.port && settings.host.find('\\') == std::string::npos) parts.port = adapter.default_port;
  parts.database = settings.db_name;
  parts.user = settings.user;
  parts.password = password;
  parts.sqlite_path = settings.sqlite_path.empty() ? DEFAULT_SQLITE_PATH : settings.sqlite_path;
  parts.auth_mode = auth;
  return adapter.build_url(parts);
}

}  // namespace zorovuder::services::db_service
