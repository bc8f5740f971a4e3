#pragma once
// Repository of the internal database: users, settings and per-user storage. Every operation is its own
// short unit of work on a connection of the process-wide handle; nothing is cached. `db_path` is passed
// on to get_internal_engine. Database failures throw InternalDbError.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zorovuder/services/internal_db/engine.hpp"

namespace zorovuder::services::internal_db {

// A detached copy of one row of `users`.
struct User {
    std::int64_t id = 0;
    std::string username;
    std::string password_hash;
    std::string role;  // "admin" or "user"
    bool is_active = true;
    std::string created_at;  // UTC "YYYY-MM-DD HH:MM:SS.ffffff"
};

// create_user on a taken name; what() is "User already exists".
class UserExistsError : public std::runtime_error {
public:
    UserExistsError() : std::runtime_error("User already exists") {}
};

std::optional<User> get_user(std::string_view username, std::string_view db_path = {});
// All accounts by username in byte order ("Admin" before "admin").
std::vector<User> list_users(std::string_view db_path = {});
User create_user(std::string_view username, std::string_view password, std::string_view role = "user",
                 std::string_view db_path = {});
bool update_user_password(std::string_view username, std::string_view new_password, std::string_view db_path = {});
bool delete_user(std::string_view username, std::string_view db_path = {});

// nullopt when there is no row or the value is NULL.
std::optional<std::string> get_setting(std::string_view key, std::string_view db_path = {});
// Single-statement upsert; refreshes updated_at. nullopt stores NULL.
void set_setting(std::string_view key, const std::optional<std::string>& value, std::string_view db_path = {});
// Boolean settings: stored "true"/"false", read as on for "1", "on", "yes", "true" (trimmed, any case).
bool get_setting_bool(std::string_view key, bool default_value = false, std::string_view db_path = {});
void set_setting_bool(std::string_view key, bool value, std::string_view db_path = {});

std::optional<std::string> get_user_storage(std::string_view username, std::string_view key,
                                            std::string_view db_path = {});
void set_user_storage(std::string_view username, std::string_view key, const std::optional<std::string>& value,
                      std::string_view db_path = {});
bool delete_user_storage(std::string_view username, std::string_view key, std::string_view db_path = {});
// Keys of one user that start with `prefix`, ascending.
std::vector<std::string> list_user_storage_keys(std::string_view username, std::string_view prefix = {},
                                                std::string_view db_path = {});

// The same storage operations inside a caller's unit of work (for read-modify-write under a
// Transaction of kind immediate).
std::optional<std::string> get_user_storage(Session& s, std::string_view username, std::string_view key);
void set_user_storage(Session& s, std::string_view username, std::string_view key,
                      const std::optional<std::string>& value);
bool delete_user_storage(Session& s, std::string_view username, std::string_view key);
std::optional<std::string> get_setting(Session& s, std::string_view key);
void set_setting(Session& s, std::string_view key, const std::optional<std::string>& value);

}  // namespace zorovuder::services::internal_db
