/*
 * Checks how the development server's host, port and debug flag are chosen. Settings and
 * environment are both passed in as lookup functions, so plain maps can stand for them and each
 * case is independent of the machine.
 */
#include <gtest/gtest.h>

#include <map>

#include "zorovuder/ui/app/app.hpp"

using zorovuder::ui::app::resolve_dev_address;

namespace {
using Map = std::map<std::string, std::string>;
// The map is captured by value, so the returned function can outlive the argument. A missing key
// gives nullopt, which is not the same as an empty value.
std::function<std::optional<std::string>(const char*)> from(Map m) {
    return [m](const char* k) -> std::optional<std::string> {
        auto it = m.find(k);
        if (it == m.end()) return std::nullopt;
        return it->second;
    };
}
}  // namespace

TEST(DevAddress, SettingsThenEnvironment) {
    struct Case {
        Map settings, env;
        std::string host;
        int port;
        bool warned;
        bool debug;
    };
    // Environment values win over settings, and HALVEX_HOST set to an empty string still hides
    // labpc and leads to the default host. A bad port falls back to 8050 from either source, but
    // only the environment one warns.
    for (const auto& c : std::vector<Case>{
             {{}, {}, "127.0.0.1", 8050, false, false},
             {{{"external_db_bind_host", " 0.0.0.0 "}, {"external_db_port_http", " 8123 "}},
              {},
              "0.0.0.0",
              8123,
              false,
              false},
             {{{"external_db_port_http", "0"}}, {}, "127.0.0.1", 8050, false, false},
             {{{"external_db_port_http", "x"}}, {}, "127.0.0.1", 8050, false, false},
             {{{"external_db_bind_host", "labpc"}},
              {{"HALVEX_HOST", "localhost"}, {"HALVEX_PORT", "9000"}},
              "localhost",
              9000,
              false,
              false},
             {{}, {{"HALVEX_PORT", "80.5"}}, "127.0.0.1", 8050, true, false},
             {{}, {{"HALVEX_PORT", "70000"}}, "127.0.0.1", 8050, true, false},
             {{{"external_db_bind_host", "labpc"}}, {{"HALVEX_HOST", ""}}, "127.0.0.1", 8050, false, false},
             {{}, {{"HALVEX_DEBUG", " Yes "}}, "127.0.0.1", 8050, false, true},
         }) {
        auto a = resolve_dev_address(from(c.settings), from(c.env));
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(!a.warnings.empty(), c.warned);
        EXPECT_EQ(a.debug, c.debug);
    }
    auto bad = resolve_dev_address(from({}), from({{"HALVEX_PORT", "abc"}}));
    ASSERT_EQ(bad.warnings.size(), 1u);
    EXPECT_EQ(bad.warnings[0], "Invalid HALVEX_PORT value, falling back to 8050.");
}
