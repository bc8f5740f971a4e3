#pragma once
// Access to the throwaway servers started by scripts/with-test-servers, plus small test helpers.
//
//   TEST(Engine, RoundTripOnPostgres) {
//       HALVEX_REQUIRE_PG(pg);             // skips outside CI, fails under CI=true, when not running
//       connect(pg.url); ...
//   }
//
// Or, where a macro does not fit (fixtures' SetUp):  auto pg = halvex::testing::require_pg();
// if (!pg) GTEST_SKIP();  (under CI the failure is already recorded, so the test fails).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace halvex::testing {

struct DbServer {
    std::string url;       // postgresql://user:pw@127.0.0.1:port/db or mysql://…
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string db;
};

inline std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// CI=true (or 1/yes) makes a missing server a failure instead of a skip.
inline bool in_ci() {
    std::string v = env_or_empty("CI");
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v == "true" || v == "1" || v == "yes";
}

inline std::optional<DbServer> server_from_env(const std::string& prefix) {
    DbServer s;
    s.url = env_or_empty((prefix + "_URL").c_str());
    if (s.url.empty()) return std::nullopt;
    s.host = env_or_empty((prefix + "_HOST").c_str());
    s.port = std::atoi(env_or_empty((prefix + "_PORT").c_str()).c_str());
    s.user = env_or_empty((prefix + "_USER").c_str());
    s.password = env_or_empty((prefix + "_PASSWORD").c_str());
    s.db = env_or_empty((prefix + "_DB").c_str());
    return s;
}

inline std::optional<DbServer> pg_server() { return server_from_env("HALVEX_TEST_PG"); }
inline std::optional<DbServer> mysql_server() { return server_from_env("HALVEX_TEST_MYSQL"); }
inline bool secret_service_available() { return env_or_empty("HALVEX_TEST_SECRET_SERVICE") == "1"; }

// Records a failure under CI, prints a loud reason otherwise. The caller then skips.
inline void report_missing(const std::string& what) {
    const std::string msg = what + " is not available (run the tests through scripts/with-test-servers)";
    if (in_ci()) {
        ADD_FAILURE() << msg << " — required under CI";
    } else {
        std::cerr << "\n*** SKIPPED: " << msg << " ***\n" << std::endl;
    }
}

inline std::optional<DbServer> require_pg() {
    auto s = pg_server();
    if (!s) report_missing("The PostgreSQL test server (HALVEX_TEST_PG_URL)");
    return s;
}
inline std::optional<DbServer> require_mysql() {
    auto s = mysql_server();
    if (!s) report_missing("The MariaDB test server (HALVEX_TEST_MYSQL_URL)");
    return s;
}
inline bool require_secret_service() {
    const bool ok = secret_service_available();
    if (!ok) report_missing("The Secret Service test keyring (HALVEX_TEST_SECRET_SERVICE)");
    return ok;
}

// A name unique across parallel test processes: prefix + pid + counter + random (lower case, [a-z0-9_]).
inline std::string unique_name(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
#ifdef _WIN32
    const long pid = 0;
#else
    const long pid = static_cast<long>(::getpid());
#endif
    return prefix + "_" + std::to_string(pid) + "_" + std::to_string(counter++) + "_" + std::to_string(salt % 100000);
}

// The whole file as bytes; "" when it cannot be read.
inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh folder under the system temporary folder, removed with its content at scope end.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "halvex-test") {
        path_ = std::filesystem::temp_directory_path() / unique_name(prefix);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope, then restores it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = std::string(old);
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& v) {
#ifdef _WIN32
        _putenv_s(name_.c_str(), v ? v->c_str() : "");
#else
        if (v)
            ::setenv(name_.c_str(), v->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace halvex::testing

// In a test body: declares `const DbServer& var` or leaves the test (skip outside CI, failure under CI).
#define HALVEX_REQUIRE_PG(var)                                        \
    auto var##_opt_ = ::halvex::testing::require_pg();                \
    if (!var##_opt_) GTEST_SKIP() << "PostgreSQL test server missing"; \
    const ::halvex::testing::DbServer& var = *var##_opt_

#define HALVEX_REQUIRE_MYSQL(var)                                   \
    auto var##_opt_ = ::halvex::testing::require_mysql();           \
    if (!var##_opt_) GTEST_SKIP() << "MariaDB test server missing"; \
    const ::halvex::testing::DbServer& var = *var##_opt_

#define HALVEX_REQUIRE_SECRET_SERVICE() \
    if (!::halvex::testing::require_secret_service()) GTEST_SKIP() << "Secret Service test keyring missing"
