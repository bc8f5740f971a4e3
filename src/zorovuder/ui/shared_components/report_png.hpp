#pragma once
// Figures rendered to PNG for the report inbox: page sizes, white backgrounds, the builder card's
// caption block, and the placeholder figure of the builder pages.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorovuder/services/render/figure_renderer.hpp"

namespace zorovuder::ui::shared_components {

using services::render::RenderSize;

// Layout size and scale per page (image pixels = layout x scale).
inline constexpr RenderSize ANALYTICS_PNG_SIZE{1920, 1080, 2.0};
inline constexpr RenderSize DASHBOARD_PNG_SIZE{1600, 980, 2.0};
inline constexpr RenderSize BUILDER_CARD_PNG_SIZE{1600, 980, 2.0};
inline constexpr RenderSize REPORT_STORE_PNG_SIZE{1400, 800, 2.0};

// The placeholder figure with no traces: the message as title, axes hidden, white backgrounds.
nlohmann::json empty_figure(std::string_view message);

// Paper white; plot background the figure's own, else white. A figure that is not an object
// (null counts as {}) throws std::invalid_argument.
nlohmann::json with_white_background(const nlohmann::json& figure);

// The builder card as it goes to the report: the figure without its title, a wider bottom margin,
// and three caption lines (title, "Filter: …", "Advanced filters: …") below the plot.
nlohmann::json artifact_report_figure(const nlohmann::json& artifact);

// Renders with white backgrounds at the given size. Throws services::render::RenderError (the text
// shown after "Save failed: ").
std::string figure_to_png_bytes(const nlohmann::json& figure, const RenderSize& size,
                                services::render::FigureRenderer& renderer = services::render::shared_renderer());

// PNG bytes of a builder card at BUILDER_CARD_PNG_SIZE.
std::string artifact_to_report_png_bytes(const nlohmann::json& artifact,
                                         services::render::FigureRenderer& renderer = services::render::shared_renderer());

// Points the process-wide renderer at the browser of the setting render_browser_path (when set) and
// at the Plotly.js bundle under `assets_dir`/build. Called once by the application at start-up;
// the browser itself starts with the first render.
void configure_shared_renderer(const std::filesystem::path& assets_dir);

// The renderer the report store's save_plot_figure_as_png uses (REPORT_STORE_PNG_SIZE).
std::string report_store_png(const nlohmann::json& figure);

}  // namespace zorovuder::ui::shared_components
