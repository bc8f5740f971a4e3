#include "zorovuder/core/utils/runtime_paths.hpp"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "support/test_servers.hpp"

namespace fs = std::filesystem;
using namespace zorovuder::core::utils;
using halvex::testing::read_all;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(RuntimeRoot, ResolvesFromEnvironment) {
    TempDir tmp;
    const fs::path home = fs::weakly_canonical(tmp.path()) / "home";
    fs::create_directories(home);
    fs::create_directories(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    ScopedEnv h("HOME", home.string());
    const fs::path cwd = fs::current_path();

    struct Case {
        std::optional<std::string> env;
        fs::path expected;
    };
    const Case cases[] = {
        {std::nullopt, home / ".local" / "share" / "zorovuder"},
        {"", home / ".local" / "share" / "zorovuder"},
        {"   \t ", home / ".local" / "share" / "zorovuder"},
        {"~/lab data", home / "lab data"},
        {"  ~/trimmed  ", home / "trimmed"},
        {"~", home},
        {(tmp / "link" / "x").string(), fs::weakly_canonical(tmp / "real") / "x"},
        {"relative/dir", fs::weakly_canonical(cwd) / "relative" / "dir"},
    };
    for (const auto& c : cases) {
        ScopedEnv e("HALVEX_APPDATA_DIR", c.env);
        EXPECT_EQ(get_runtime_root(), c.expected) << (c.env ? "'" + *c.env + "'" : "unset");
        EXPECT_TRUE(get_runtime_root().is_absolute());
    }
}

TEST(RuntimeRoot, GetRootCreatesNothingAndPathOperationsCreateOnlyFolders) {
    TempDir tmp;
    const fs::path root = tmp / "a" / "runtime";
    ScopedEnv e("HALVEX_APPDATA_DIR", root.string());

    EXPECT_EQ(get_runtime_root(), root);
    EXPECT_FALSE(fs::exists(root));

    EXPECT_EQ(get_internal_db_path(), root / "internal.db");
    for (const char* d : {"logs", "uploads", "exports"}) EXPECT_TRUE(fs::is_directory(root / d)) << d;
    EXPECT_TRUE(fs::is_regular_file(root / "db_connection_overrides.json"));
    EXPECT_FALSE(fs::exists(root / "internal.db"));
    EXPECT_FALSE(fs::exists(root / "secret_key.txt"));
    EXPECT_TRUE(fs::is_empty(root / "logs"));
    // A new root is private to its owner: it holds password hashes and reports.
    EXPECT_EQ(mode_of(root), 0700u);

    EXPECT_EQ(get_secret_key_path(), root / "secret_key.txt");
    EXPECT_EQ(get_log_file_path(), root / "logs" / "zorovuder.log");
    EXPECT_EQ(get_db_connection_overrides_path(), root / "db_connection_overrides.json");
    EXPECT_EQ(ensure_runtime_dirs(), root);  // existing folders are fine
    EXPECT_FALSE(fs::exists(root / "logs" / "zorovuder.log"));
}

TEST(RuntimeRoot, ExistingRootKeepsItsMode) {
    TempDir tmp;
    const fs::path root = tmp / "shared";
    fs::create_directories(root);
    fs::permissions(root, fs::perms(0755));
    ScopedEnv e("HALVEX_APPDATA_DIR", root.string());
    ensure_runtime_dirs();
    EXPECT_EQ(mode_of(root), 0755u);
}

TEST(OverridesTemplate, WrittenExactlyOnce) {
    TempDir tmp;
    const fs::path file = ensure_db_connection_overrides_template(tmp.path());
    EXPECT_EQ(file, tmp / "db_connection_overrides.json");
    const std::string text = read_all(file);
    EXPECT_EQ(text, std::string(DB_CONNECTION_OVERRIDES_TEMPLATE));
    EXPECT_EQ(text.rfind("{\n  // Halvex Lab advanced database connection overrides.\n", 0), 0u);
    EXPECT_TRUE(text.ends_with("    }\n  }\n}\n"));
    const auto auth = text.find("      // \"Authentication\": \"ActiveDirectoryIntegrated\",\n");
    const auto host = text.find("      // \"HostNameInCertificate\": ");
    ASSERT_NE(auth, std::string::npos);
    ASSERT_NE(host, std::string::npos);
    EXPECT_LT(auth, host);
    EXPECT_EQ(text.find("\n    }\n", host), text.find('\n', host));  // the last line inside "extra"
    // Nothing is active: every key line is commented out except the two objects.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos || line.compare(first, 2, "//") == 0) continue;
        if (line.find('"') != std::string::npos) {
            EXPECT_TRUE(line.find("\"mssql\": {") != std::string::npos ||
                        line.find("\"extra\": {") != std::string::npos)
                << line;
        }
    }
}

TEST(OverridesTemplate, ExistingFileIsNeverRewritten) {
    for (const std::string& existing : {std::string(), std::string("not json {"), std::string("{\"mssql\":{}}")}) {
        TempDir tmp;
        ScopedEnv e("HALVEX_APPDATA_DIR", tmp.path().string());
        { std::ofstream(tmp / "db_connection_overrides.json", std::ios::binary) << existing; }
        ensure_runtime_dirs();
        get_db_connection_overrides_path();
        ensure_db_connection_overrides_template();
        EXPECT_EQ(read_all(tmp / "db_connection_overrides.json"), existing);
    }
}

TEST(OverridesTemplate, UnwritableFolderIsIgnored) {
    // Nobody, root included, can create files in /proc.
    EXPECT_NO_THROW(ensure_db_connection_overrides_template(fs::path("/proc/self")));
    EXPECT_FALSE(fs::exists("/proc/self/db_connection_overrides.json"));
}

TEST(RuntimeRoot, FolderCreationFailureReachesTheCaller) {
    TempDir tmp;
    { std::ofstream(tmp / "file") << "x"; }
    ScopedEnv e("HALVEX_APPDATA_DIR", (tmp / "file" / "root").string());
    EXPECT_THROW(ensure_runtime_dirs(), fs::filesystem_error);
    EXPECT_THROW(get_internal_db_path(), fs::filesystem_error);
}

TEST(RuntimeRoot, WindowsDefault) {
    EXPECT_EQ(windows_default_runtime_root(std::nullopt), "C:\\ProgramData\\Halvex Lab");
    EXPECT_EQ(windows_default_runtime_root(std::string()), "C:\\ProgramData\\Halvex Lab");
    EXPECT_EQ(windows_default_runtime_root(std::string("D:\\Data")), "D:\\Data\\Halvex Lab");
    EXPECT_EQ(windows_default_runtime_root(std::string("D:\\")), "D:\\Halvex Lab");
}
