#pragma once
// The two instrument modes and their Dashboard / Analytics / Builder pages: path helpers, page titles,
// and the routing rules that keep the URL and the instrument selector in step.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorovuder::ui::instruments {

struct Instrument {
    std::string_view key;
    std::string_view label;
    std::string_view prefix;
};
inline constexpr std::array<Instrument, 2> INSTRUMENTS = {{
    {"scanner", "Orvy Scanner", "/scanner"},
    {"pro", "Orvy Pro", "/pro"},
}};
inline constexpr std::string_view DEFAULT_INSTRUMENT_MODE = "scanner";

struct InstrumentPage {
    std::string_view key;
    std::string_view label;
};
inline constexpr std::array<InstrumentPage, 3> INSTRUMENT_PAGES = {{
    {"dashboard", "Dashboard"},
    {"analytics", "Analytics"},
    {"builder", "Builder"},
}};

struct LegacyPath {
    std::string_view path;
    std::string_view mode;
    std::string_view page;
};
inline constexpr std::array<LegacyPath, 3> LEGACY_INSTRUMENT_PATHS = {{
    {"/dashboard", "scanner", "dashboard"},
    {"/analytics", "scanner", "analytics"},
    {"/builder", "scanner", "builder"},
}};

// The value trimmed and lower-cased when it is a mode key, else "scanner".
std::string normalize_instrument_mode(std::optional<std::string_view> value);
// The value trimmed and lower-cased when it is an instrument page key, else "dashboard".
std::string normalize_instrument_page(std::optional<std::string_view> value);
// instrument_path("PRO", "x") == "/pro/dashboard".
std::string instrument_path(std::optional<std::string_view> mode,
                            std::optional<std::string_view> page = "dashboard");

struct SelectOption {
    std::string value;
    std::string label;
};
std::vector<SelectOption> instrument_select_options();

struct PathInfo {
    std::optional<std::string> mode;  // none for "/" and non-instrument paths
    std::optional<std::string> page;  // none for non-instrument paths
    bool legacy = false;
    bool operator==(const PathInfo&) const = default;
};
PathInfo instrument_page_from_path(std::optional<std::string_view> pathname);

// "Orvy Pro Analytics".
std::string instrument_page_title(std::optional<std::string_view> mode, std::optional<std::string_view> page);

// The path cut at "?", trailing slashes removed, "/" when empty (none counts as "/").
std::string clean_path(std::optional<std::string_view> pathname);

// route_instrument_context: what the location and the selector become.
struct RouteResult {
    std::optional<std::string> pathname;  // none: leave the location unchanged
    std::string selector;
};
// `path_fired`: the location fired the callback (otherwise the selector did, or it is the first run).
RouteResult route_instrument_context(std::optional<std::string_view> selector_value,
                                     std::optional<std::string_view> pathname, bool path_fired);

// update_nav_active: classes of the six links (Dashboard, Analytics, Builder, Reports, Data Manager, Admin).
std::array<std::string, 6> nav_active_classes(std::optional<std::string_view> pathname);

}  // namespace zorovuder::ui::instruments
