// The process-wide handle, table creation and the first-run / upgrade steps.
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/random.hpp"
#include "zorovuder/core/utils/runtime_paths.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/core/utils/time_format.hpp"
#include "zorovuder/services/internal_db/engine.hpp"
#include "zorovuder/services/internal_db/initial_admin.hpp"
#include "zorovuder/services/internal_db/repo.hpp"
#include "zorovuder/services/internal_db/security.hpp"
#include "zorovuder/services/internal_db/vault.hpp"

namespace fs = std::filesystem;
namespace utils = zorovuder::core::utils;

namespace zorovuder::services::internal_db {

namespace {

// Guards the pointer g_engine, not the work done through it; InternalDb has its own lock for its
// idle connections.
std::mutex g_engine_mutex;
std::unique_ptr<InternalDb> g_engine;

auto logger() { return utils::get_logger("zorovuder.services.internal_db.engine"); }

// Lab-connection settings written on every first run (whatever was there before).
const std::pair<const char*, const char*> kSafeDefaults[] = {
    {"external_db_type", "mysql"},
    {"external_db_host", ""},
    {"external_db_port", "3306"},
    {"external_db_name", ""},
    {"external_db_user", ""},
    {"external_db_auth_mode", "sql_password"},
    {"external_db_table_prefix", ""},
    {"external_db_sqlite_path", "./data/halvex.db"},
    {"external_db_url", ""},
    {"external_db_password_target", ""},
    {"external_db_allow_lan", "false"},
    {"external_db_bind_host", "127.0.0.1"},
    {"external_db_port_http", "8050"},
};

// Settings added on every start when they have no row.
const std::pair<const char*, const char*> kMissingDefaults[] = {
    {"external_db_allow_lan", "false"},
    {"external_db_bind_host", "127.0.0.1"},
    {"external_db_port_http", "8050"},
    {"external_db_auth_mode", "sql_password"},
    {"guest_access_enabled", "false"},
};

struct TableDdl {
    // The name is looked up in sqlite_master, so it must match the table the DDL creates. The DDL
    // may hold several statements, such as a table and its index, and so runs through
    // Session::exec.
    const char* name;
    const char* ddl;
};

const TableDdl kTables[] = {
    {"users",
     "CREATE TABLE users (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tusername VARCHAR(150) NOT NULL, \n"
     "\tpassword_hash VARCHAR(255) NOT NULL, \n"
     "\trole VARCHAR(50) NOT NULL DEFAULT 'user', \n"
     "\tis_active BOOLEAN DEFAULT 1, \n"
     "\tcreated_at DATETIME, \n"
     "\tPRIMARY KEY (id)\n"
     ");\n"
     "CREATE UNIQUE INDEX ix_users_username ON users (username);"},
    {"settings",
     "CREATE TABLE settings (\n"
     "\t\"key\" VARCHAR(150) NOT NULL, \n"
     "\tvalue TEXT, \n"
     "\tupdated_at DATETIME, \n"
     "\tPRIMARY KEY (\"key\")\n"
     ");"},
    {"user_storage",
     "CREATE TABLE user_storage (\n"
     "\tid INTEGER NOT NULL, \n"
     "\tusername VARCHAR(150) NOT NULL, \n"
     "\t\"key\" VARCHAR(150) NOT NULL, \n"
     "\tvalue TEXT, \n"
     "\tupdated_at DATETIME, \n"
     "\tPRIMARY KEY (id), \n"
     "\tCONSTRAINT uq_user_storage UNIQUE (username, \"key\")\n"
     ");\n"
     "CREATE INDEX ix_user_storage_username ON user_storage (username);"},
};

void create_missing_tables(InternalDb& db) {
    auto s = db.session();
    // The default kind is immediate, so the write lock is held from the check to the creation. Two
    // processes starting together cannot both find a table missing and both try to create it.
    Transaction tx(s);
    for (const auto& t : kTables) {
        auto st = s.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        st.bind(1, t.name);
        if (!st.step()) s.exec(t.ddl);  // an existing table is never altered
    }
    tx.commit();
}

// Tests for the row, not its value: a setting stored as NULL or "false" counts as present.
bool has_setting_row(Session& s, std::string_view key) {
    auto st = s.prepare("SELECT 1 FROM settings WHERE key = ?");
    st.bind(1, key);
    return st.step();
}

// Owner-only file, written through a temporary file and a rename.
void write_private_file(const fs::path& p, const std::string& text) {
    fs::path tmp = p;
    // The temporary file sits beside the target, so the rename stays within one file system and
    // replaces the old file in one step. The random part keeps two writers from choosing the same
    // name.
    tmp += ".tmp" + utils::random_hex(4);
#ifndef _WIN32
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("Could not create " + tmp.string());
    // A short write counts as a failure. fsync runs before the rename, so that after a crash the
    // final name does not point at data that never reached the disk.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        fs::remove(tmp);
        throw std::runtime_error("Could not write " + tmp.string());
    }
#else
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so the stream is tested only afterwards; an earlier test
        // could miss a write error.
        out.close();
        if (!out) throw std::runtime_error("Could not write " + tmp.string());
    }
#endif
    fs::rename(tmp, p);
}

std::optional<std::string> env_initial_password() {
    auto v = utils::get_env(std::string(INITIAL_ADMIN_PASSWORD_ENV).c_str());
    // A blank value counts as unset. Trimming serves only this test, and the password is returned
    // with its spaces as they were.
    if (!v || utils::trim(*v).empty()) return std::nullopt;
    return v;
}

// Sets up a database without users: lab settings, the 'admin' account and its initial password.
// The password is chosen and hashed before the transaction starts, so the write lock is not held
// meanwhile. The database changes share one transaction, so a failure before commit leaves no
// account and the next start tries again. Clearing the vault lies outside it and is not undone.
void first_run(InternalDb& db, std::string_view db_path) {
    // The vault is outside the database: clear it before taking the write lock.
    const int cleared = delete_all_external_db_passwords();
    if (cleared > 0) logger()->info("Removed {} saved lab-database password(s) from the {}", cleared,
                                    vault_display_name());

    const auto from_env = env_initial_password();
    const std::string password = from_env ? *from_env : utils::random_token(18);
    const std::string hash = hash_password(password);
    const fs::path file = initial_admin_password_file(db_path);

    auto s = db.session();
    Transaction tx(s);
    {
        auto st = s.prepare("SELECT COUNT(*) FROM users");
        st.step();
        // The caller counted the users without a lock, so the count is repeated under the write
        // lock. Returning here rolls back an empty transaction.
        if (st.column_int(0) > 0) return;  // another process or thread did the first run meanwhile
    }
    // These calls use s, the session that holds the write lock, so the settings are committed or
    // dropped together with the account.
    for (const auto& [k, v] : kSafeDefaults) set_setting(s, k, std::string(v));
    auto ins = s.prepare(
        "INSERT INTO users (username, password_hash, role, is_active, created_at) VALUES ('admin', ?, 'admin', 1, ?)");
    ins.bind(1, hash).bind(2, utils::utc_now_db_text());
    ins.exec();
    set_setting(s, "admin_password_changed", std::string("false"));
    // If the commit fails after this, the file holds a password that no account uses; the next
    // first run writes a new one over it.
    if (!from_env) write_private_file(file, password);  // before commit: no account with a lost password
    tx.commit();
    // Logged after the commit, so the account is reported only once it exists. The messages name
    // where the password is, not the password.
    if (from_env) {
        logger()->info("Created the administrator account 'admin' with the password from {}",
                       INITIAL_ADMIN_PASSWORD_ENV);
    } else {
        logger()->warn(
            "Created the administrator account 'admin'; its initial password is in {} (owner-only). "
            "Sign in with it and replace it.",
            file.string());
    }
}

// Handles a database that has users but no admin_password_changed row. The row it writes makes
// later starts return early, without checking the password again.
void upgrade_admin_flag(InternalDb& db, std::string_view db_path) {
    auto s = db.session();
    if (has_setting_row(s, "admin_password_changed")) return;
    const auto admin = get_user("admin", db_path);
    const auto initial = known_initial_admin_password(db_path);
    // "false" needs three things: an admin user, a known initial password and a hash that matches
    // it. If the password file is gone and the environment gives none, the flag becomes "true".
    const bool still_initial = admin && initial && verify_password(*initial, admin->password_hash);
    set_setting(s, "admin_password_changed", std::string(still_initial ? "false" : "true"));
}

void add_missing_defaults(InternalDb& db) {
    auto s = db.session();
    // An existing row wins, whatever its value. Right after a first run four of the five keys are
    // already there, so only guest_access_enabled is added.
    auto st = s.prepare(
        "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) ON CONFLICT (key) DO NOTHING");
    for (const auto& [k, v] : kMissingDefaults) {
        // SQLite refuses new bindings on a statement that has been stepped, so each round resets
        // it first; on the fresh statement this does nothing.
        st.reset();
        st.bind(1, k).bind(2, v).bind(3, utils::utc_now_db_text());
        st.exec();
    }
}

}  // namespace

std::string resolve_internal_db_file(std::string_view db_path) {
    if (db_path.empty()) return utils::get_internal_db_path().string();
    if (db_path.starts_with("sqlite:")) {
        std::string rest(db_path.substr(7));
        if (rest.starts_with("//")) rest = rest.substr(2);
        if (const auto q = rest.find('?'); q != std::string::npos) rest = rest.substr(0, q);
        if (rest.empty() || rest == "/") return "";
        if (rest.starts_with("/")) rest = rest.substr(1);  // sqlite:///rel.db, sqlite:////abs.db
        if (rest == ":memory:") return "";
        // An absolute path keeps naming the same file if the process later changes its working
        // directory.
        return fs::absolute(fs::path(rest)).lexically_normal().string();
    }
    if (db_path == ":memory:") return "";
    return fs::absolute(fs::path(db_path)).lexically_normal().string();
}

InternalDb& get_internal_engine(std::string_view db_path) {
    utils::ensure_runtime_dirs();
    // Held while the database is opened, so threads that arrive together get one handle. If
    // opening throws, g_engine stays empty and the next call tries again.
    std::lock_guard lk(g_engine_mutex);
    if (!g_engine) {
        const std::string file = resolve_internal_db_file(db_path);
        if (!file.empty()) {
            const fs::path parent = fs::path(file).parent_path();
            // SQLite creates a missing file but not missing folders.
            if (!parent.empty()) fs::create_directories(parent);
        }
        g_engine = std::make_unique<InternalDb>(file);
    }
    return *g_engine;
}

// References returned earlier by get_internal_engine dangle after this, and sessions must have
// ended before it.
void reset_internal_engine() {
    std::lock_guard lk(g_engine_mutex);
    g_engine.reset();
}

// A failure to open the database or create its tables reaches the caller; later failures are only
// logged, and the handle is returned all the same.
InternalDb& init_internal_db(std::string_view db_path) {
    InternalDb& db = get_internal_engine(db_path);
    create_missing_tables(db);
    try {
        bool empty;
        {
            // The inner scope gives the connection back before the next steps, so they can borrow
            // it instead of opening another.
            auto s = db.session();
            auto st = s.prepare("SELECT COUNT(*) FROM users");
            st.step();
            empty = st.column_int(0) == 0;
        }
        if (empty) {
            // Caught separately so that the missing defaults are still added after a failed first
            // run.
            try {
                first_run(db, db_path);
            } catch (...) {
                utils::log_exception(logger(), "First-run set-up of the internal database failed");
            }
        } else {
            upgrade_admin_flag(db, db_path);
        }
        add_missing_defaults(db);
    } catch (...) {
        utils::log_exception(logger(), "Initialisation of the internal database stopped early");
    }
    return db;
}

// ---- initial administrator password -------------------------------------------------------------------

fs::path initial_admin_password_file(std::string_view db_path) {
    // Beside the database file, which is the runtime folder unless a test or caller names another file.
    std::string file;
    // Tells "no handle yet" from "handle on an in-memory database", as file is empty in both
    // cases. An open handle decides the folder even when db_path names another file.
    bool known = false;
    {
        // The mutex is not recursive, so this must not be called by code that already holds it.
        std::lock_guard lk(g_engine_mutex);
        if (g_engine) {
            file = g_engine->file();
            known = true;
        }
    }
    if (!known) file = resolve_internal_db_file(db_path);
    if (file.empty()) return utils::ensure_runtime_dirs() / std::string(INITIAL_ADMIN_PASSWORD_FILENAME);
    return fs::path(file).parent_path() / std::string(INITIAL_ADMIN_PASSWORD_FILENAME);
}

std::optional<std::string> known_initial_admin_password(std::string_view db_path) {
    // The environment comes before the file, the same order in which first_run picks the password.
    if (auto env = env_initial_password()) return env;
    std::ifstream in(initial_admin_password_file(db_path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // Trimming drops a line end that an editor may have added, which would otherwise make the
    // password check fail.
    std::string t = utils::trim(ss.str());
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<fs::path> pending_initial_admin_password_file(std::string_view db_path) {
    const fs::path file = initial_admin_password_file(db_path);
    std::error_code ec;
    // With an error code exists does not throw, and a file that cannot be examined counts as
    // absent.
    if (!fs::exists(file, ec)) return std::nullopt;
    // Once the password has been changed, a leftover file is no longer reported as pending.
    if (get_setting_bool("admin_password_changed", false, db_path)) return std::nullopt;
    return file;
}

bool discard_initial_admin_password_file(std::string_view db_path) {
    std::error_code ec;
    // True only when a file was really removed; a missing file and a failed removal both give
    // false, without an exception.
    return fs::remove(initial_admin_password_file(db_path), ec);
}

}  // namespace zorovuder::services::internal_db
