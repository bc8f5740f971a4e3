/*
 * Turns loose mode, page and path text into the fixed keys of the header's tables, and decides
 * from them whether the location has to change. Paths run through clean_path before the table
 * lookup, and selector values through the normalizers, so later steps compare exact keys.
 * route_instrument_context joins both sides: it reads the page from the location, picks a mode,
 * builds the target path and compares it with the current one. Nothing is stored between calls, so
 * each result depends on the arguments and the constant tables alone.
 */
#include "zorovuder/ui/instruments/instruments.hpp"

#include "zorovuder/core/utils/text.hpp"

namespace zorovuder::ui::instruments {
namespace utils = zorovuder::core::utils;

namespace {

// "/pro//" becomes "/pro", while a text of slashes alone shrinks to nothing and comes back as "/".
std::string without_trailing_slashes(std::string p) {
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p.empty() ? "/" : p;
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// An unknown key falls back to the first table entry, so the reference stays valid for any input.
// Callers here normalize the key first.
const Instrument& instrument_of(std::string_view key) {
    for (const auto& i : INSTRUMENTS)
        if (i.key == key) return i;
    return INSTRUMENTS[0];
}

}  // namespace

std::string normalize_instrument_mode(std::optional<std::string_view> value) {
    if (value) {
        std::string v = utils::to_lower(utils::trim(*value));
        for (const auto& i : INSTRUMENTS)
            if (i.key == v) return v;
    }
    return std::string(DEFAULT_INSTRUMENT_MODE);
}

std::string normalize_instrument_page(std::optional<std::string_view> value) {
    if (value) {
        std::string v = utils::to_lower(utils::trim(*value));
        for (const auto& p : INSTRUMENT_PAGES)
            if (p.key == v) return v;
    }
    return "dashboard";
}

// Both parts come from the tables after normalizing, so the result is a known instrument page even
// for unknown or absent input.
std::string instrument_path(std::optional<std::string_view> mode, std::optional<std::string_view> page) {
    return std::string(instrument_of(normalize_instrument_mode(mode)).prefix) + "/" +
           normalize_instrument_page(page);
}

std::vector<SelectOption> instrument_select_options() {
    std::vector<SelectOption> out;
    for (const auto& i : INSTRUMENTS) out.push_back({std::string(i.key), std::string(i.label)});
    return out;
}

std::string clean_path(std::optional<std::string_view> pathname) {
    std::string p(pathname.value_or("/"));
    // The query goes before the slashes are stripped, so "/pro/builder/?x=1" ends as
    // "/pro/builder" and still matches the table.
    if (auto q = p.find('?'); q != std::string::npos) p.erase(q);
    return without_trailing_slashes(p);
}

// "/" gives a page without a mode, an old short path gives both with the legacy flag set, and a
// full instrument path gives both without it. Anything else leaves mode and page empty, which
// callers read as not an instrument page.
PathInfo instrument_page_from_path(std::optional<std::string_view> pathname) {
    const std::string p = clean_path(pathname);
    if (p == "/") return {std::nullopt, std::string("dashboard"), false};
    for (const auto& l : LEGACY_INSTRUMENT_PATHS)
        if (p == l.path) return {std::string(l.mode), std::string(l.page), true};
    for (const auto& i : INSTRUMENTS)
        for (const auto& pg : INSTRUMENT_PAGES)
            if (p == std::string(i.prefix) + "/" + std::string(pg.key))
                return {std::string(i.key), std::string(pg.key), false};
    return {};
}

std::string instrument_page_title(std::optional<std::string_view> mode,
                                  std::optional<std::string_view> page) {
    const auto& inst = instrument_of(normalize_instrument_mode(mode));
    std::string pk = normalize_instrument_page(page);
    std::string_view label = "Dashboard";
    for (const auto& pg : INSTRUMENT_PAGES)
        if (pg.key == pk) label = pg.label;
    return std::string(inst.label) + " " + std::string(label);
}

// With selector "pro" and location "/scanner/analytics", a selector change gives the target
// "/pro/analytics" and keeps the page. If the location fired instead, the pathname stays empty and
// the selector becomes "scanner".
RouteResult route_instrument_context(std::optional<std::string_view> selector_value,
                                     std::optional<std::string_view> pathname, bool path_fired) {
    PathInfo info = instrument_page_from_path(pathname);
    // Pages such as "/reports" are not redirected, and the selector is only normalized.
    if (!info.page) return {std::nullopt, normalize_instrument_mode(selector_value)};
    const std::string current = clean_path(pathname);

    std::optional<std::string> target_mode;
    if (path_fired) {
        if (info.mode && !info.legacy) return {std::nullopt, *info.mode};  // the URL wins
        if (info.mode)
            target_mode = *info.mode;  // legacy path
        else if (selector_value)
            target_mode = std::string(*selector_value);  // "/"
    } else if (selector_value) {
        target_mode = std::string(*selector_value);
    }
    // With no target mode this yields the default, so "/" without a selector value leads to
    // "/scanner/dashboard".
    const std::string mode = normalize_instrument_mode(target_mode);
    const std::string target = instrument_path(mode, *info.page);
    const std::string selector = path_fired ? mode : normalize_instrument_mode(selector_value);
    // An empty pathname means the location is already right, so the caller does not set the same
    // address again.
    if (current == target) return {std::nullopt, selector};
    return {target, selector};
}

std::array<std::string, 6> nav_active_classes(std::optional<std::string_view> pathname) {
    const std::string p = without_trailing_slashes(std::string(pathname.value_or("/")));
    const bool instrument = starts_with(p, "/scanner") || starts_with(p, "/pro");
    // The order must match the six links. The first three also match by ending, so
    // "/pro/analytics" marks Analytics, and the last three match by beginning, so subpages keep
    // their link marked.
    const std::array<bool, 6> active = {
        p == "/" || p == "/dashboard" || ends_with(p, "/dashboard"),
        p == "/analytics" || ends_with(p, "/analytics"),
        p == "/builder" || ends_with(p, "/builder"),
        starts_with(p, "/reports") && !instrument,
        starts_with(p, "/data_manager") && !instrument,
        starts_with(p, "/admin") && !instrument,
    };
    std::array<std::string, 6> out;
    for (std::size_t i = 0; i < 6; ++i) out[i] = active[i] ? "nav-link active" : "nav-link";
    return out;
}

}  // namespace zorovuder::ui::instruments
