#pragma once
// SQL Server connection options: ODBC driver choice, encryption defaults and the overrides file.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorovuder::services::db_service {

inline constexpr const char* MSSQL_ODBC_DRIVER_ENV = "HALVEX_MSSQL_ODBC_DRIVER";
inline constexpr const char* MSSQL_ENCRYPT_ENV = "HALVEX_MSSQL_ENCRYPT";
inline constexpr const char* MSSQL_TRUST_SERVER_CERTIFICATE_ENV = "HALVEX_MSSQL_TRUST_SERVER_CERTIFICATE";
extern const std::vector<std::string> PREFERRED_MSSQL_ODBC_DRIVERS;

using OdbcParams = std::vector<std::pair<std::string, std::string>>;  // ordered key → value

std::vector<std::string> available_mssql_odbc_drivers();
std::string resolve_mssql_odbc_driver();
// Same rule with the installed list given (tests, and callers that already listed the drivers).
std::string resolve_mssql_odbc_driver(const std::vector<std::string>& installed);

std::filesystem::path db_connection_overrides_path();
// Where the overrides file lives; by default the runtime folder's db_connection_overrides.json.
void set_db_connection_overrides_path_provider(std::function<std::filesystem::path()> provider);

OdbcParams mssql_connection_overrides();
OdbcParams parse_mssql_connection_overrides(std::string_view file_text, const std::string& path_for_messages);
OdbcParams mssql_url_query_params(std::string_view auth_mode = "sql_password");
// Login time-out in seconds: the override "Connection Timeout" (at least 1), else 15.
int mssql_login_timeout_seconds();
int login_timeout_from_overrides(const OdbcParams& overrides);

std::string strip_json_comments(std::string_view text);
// Canonical ODBC keyword for an override key (unknown keys stay as written, trimmed).
std::string canonical_odbc_key(std::string_view key);
bool is_odbc_credential_key(std::string_view key);

}  // namespace zorovuder::services::db_service
