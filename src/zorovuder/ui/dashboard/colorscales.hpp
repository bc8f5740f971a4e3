#pragma once
// The heat-map colour scales offered on the dashboard. Viridis and Cividis are built into Plotly.js and
// go by name; Inferno, Plasma, Turbo and Gray are not, so they go as explicit colour lists (an unknown
// name would silently fall back to Plotly's default scale in the browser and in the PNG renderer).
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorovuder::ui::dashboard {

inline constexpr std::string_view DEFAULT_HEATMAP_COLORSCALE = "Inferno";
inline constexpr std::array<std::string_view, 6> HEATMAP_COLOR_SCALES{"Inferno", "Viridis", "Plasma",
                                                                      "Turbo",   "Cividis", "Gray"};

// The offered name, or DEFAULT_HEATMAP_COLORSCALE for any other text.
std::string_view resolve_colorscale_name(std::string_view asked);

// Value of a trace's `colorscale` for an offered name: the name itself for scales built into Plotly.js,
// else [[position, "#rrggbb"], ...] with evenly spaced stops.
nlohmann::json colorscale_value(std::string_view offered_name);

}  // namespace zorovuder::ui::dashboard
