#include "zorovuder/core/utils/logging.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/test_servers.hpp"
#include "zorovuder/core/utils/runtime_paths.hpp"

namespace fs = std::filesystem;
using namespace zorovuder::core::utils;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

namespace {

std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class LoggingTest : public ::testing::Test {
protected:
    void TearDown() override { detach_all_file_sinks(); }
};

}  // namespace

TEST_F(LoggingTest, LineFormatAndLevelNames) {
    TempDir tmp;
    const fs::path file = tmp / "plain.log";
    ASSERT_TRUE(attach_plain_file(file));
    auto log = get_logger("zorovuder.services.internal_db.repo");
    EXPECT_EQ(log, get_logger("zorovuder.services.internal_db.repo"));
    set_root_level(spdlog::level::debug);
    log->debug("d");
    log->info("plain {}", 1);
    log->warn("w");
    log->error("e");
    log->critical("c");
    set_root_level(spdlog::level::info);
    log->debug("hidden");
    flush_all();
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 5u);
    const std::regex re(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} ([A-Z]+) \[zorovuder\.services\.internal_db\.repo\] (.*)$)");
    const char* levels[] = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
    const char* msgs[] = {"d", "plain 1", "w", "e", "c"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, re)) << lines[i];
        EXPECT_EQ(m[1], levels[i]);
        EXPECT_EQ(m[2], msgs[i]);
    }
}

TEST_F(LoggingTest, ExceptionTextFollowsTheMessage) {
    TempDir tmp;
    ASSERT_TRUE(attach_plain_file(tmp / "x.log"));
    try {
        try {
            throw std::invalid_argument("inner cause");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer failure"));
        }
    } catch (...) {
        log_exception(get_logger("zorovuder.test"), "Saving failed");
    }
    flush_all();
    const auto lines = lines_of(tmp / "x.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("ERROR [zorovuder.test] Saving failed")) << lines[0];
    EXPECT_NE(lines[1].find("outer failure"), std::string::npos);
    EXPECT_EQ(lines[2], "Caused by: std::invalid_argument: inner cause");
}

TEST_F(LoggingTest, RotatesIntoThreeNumberedBackups) {
    TempDir tmp;
    const fs::path file = tmp / "app.log";
    ASSERT_TRUE(attach_rotating_file(file, 1000, 3));
    auto log = get_logger("r");
    const std::string payload(60, 'x');
    for (int i = 0; i < 200; ++i) log->info("{:04d} {}", i, payload);
    flush_all();
    for (const char* suffix : {"", ".1", ".2", ".3"}) {
        fs::path p = file;
        p += suffix;
        ASSERT_TRUE(fs::exists(p)) << suffix;
        EXPECT_LE(fs::file_size(p), 1000u) << suffix;
        EXPECT_GT(fs::file_size(p), 0u) << suffix;
    }
    fs::path p4 = file;
    p4 += ".4";
    EXPECT_FALSE(fs::exists(p4));
    // Newest records in the live file, then .1 (newest backup) … .3 (oldest).
    auto number = [](const std::string& line) { return std::stoi(line.substr(line.find("] ") + 2, 4)); };
    EXPECT_EQ(number(lines_of(file).back()), 199);
    int prev_first = number(lines_of(file).front());
    for (const char* suffix : {".1", ".2", ".3"}) {
        fs::path p = file;
        p += suffix;
        const auto l = lines_of(p);
        EXPECT_EQ(number(l.back()) + 1, prev_first) << suffix;
        prev_first = number(l.front());
    }
}

TEST_F(LoggingTest, ConcurrentWritersKeepWholeLines) {
    TempDir tmp;
    ASSERT_TRUE(attach_rotating_file(tmp / "c.log", 5242880, 3));
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([t] {
            auto log = get_logger("zorovuder.thread" + std::to_string(t));
            for (int i = 0; i < 500; ++i) log->info("line {} of {}", i, t);
        });
    for (auto& t : ts) t.join();
    flush_all();
    const auto lines = lines_of(tmp / "c.log");
    ASSERT_EQ(lines.size(), 4000u);
    const std::regex re(R"(^\S+ \S+ INFO \[zorovuder\.thread\d\] line \d+ of \d$)");
    for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, re)) << l;
}

TEST_F(LoggingTest, ConfigureLoggingIsIdempotent) {
    TempDir tmp;
    ScopedEnv e("HALVEX_APPDATA_DIR", tmp.path().string());
    configure_logging();
    configure_logging();
    const fs::path file = tmp / "logs" / "zorovuder.log";
    EXPECT_EQ(attached_file_sinks(file), 1);
    get_logger("zorovuder.ui.app")->info("once");
    flush_all();
    EXPECT_EQ(lines_of(file).size(), 1u);
}

TEST_F(LoggingTest, LauncherAndApplicationLogsBothReceiveRecords) {
    TempDir tmp;
    ScopedEnv e("HALVEX_APPDATA_DIR", tmp.path().string());
    configure_launcher_logging();
    configure_launcher_logging();
    configure_logging();
    get_logger("zorovuder.ui.app")->warn("both");
    flush_all();
    const auto launcher = lines_of(tmp / "logs" / "zorovuder_launcher.log");
    const auto app = lines_of(tmp / "logs" / "zorovuder.log");
    ASSERT_EQ(launcher.size(), 3u);  // two "Launcher logs directory" lines, then the warning
    EXPECT_TRUE(launcher[0].ends_with("INFO [tray_launcher] Launcher logs directory: " + (tmp / "logs").string()))
        << launcher[0];
    EXPECT_TRUE(launcher[2].ends_with("WARNING [zorovuder.ui.app] both"));
    ASSERT_EQ(app.size(), 1u);
    EXPECT_TRUE(app[0].ends_with("WARNING [zorovuder.ui.app] both"));
}

TEST_F(LoggingTest, LauncherFallsBackToTemporaryFolder) {
    TempDir tmp;
    { std::ofstream(tmp / "file") << "x"; }
    ScopedEnv e("HALVEX_APPDATA_DIR", (tmp / "file" / "root").string());
    ScopedEnv t("TMPDIR", tmp.path().string());
    EXPECT_NO_THROW(configure_launcher_logging());
    EXPECT_EQ(logs_dir(), tmp.path());
    flush_all();
    EXPECT_TRUE(fs::exists(tmp / "zorovuder_launcher.log"));
    EXPECT_THROW(configure_logging(), fs::filesystem_error);
}
