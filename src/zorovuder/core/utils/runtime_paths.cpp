/*
 * Works out where the application keeps its data, environment variables first and fixed fallbacks
 * after, and creates the folders there. The path getters at the end run the whole chain: resolve
 * the root, create it privately, add the subfolders, write the template if absent, then append a
 * file name. They therefore touch the disk and can throw, and a changed environment variable moves
 * their next result.
 */
#include "zorovuder/core/utils/runtime_paths.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "zorovuder/core/utils/text.hpp"

namespace fs = std::filesystem;

namespace zorovuder::core::utils {

// Without its comments this text is {"mssql": {"extra": {}}}, so an untouched file overrides
// nothing. The TPL delimiter lets the raw string hold quotes and parentheses unescaped.
const std::string_view DB_CONNECTION_OVERRIDES_TEMPLATE = R"TPL({
  // Halvex Lab advanced database connection overrides.
  //
  // This file is optional and is intended for customer IT.
  // Halvex Lab accepts these JSONC-style comments in this file.
  //
  // Do not put passwords or user credentials here.
  // Ignored keys include: PWD, password, UID, user, user id, username.
  //
  // Normal UI fields still control host, instance, port, database, username,
  // password storage, and Windows Authentication. This file only overrides
  // advanced ODBC/SQL Server connection parameters.

  "mssql": {
    // All keys below are examples. Uncomment only the lines you need.

    // Driver selection. Use the exact installed ODBC driver name.
    // "driver": "ODBC Driver 18 for SQL Server",
    // "driver": "ODBC Driver 17 for SQL Server",

    // Encryption defaults in Halvex Lab:
    // "Encrypt": "yes",
    // "TrustServerCertificate": "no",

    // Production with a certificate trusted by Windows Certificate Store:
    // "Encrypt": "yes",
    // "TrustServerCertificate": "no",

    // Local lab SQL Server with a self-signed certificate:
    // "Encrypt": "yes",
    // "TrustServerCertificate": "yes",

    // Login/connect timeout in seconds.
    // "Connection Timeout": 30,

    // Multiple Active Result Sets. Enable only if your SQL Server setup needs it.
    // "MARS_Connection": "yes",

    // Extra ODBC parameters for customer IT.
    // These are merged into the generated connection string.
    "extra": {
      // Read-only routing / availability group example:
      // "ApplicationIntent": "ReadOnly",
      // "MultiSubnetFailover": "yes",

      // Azure / managed SQL examples. Use only when your environment requires it.
      // "Authentication": "ActiveDirectoryIntegrated",
      // "HostNameInCertificate": "*.database.windows.net",
    }
  }
}
)TPL";

namespace {

std::FILE* open_file(const fs::path& p, const char* mode) {
#ifdef _WIN32
    // Windows paths are wide, so the mode must be wide too; copying it char by char is enough
    // because mode strings are ASCII.
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(p.c_str(), wmode.c_str());
#else
    return std::fopen(p.c_str(), mode);
#endif
}

fs::path expand_user(const std::string& s) {
    if (s == "~") return home_dir();
    // Dropping both leading characters matters: joining a path that starts with a slash would
    // discard the home folder. "~/data" becomes home/data, while "~name/data" is not expanded and
    // stays as written.
    if (s.size() >= 2 && s[0] == '~' && (s[1] == '/' || s[1] == '\\')) return home_dir() / s.substr(2);
    return fs::path(s);
}

// The root holds password hashes, reports and logs: a new root is made private to its owner.
void create_private_dir(const fs::path& root) {
    // An existing root keeps the permissions it has; only a root created below gets the private
    // ones.
    if (fs::is_directory(root)) return;
    // Stops at the parent, which gets default permissions. The root itself must come from the
    // platform call below, so that it is private from the moment it exists.
    if (root.has_parent_path()) fs::create_directories(root.parent_path());
#ifdef _WIN32
    // Full control for the creating user (owner rights), SYSTEM and Administrators; nothing inherited
    // from ProgramData, whose default lets every local user read.
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // P blocks inherited entries; OICI passes these three on to files and folders created inside
    // later, so the subfolders need no descriptor of their own.
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                             SDDL_REVISION_1, &sd, nullptr)) {
        sa.lpSecurityDescriptor = sd;
    }
    const BOOL ok = CreateDirectoryW(root.c_str(), sd ? &sa : nullptr);
    // Read before LocalFree, which may overwrite the last error.
    const DWORD err = ok ? 0 : GetLastError();
    if (sd) LocalFree(sd);
    // Another process may have created the folder since the check at the top; that counts as
    // success.
    if (!ok && err != ERROR_ALREADY_EXISTS)
        throw fs::filesystem_error("Could not create the runtime folder", root,
                                   std::error_code(static_cast<int>(err), std::system_category()));
#else
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        throw fs::filesystem_error("Could not create the runtime folder", root,
                                   std::error_code(errno, std::generic_category()));
    // mkdir also reports EEXIST for a plain file of that name, so the type is checked again.
    if (!fs::is_directory(root))
        throw fs::filesystem_error("The runtime folder is not a folder", root,
                                   std::make_error_code(std::errc::not_a_directory));
#endif
}

}  // namespace

fs::path home_dir() {
#ifdef _WIN32
    // A blank USERPROFILE counts as unset. The next two variables are joined as text because each
    // holds only half of the path: "C:" and "\Users\x" give "C:\Users\x".
    if (auto v = get_env_trimmed("USERPROFILE")) return fs::path(*v);
    auto drive = get_env("HOMEDRIVE"), path = get_env("HOMEPATH");
    if (drive && path) return fs::path(*drive + *path);
    return fs::path("C:\\");
#else
    if (auto v = get_env("HOME"); v && !v->empty()) return fs::path(*v);
    // getpwuid returns a record that a later call may overwrite, so the folder is copied into a
    // path at once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
#endif
}

fs::path temp_dir() {
    std::error_code ec;
    // The error_code form reports a temporary folder setting that names no directory through ec
    // instead of throwing, and the fixed fallback is used.
    fs::path p = fs::temp_directory_path(ec);
    if (ec || p.empty()) {
#ifdef _WIN32
        return fs::path("C:\\Windows\\Temp");
#else
        return fs::path("/tmp");
#endif
    }
    return p;
}

std::string windows_default_runtime_root(const std::optional<std::string>& programdata) {
    std::string base = programdata && !programdata->empty() ? *programdata : std::string("C:\\ProgramData");
    // Adds a separator only when none is there: "D:\Data" gives "D:\Data\Halvex Lab" and
    // "D:/Data/" gives "D:/Data/Halvex Lab".
    if (!base.ends_with('\\') && !base.ends_with('/')) base += '\\';
    return base + std::string(APP_DIR_NAME);
}

fs::path get_runtime_root() {
    if (auto env = get_env_trimmed("HALVEX_APPDATA_DIR")) {
        // A relative value is taken from the current working directory, so it can name different
        // folders in processes started from different places.
        fs::path p = fs::absolute(expand_user(*env));
        std::error_code ec;
        // Resolves links in the part of the path that exists and normalizes the rest, so it works
        // before the root has been created. If that fails, only the text is normalized.
        fs::path resolved = fs::weakly_canonical(p, ec);
        return ec ? p.lexically_normal() : resolved;
    }
#ifdef _WIN32
    return fs::path(windows_default_runtime_root(get_env("PROGRAMDATA")));
#else
    return home_dir() / ".local" / "share" / "zorovuder";
#endif
}

fs::path ensure_runtime_dirs() {
    const fs::path root = get_runtime_root();
    create_private_dir(root);
    // Must follow create_private_dir: create_directories would create a missing root as well, but
    // with default permissions. Folders already present are left alone.
    for (const char* sub : {"logs", "uploads", "exports"}) fs::create_directories(root / sub);
    ensure_db_connection_overrides_template(root);
    return root;
}

fs::path ensure_db_connection_overrides_template(const std::optional<fs::path>& root) {
    const fs::path dir = root ? *root : get_runtime_root();
    const fs::path file = dir / std::string(DB_CONNECTION_OVERRIDES_FILENAME);
    std::error_code ec;
    // If existence cannot be determined, the file is treated as present and left alone.
    if (fs::exists(file, ec) || ec) return file;
    // "x": never replace a file that appeared meanwhile (customer IT may have just written one).
    std::FILE* f = open_file(file, "wbx");
    // Either the file appeared meanwhile or the folder is not writable; the template is optional,
    // so neither is an error.
    if (!f) return file;
    const auto& t = DB_CONNECTION_OVERRIDES_TEMPLATE;
    const bool ok = std::fwrite(t.data(), 1, t.size(), f) == t.size();
    // Buffered data may reach the disk only on closing, so a full disk can show up here even after
    // a complete fwrite.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) fs::remove(file, ec);  // no half-written template
    return file;
}

fs::path get_db_connection_overrides_path() {
    return ensure_runtime_dirs() / std::string(DB_CONNECTION_OVERRIDES_FILENAME);
}
fs::path get_internal_db_path() { return ensure_runtime_dirs() / std::string(INTERNAL_DB_FILENAME); }
fs::path get_secret_key_path() { return ensure_runtime_dirs() / std::string(SECRET_KEY_FILENAME); }
fs::path get_log_file_path() {
    return ensure_runtime_dirs() / std::string(LOGS_DIR_NAME) / std::string(LOG_FILENAME);
}

}  // namespace zorovuder::core::utils
