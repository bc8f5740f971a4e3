#pragma once
// The per-machine runtime folder and the fixed files in it. Nothing here caches: the root is resolved
// again on every call (HALVEX_APPDATA_DIR, else PROGRAMDATA\Halvex Lab on Windows, else
// ~/.local/share/zorovuder).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorovuder::core::utils {

inline constexpr std::string_view APP_DIR_NAME = "Halvex Lab";
inline constexpr std::string_view DB_CONNECTION_OVERRIDES_FILENAME = "db_connection_overrides.json";
inline constexpr std::string_view INTERNAL_DB_FILENAME = "internal.db";
inline constexpr std::string_view SECRET_KEY_FILENAME = "secret_key.txt";
inline constexpr std::string_view LOGS_DIR_NAME = "logs";
inline constexpr std::string_view LOG_FILENAME = "zorovuder.log";
inline constexpr std::string_view LAUNCHER_LOG_FILENAME = "zorovuder_launcher.log";
extern const std::string_view DB_CONNECTION_OVERRIDES_TEMPLATE;

// Runtime root; creates nothing.
std::filesystem::path get_runtime_root();

// Creates the root (owner-only when new), logs, uploads and exports, then the overrides template.
// Throws std::filesystem::filesystem_error when the folders cannot be created.
std::filesystem::path ensure_runtime_dirs();

// Writes DB_CONNECTION_OVERRIDES_TEMPLATE when the file does not exist (an existing file is never
// touched); write failures are ignored. Returns the file's path.
std::filesystem::path ensure_db_connection_overrides_template(
    const std::optional<std::filesystem::path>& root = std::nullopt);

// root / file; each calls ensure_runtime_dirs() first.
std::filesystem::path get_db_connection_overrides_path();
std::filesystem::path get_internal_db_path();
std::filesystem::path get_secret_key_path();
std::filesystem::path get_log_file_path();

// The Windows default root as text: PROGRAMDATA (C:\ProgramData when unset or empty) + "\Halvex Lab".
std::string windows_default_runtime_root(const std::optional<std::string>& programdata);

// User's home folder ($HOME, else the password database).
std::filesystem::path home_dir();
// The operating system's temporary folder.
std::filesystem::path temp_dir();

}  // namespace zorovuder::core::utils
