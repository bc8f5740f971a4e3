/*
 * Names the setting keys and declares the struct that carries the lab-database connection and the
 * HTTP binding. Callers load the struct with get_external_db_settings and pass it to
 * build_external_db_url, which looks up the password at that moment, so the struct itself holds no
 * secret.
 */
#pragma once
// The lab-database connection and server binding, read from the internal store's settings.
#include <optional>
#include <string>
#include <string_view>

namespace zorovuder::services::db_service {

inline constexpr const char* DB_TYPE_KEY = "external_db_type";
inline constexpr const char* DB_HOST_KEY = "external_db_host";
inline constexpr const char* DB_PORT_KEY = "external_db_port";
inline constexpr const char* DB_NAME_KEY = "external_db_name";
inline constexpr const char* DB_USER_KEY = "external_db_user";
inline constexpr const char* AUTH_MODE_KEY = "external_db_auth_mode";
inline constexpr const char* TABLE_PREFIX_KEY = "external_db_table_prefix";
inline constexpr const char* DB_SQLITE_PATH_KEY = "external_db_sqlite_path";
// When this setting is not blank, it replaces the target name derived from the connection fields.
inline constexpr const char* PASSWORD_TARGET_KEY = "external_db_password_target";
// Stored as text: "1", "on", "yes" and "true" in any case mean true, anything else false.
inline constexpr const char* ALLOW_LAN_KEY = "external_db_allow_lan";
inline constexpr const char* BIND_HOST_KEY = "external_db_bind_host";
inline constexpr const char* HTTP_PORT_KEY = "external_db_port_http";
inline constexpr const char* LEGACY_DB_URL_KEY = "external_db_url";

inline constexpr const char* TABLE_PREFIX_ERROR =
    "Table prefix must start with a letter/underscore and contain only letters, numbers, underscore.";

struct ExternalDbSettings {
  std::string db_type = "mysql";
  std::string host = "localhost";
  // Fits the default kind, MySQL; loading the settings replaces it with the chosen kind's default
  // if no usable port is stored.
  int port = 3306;
  std::string db_name;
  std::string user;
  // This text and the path below repeat constants from adapters.hpp, which is not included here,
  // so change both places together.
  std::string auth_mode = "sql_password";
  std::string table_prefix;
  std::string sqlite_path = "./data/halvex.db";
  bool allow_lan = false;
  std::string bind_host = "127.0.0.1";
  int http_port = 8050;
};

// Never fails: unreadable, missing or unparsable settings take the defaults.
ExternalDbSettings get_external_db_settings();

// Trimmed prefix ("" for empty); throws std::invalid_argument(TABLE_PREFIX_ERROR) when invalid.
std::string normalize_table_prefix(std::optional<std::string_view> value);

std::string get_password_target(const ExternalDbSettings& settings);
// Pass false for include_password to get a URL without the password, for example for display; the
// vault is then not consulted.
std::string build_external_db_url(const ExternalDbSettings& settings, bool include_password = true);

// "ZorovuDer:ExternalDB:" + kind:host:database:user, each part encoded (the vault's target names).
std::string external_db_target(std::string_view db_type, std::string_view host, std::string_view db_name,
                               std::string_view user);

}  // namespace zorovuder::services::db_service
