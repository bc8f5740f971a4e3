/*
 * Turns a colour scale name into the value a Plotly trace takes as its colorscale. The name first
 * goes through resolve_colorscale_name, so text outside the offered list has become the default
 * before a branch is chosen. Scales with a colour list here are expanded by stops into position
 * and colour pairs, and the rest pass on as plain names.
 */
#include "zorovuder/ui/dashboard/colorscales.hpp"

#include <initializer_list>
#include <string>

namespace zorovuder::ui::dashboard {

namespace {

// Samples of the standard scales as the Plotly figure libraries define them: matplotlib's inferno and
// plasma (10 stops), Google's Turbo (15 stops); Gray is the linear black-to-white ramp.
constexpr std::initializer_list<const char*> INFERNO = {"#000004", "#1b0c41", "#4a0c6b", "#781c6d", "#a52c60",
                                                        "#cf4446", "#ed6925", "#fb9b06", "#f7d13d", "#fcffa4"};
constexpr std::initializer_list<const char*> PLASMA = {"#0d0887", "#46039f", "#7201a8", "#9c179e", "#bd3786",
                                                       "#d8576b", "#ed7953", "#fb9f3a", "#fdca26", "#f0f921"};
constexpr std::initializer_list<const char*> TURBO = {"#30123b", "#4145ab", "#4675ed", "#39a2fc", "#1bcfd4",
                                                      "#24eca6", "#61fc6c", "#a4fc3b", "#d1e834", "#f3c63a",
                                                      "#fe9b2d", "#f36315", "#d93806", "#b11901", "#7a0402"};
constexpr std::initializer_list<const char*> GRAY = {"#000000", "#ffffff"};

nlohmann::json stops(std::initializer_list<const char*> colours) {
    nlohmann::json out = nlohmann::json::array();
    const std::size_t n = colours.size();
    std::size_t i = 0;
    for (const char* c : colours) {
        // The last stop is set to exactly 1.0, which also keeps a single colour from dividing 0 by
        // 0. Ten colours sit at 0, 1/9, 2/9 and so on up to 1.
        const double pos = (i + 1 == n) ? 1.0 : double(i) / double(n - 1);
        out.push_back(nlohmann::json::array({pos, c}));
        ++i;
    }
    return out;
}

}  // namespace

std::string_view resolve_colorscale_name(std::string_view asked) {
    // The match is exact, so "turbo" gives the default. The result views static constants, not the
    // caller's text.
    for (auto name : HEATMAP_COLOR_SCALES)
        if (name == asked) return name;
    return DEFAULT_HEATMAP_COLORSCALE;
}

nlohmann::json colorscale_value(std::string_view name) {
    const std::string_view n = resolve_colorscale_name(name);
    if (n == "Inferno") return stops(INFERNO);
    if (n == "Plasma") return stops(PLASMA);
    if (n == "Turbo") return stops(TURBO);
    if (n == "Gray") return stops(GRAY);
    // A name added to HEATMAP_COLOR_SCALES without a branch above would also leave here as a bare
    // name.
    return std::string(n);  // Viridis, Cividis
}

}  // namespace zorovuder::ui::dashboard
