/*
 * Covers how the UI settles which instrument and page are current, and how the address and the
 * selector are kept in step. Raw mode and page texts are first normalised to known values, paths
 * are parsed into a PathInfo, and route_instrument_context combines both with a flag telling which
 * side changed. Its result carries a new path only when a redirect is needed, plus the selector
 * value to show. The navigation classes are worked out from the path alone.
 */
#include <gtest/gtest.h>

#include "zorovuder/ui/instruments/instruments.hpp"

using namespace zorovuder::ui::instruments;

TEST(Instruments, Normalisation) {
    EXPECT_EQ(normalize_instrument_mode(" PRO "), "pro");
    EXPECT_EQ(normalize_instrument_mode("other"), "scanner");
    EXPECT_EQ(normalize_instrument_mode(std::nullopt), "scanner");
    EXPECT_EQ(normalize_instrument_page("Builder"), "builder");
    EXPECT_EQ(normalize_instrument_page("reports"), "dashboard");
    // Both arguments are normalised before the path is built, so "PRO" is lowered and the unknown
    // page "x" falls back to dashboard.
    EXPECT_EQ(instrument_path("PRO", "x"), "/pro/dashboard");
    EXPECT_EQ(instrument_path("scanner", "analytics"), "/scanner/analytics");
    EXPECT_EQ(instrument_page_title("pro", "analytics"), "Orvy Pro Analytics");
    EXPECT_EQ(instrument_page_title("bogus", "bogus"), "Orvy Scanner Dashboard");
    auto opts = instrument_select_options();
    ASSERT_EQ(opts.size(), 2u);
    EXPECT_EQ(opts[0].value, "scanner");
    EXPECT_EQ(opts[0].label, "Orvy Scanner");
    EXPECT_EQ(opts[1].label, "Orvy Pro");
}

TEST(Instruments, PageFromPath) {
    using P = PathInfo;
    EXPECT_EQ(instrument_page_from_path(std::nullopt), (P{std::nullopt, "dashboard", false}));
    EXPECT_EQ(instrument_page_from_path("/"), (P{std::nullopt, "dashboard", false}));
    // The last field is true here because the path names a page without an instrument, and scanner
    // is filled in. The bare "/" leaves the instrument unset and the flag false.
    EXPECT_EQ(instrument_page_from_path("/analytics?x=1"), (P{"scanner", "analytics", true}));
    EXPECT_EQ(instrument_page_from_path("/scanner/dashboard/"), (P{"scanner", "dashboard", false}));
    EXPECT_EQ(instrument_page_from_path("/pro/builder"), (P{"pro", "builder", false}));
    // An unknown page gives a default PathInfo, even behind a valid instrument prefix.
    EXPECT_EQ(instrument_page_from_path("/reports"), (P{}));
    EXPECT_EQ(instrument_page_from_path("/pro/reports"), (P{}));
}

TEST(Instruments, Routing) {
    struct Case {
        std::optional<std::string> selector;
        std::string path;
        bool path_fired;
        std::optional<std::string> new_path;
        std::string selector_out;
    };
    // When the path fired, the address decides: "/pro/analytics" turns a scanner selector into
    // pro. The bare "/" names no instrument, so the selector is kept, whereas "/dashboard" means
    // scanner even if pro was selected. When the selector fired, the page stays and the instrument
    // in the path is swapped. Paths outside the instrument pages, such as "/reports", are never
    // redirected here; the selector is only normalised.
    const std::vector<Case> cases = {
        {"scanner", "/", true, "/scanner/dashboard", "scanner"},
        {"pro", "/", true, "/pro/dashboard", "pro"},
        {"pro", "/dashboard", true, "/scanner/dashboard", "scanner"},
        {"scanner", "/analytics", true, "/scanner/analytics", "scanner"},
        {"scanner", "/builder", true, "/scanner/builder", "scanner"},
        {"scanner", "/pro/analytics", true, std::nullopt, "pro"},  // the URL wins
        {"scanner", "/scanner/dashboard/", true, std::nullopt,
         "scanner"},                                                // no redirect for a trailing slash
        {"pro", "/scanner/builder", false, "/pro/builder", "pro"},  // the selector moved
        {"pro", "/reports", false, std::nullopt, "pro"},
        {"PRO", "/reports", true, std::nullopt, "pro"},
        {"junk", "/reports", true, std::nullopt, "scanner"},
        {std::nullopt, "/", true, "/scanner/dashboard", "scanner"},
    };
    for (const auto& c : cases) {
        RouteResult r = route_instrument_context(c.selector, c.path, c.path_fired);
        EXPECT_EQ(r.pathname, c.new_path) << c.path << " " << c.selector.value_or("-");
        EXPECT_EQ(r.selector, c.selector_out) << c.path << " " << c.selector.value_or("-");
    }
}

TEST(Instruments, ActiveLinks) {
    auto active = [](std::string p) {
        auto cls = nav_active_classes(p);
        std::string s;
        // Folds the class list into one digit per link, in link order, with "?" for an unexpected
        // class, so a single comparison checks both the position and the number of links.
        for (auto& c : cls) s += c == "nav-link active" ? "1" : (c == "nav-link" ? "0" : "?");
        return s;
    };
    EXPECT_EQ(active("/"), "100000");
    EXPECT_EQ(active("/dashboard"), "100000");
    EXPECT_EQ(active("/pro/dashboard/"), "100000");
    EXPECT_EQ(active("/scanner/analytics"), "010000");
    EXPECT_EQ(active("/builder"), "001000");
    // This link matches by prefix, so "/reports2" lights it, but "/scanner/reports" does not start
    // with it and lights nothing.
    EXPECT_EQ(active("/reports2"), "000100");
    EXPECT_EQ(active("/scanner/reports"), "000000");
    EXPECT_EQ(active("/data_manager"), "000010");
    EXPECT_EQ(active("/admin"), "000001");
    EXPECT_EQ(active("/release_notes"), "000000");
}
