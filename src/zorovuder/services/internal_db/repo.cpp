/*
 * Runs the SQL for accounts, settings and per-user key/value storage. Functions that take a
 * database path open a session from the engine and run their statements on it; the overloads that
 * take a session run on the caller's, so several of them can share one transaction, and the path
 * forms of the setting and storage functions are thin wrappers around those. Rows of the users
 * table pass through one column list and one reader, which must stay in step.
 */
#include "zorovuder/services/internal_db/repo.hpp"

#include <sqlite3.h>

#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/core/utils/time_format.hpp"
#include "zorovuder/services/internal_db/security.hpp"

namespace utils = zorovuder::core::utils;

namespace zorovuder::services::internal_db {

namespace {

// The order is a contract with read_user, which fetches by position: password_hash is column 2,
// is_active column 4. Adding or moving a column here means renumbering there.
constexpr const char* kUserColumns = "id, username, password_hash, role, is_active, created_at";

// The flag is read as text, so that a stored integer and a stored word both work: 0 arrives as "0"
// and gives false, while anything other than "0" or "1" is left to is_truthy.
bool read_bool(const Statement& st, int col) {
    if (st.is_null(col)) return true;  // the column's default
    const std::string t = st.column_text(col);
    if (t == "0" || t == "1") return t == "1";
    return utils::is_truthy(t);
}

// Expects a statement that has just stepped onto a row and that selected kUserColumns. The strings
// are copied into the User, so it outlives the statement and the session.
User read_user(const Statement& st) {
    User u;
    u.id = st.column_int(0);
    u.username = st.column_text(1);
    u.password_hash = st.column_text(2);
    u.role = st.column_text(3);
    u.is_active = read_bool(st, 4);
    u.created_at = st.column_text(5);
    return u;
}

// Works on the caller's session, which lets create_user check for the name and later read the new
// row back with the same query.
std::optional<User> find_user(Session& s, std::string_view username) {
    auto st = s.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE username = ?");
    st.bind(1, username);
    if (!st.step()) return std::nullopt;
    return read_user(st);
}

}  // namespace

std::optional<User> get_user(std::string_view username, std::string_view db_path) {
    auto s = get_internal_engine(db_path).session();
    return find_user(s, username);
}

std::vector<User> list_users(std::string_view db_path) {
    auto s = get_internal_engine(db_path).session();
    auto st = s.prepare(std::string("SELECT ") + kUserColumns + " FROM users ORDER BY username ASC");
    std::vector<User> out;
    while (st.step()) out.push_back(read_user(st));
    return out;
}

// Checks for the name, hashes, then inserts. The first check merely spares the cost of a hash when
// the name is already taken; it reserves nothing, so the insert can still meet a duplicate and
// reports it with the same UserExistsError. The role is stored as given, and the account starts
// active through the literal 1 in the statement.
User create_user(std::string_view username, std::string_view password, std::string_view role,
                 std::string_view db_path) {
    auto& db = get_internal_engine(db_path);
    {
        // This session lives in its own block so that it is gone before the hashing starts; a
        // second one is opened for the insert.
        auto s = db.session();
        if (find_user(s, username)) throw UserExistsError();
    }
    // Hashing takes a while: do it outside any transaction.
    const std::string hash = hash_password(password);
    auto s = db.session();
    auto st = s.prepare(
        "INSERT INTO users (username, password_hash, role, is_active, created_at) VALUES (?, ?, ?, 1, ?)");
    st.bind(1, username).bind(2, hash).bind(3, role).bind(4, utils::utc_now_db_text());
    try {
        st.exec();
    } catch (const InternalDbError& e) {
        // Another caller claimed the name in between; the unique index decides.
        if (e.code() == SQLITE_CONSTRAINT_UNIQUE || e.code() == SQLITE_CONSTRAINT_PRIMARYKEY)
            throw UserExistsError();
        // Any other failure, a locked database for instance, keeps its own code and message
        // instead of being taken for a duplicate name.
        throw;
    }
    // Reading the row back supplies the id the database assigned, which the insert itself does not
    // hand over.
    auto u = find_user(s, username);
    if (!u) throw InternalDbError("The new user could not be read back");
    return *u;
}

// An unknown name returns false before any hashing. If the account is deleted between the check
// and the update, the update matches no row and the result is false as well.
bool update_user_password(std::string_view username, std::string_view new_password, std::string_view db_path) {
    auto& db = get_internal_engine(db_path);
    {
        auto s = db.session();
        if (!find_user(s, username)) return false;
    }
    const std::string hash = hash_password(new_password);
    auto s = db.session();
    auto st = s.prepare("UPDATE users SET password_hash = ? WHERE username = ?");
    st.bind(1, hash).bind(2, username);
    return st.exec() > 0;
}

// Deleting a name that does not exist is no error: no row changes and the result is false.
bool delete_user(std::string_view username, std::string_view db_path) {
    auto s = get_internal_engine(db_path).session();
    auto st = s.prepare("DELETE FROM users WHERE username = ?");
    st.bind(1, username);
    return st.exec() > 0;
}

// A missing row and a row holding NULL both come back as nullopt, so callers cannot tell them
// apart.
std::optional<std::string> get_setting(Session& s, std::string_view key) {
    auto st = s.prepare("SELECT value FROM settings WHERE key = ?");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return st.column_opt_text(0);
}

void set_setting(Session& s, std::string_view key, const std::optional<std::string>& value) {
    // One statement: two threads writing the same new key cannot both insert.
    auto st = s.prepare(
        "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
    // An absent value is bound as NULL: the row stays with a fresh updated_at, but get_setting
    // then answers as if the key were not there.
    st.bind(1, key).bind(2, value).bind(3, utils::utc_now_db_text());
    st.exec();
}

std::optional<std::string> get_setting(std::string_view key, std::string_view db_path) {
    auto s = get_internal_engine(db_path).session();
    return get_setting(s, key);
}

void set_setting(std::string_view key, const std::optional<std::string>& value, std::string_view db_path) {
    auto s = get_internal_engine(db_path).session();
    set_setting(s, key, value);
}

// A missing or NULL setting reaches setting_bool as nullopt, together with the default to use.
bool get_setting_bool(std::string_view key, bool default_value, std::string_view db_path) {
    return utils::setting_bool(get_setting(key, db_path), default_value);
}

void set_setting_bool(std::string_view key, bool value, std::string_view db_path) {
    set_setting(key, utils::bool_text(value), db_path);
}

std::optional<std::string> get_user_storage(Session& s, std::string_view username, std::string_view key) {
    auto st = s.prepare("SELECT value FROM user_storage WHERE username = ? AND key = ?");
    st.bind(1, username).bind(2, key);
    if (!st.step()) return std::nullopt;
    return st.column_opt_text(0);
}

// The conflict target is the pair of username and key, so the same key under two users is two
// rows. SQLite accepts this clause only with a unique index or primary key on exactly that pair.
void set_user_storage(Session& s, std::string_view username, std::string_view key,
                      const std::optional<std::string>& value) {
    auto st = s.prepare(
        "INSERT INTO user_storage (username, key, value, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (username, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
    st.bind(1, username).bind(2, key).bind(3, value).bind(4, utils::utc_now_db_text());
    st.exec();
}

bool delete_user_storage(Session& s, std::string_view username, std::string_view key) {
    auto st = s.prepare("DELETE FROM user_storage WHERE username = ? AND key = ?");
    st.bind(1, username).bind(2, key);
    return st.exec() > 0;
}

// This form and the two below open a session per call, so a get followed by a set is not atomic.
// Use the session overloads inside one transaction for that.
std::optional<std::string> get_user_storage(std::string_view username, std::string_view key,
                                            std::string_view db_path) {
    auto s = get_internal_engine(db_path).session();
    return get_user_storage(s, username, key);
}

void set_user_storage(std::string_view username, std::string_view key, const std::optional<std::string>& value,
                      std::string_view db_path) {
    auto s = get_internal_engine(db_path).session();
    set_user_storage(s, username, key, value);
}

bool delete_user_storage(std::string_view username, std::string_view key, std::string_view db_path) {
    auto s = get_internal_engine(db_path).session();
    return delete_user_storage(s, username, key);
}

std::vector<std::string> list_user_storage_keys(std::string_view username, std::string_view prefix,
                                                std::string_view db_path) {
    auto s = get_internal_engine(db_path).session();
    // Filtered here rather than with LIKE: keys may contain "%" and "_".
    auto st = s.prepare("SELECT key FROM user_storage WHERE username = ? ORDER BY key ASC");
    st.bind(1, username);
    std::vector<std::string> out;
    while (st.step()) {
        std::string k = st.column_text(0);
        // An empty prefix matches all keys. The comparison is by bytes and case-sensitive, and the
        // ascending order of the query is kept.
        if (k.starts_with(prefix)) out.push_back(std::move(k));
    }
    return out;
}

}  // namespace zorovuder::services::internal_db
