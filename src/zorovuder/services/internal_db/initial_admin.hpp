#pragma once
// The initial administrator password: HALVEX_INITIAL_ADMIN_PASSWORD when set (not empty); otherwise a
// random password generated at the first run and written to an owner-only file beside internal.db
// (initial_admin_password.txt in the runtime folder). The password itself is never logged.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorovuder::services::internal_db {

inline constexpr std::string_view INITIAL_ADMIN_PASSWORD_ENV = "HALVEX_INITIAL_ADMIN_PASSWORD";
inline constexpr std::string_view INITIAL_ADMIN_PASSWORD_FILENAME = "initial_admin_password.txt";

// Where the generated password is kept for the database `db_path` names.
std::filesystem::path initial_admin_password_file(std::string_view db_path = {});

// The initial password as known now: the environment variable, else the file's content; nullopt when
// neither exists.
std::optional<std::string> known_initial_admin_password(std::string_view db_path = {});

// The file, when it exists and the administrator has not yet replaced the initial password
// (admin_password_changed is not on): for the launcher's start message.
std::optional<std::filesystem::path> pending_initial_admin_password_file(std::string_view db_path = {});

// Removes the file once the initial password has been replaced (call after a successful change of
// the admin password). Returns true when a file was removed.
bool discard_initial_admin_password_file(std::string_view db_path = {});

}  // namespace zorovuder::services::internal_db
