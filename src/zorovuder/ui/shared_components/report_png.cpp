/*
 * Prepares Plotly figures as JSON and hands them to a FigureRenderer to get PNG bytes. A builder
 * card first passes through artifact_report_figure, which moves its title and filters into
 * captions under the plot. Card and report-store figures then go through figure_to_png_bytes,
 * which whitens the background before rendering. The preparing functions work on copies, so the
 * caller's JSON stays as it was. The shared renderer takes its browser path and asset roots from
 * configure_shared_renderer.
 */
#include "zorovuder/ui/shared_components/report_png.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/internal_db/repo.hpp"
#include "zorovuder/ui/shared_components/text_value.hpp"

namespace zorovuder::ui::shared_components {

using nlohmann::json;

json empty_figure(std::string_view message) {
    return json{{"data", json::array()},
                {"layout",
                 {{"paper_bgcolor", "white"},
                  {"plot_bgcolor", "white"},
                  {"margin", {{"l", 10}, {"r", 10}, {"t", 30}, {"b", 10}}},
                  {"font", {{"color", "#111"}}},
                  {"title", {{"text", std::string(message)}}},
                  {"xaxis", {{"visible", false}}},
                  {"yaxis", {{"visible", false}}}}}};
}

// The paper colour is overwritten, while the plot colour is filled in only when text_or_missing
// finds none, so a figure may keep a tinted plot area on a white page.
json with_white_background(const json& figure) {
    if (!figure.is_null() && !figure.is_object()) throw std::invalid_argument("The figure is not an object.");
    json fig = figure.is_null() ? json::object() : figure;
    // A missing or malformed layout is replaced by an empty object first, because the string-key
    // access below needs an object.
    if (!fig.contains("layout") || !fig["layout"].is_object()) fig["layout"] = json::object();
    json& layout = fig["layout"];
    layout["paper_bgcolor"] = "#ffffff";
    if (!text_or_missing(layout, "plot_bgcolor")) layout["plot_bgcolor"] = "#ffffff";
    return fig;
}

// Input that is not an object, or a card without a figure, still gives a captioned figure: the
// title falls back to "Plot" and both filter lines to "none".
json artifact_report_figure(const json& artifact) {
    json fig = artifact.is_object() && artifact.contains("figure") && artifact["figure"].is_object() ? artifact["figure"]
                                                                                                     : json::object();
    if (!fig.contains("layout") || !fig["layout"].is_object()) fig["layout"] = json::object();
    json& layout = fig["layout"];
    // The title returns as the first caption, so keeping it here would print it twice.
    layout.erase("title");

    const std::string title = text_or_missing(artifact, "title").value_or("Plot");
    const json filters = artifact.is_object() && artifact.contains("filters") && artifact["filters"].is_object()
                             ? artifact["filters"]
                             : json::object();
    const std::string filter_text = text_or_missing(filters, "step3").value_or("none");
    const std::string adv_text = text_or_missing(filters, "step4").value_or("none");

    if (!layout.contains("margin") || !layout["margin"].is_object()) layout["margin"] = json::object();
    json& margin = layout["margin"];
    auto side = [&](const char* k, double fallback) {
        return margin.contains(k) && margin[k].is_number() ? margin[k].get<double>() : fallback;
    };
    const double l = side("l", 40), r = side("r", 20), t = side("t", 40), b = side("b", 40);
    // Whole numbers are stored as JSON integers, so 40.0 is written as 40, and fractions stay
    // doubles.
    auto num = [](double v) { return v == static_cast<long long>(v) ? json(static_cast<long long>(v)) : json(v); };
    margin["l"] = num(l);
    margin["r"] = num(r);
    margin["t"] = num(t);
    // Paper y is relative to the plot area, so with a bottom margin of only max(b, 40) + 90 the two
    // filter lines (at -0.2 and -0.27) would fall outside the image; widen it until the lowest fits.
    const double height = BUILDER_CARD_PNG_SIZE.height;
    const double lowest_line = 0.27, line_px = 22;
    // The plot is height - t - b pixels tall, and the lowest line starts 0.27 of that below it and
    // takes another 22. Solving 0.27 * (height - t - b) + 22 <= b for b gives this formula. With
    // height 980 and t = 40 it is 275.8 / 1.27, rounded up to 218. A default b of 40 would give
    // only 130, so 218 is used; a b of 150 gives 240, which stands.
    const double needed = std::ceil((lowest_line * (height - t) + line_px) / (1 + lowest_line));
    margin["b"] = num(std::max(std::max(b, 40.0) + 90, needed));

    if (!layout.contains("annotations") || !layout["annotations"].is_array()) layout["annotations"] = json::array();
    // Negative y values lie below the plot, and the "top" anchor makes the text hang down from
    // that point, which is why the margin above allows for a line's height.
    auto caption = [](const std::string& text, double y, int size, const char* color) {
        return json{{"text", text},     {"xref", "paper"}, {"yref", "paper"},   {"x", 0.0},
                    {"y", y},           {"xanchor", "left"}, {"yanchor", "top"}, {"align", "left"},
                    {"showarrow", false}, {"font", {{"family", "Arial"}, {"size", size}, {"color", color}}}};
    };
    layout["annotations"].push_back(caption(title, -0.12, 13, "#111"));
    layout["annotations"].push_back(caption("Filter: " + filter_text, -0.2, 11, "#333"));
    layout["annotations"].push_back(caption("Advanced filters: " + adv_text, -0.27, 11, "#333"));
    return fig;
}

std::string figure_to_png_bytes(const json& figure, const RenderSize& size, services::render::FigureRenderer& renderer) {
    json fig;
    try {
        // Only the preparation sits in the try block. Its invalid_argument becomes a RenderError,
        // so callers handle one type for a bad figure, and errors from render_png pass through
        // unchanged.
        fig = with_white_background(figure);
    } catch (const std::invalid_argument& e) {
        throw services::render::RenderError(e.what());
    }
    return renderer.render_png(fig, size);
}

std::string artifact_to_report_png_bytes(const json& artifact, services::render::FigureRenderer& renderer) {
    return figure_to_png_bytes(artifact_report_figure(artifact), BUILDER_CARD_PNG_SIZE, renderer);
}

void configure_shared_renderer(const std::filesystem::path& assets_dir) {
    services::render::RendererSettings settings;
    try {
        auto path = services::internal_db::get_setting(services::render::BROWSER_PATH_SETTING_KEY);
        if (path) {
            const auto b = path->find_first_not_of(" \t\r\n");
            // Surrounding whitespace is cut off, and a blank setting leaves browser_path at its
            // default. The length is last - first + 1, so two spaces before "/x" give first 2,
            // last 3 and length 2.
            if (b != std::string::npos) settings.browser_path = path->substr(b, path->find_last_not_of(" \t\r\n") - b + 1);
        }
    } catch (const std::exception& e) {
        // A setting that cannot be read is only logged, so start-up goes on with the default
        // browser path and the asset root is still set.
        core::utils::get_logger("zorovuder.ui.shared_components.report_png")
            ->warn("cannot read {}: {}", services::render::BROWSER_PATH_SETTING_KEY, e.what());
    }
    // The root is the folder that holds the assets folder: "/srv/app/assets" gives "/srv/app". The
    // path must come without a trailing slash, since parent_path would then strip just that slash.
    if (!assets_dir.empty()) settings.asset_roots.push_back(assets_dir.parent_path());
    services::render::shared_renderer().set_settings(std::move(settings));
}

std::string report_store_png(const json& figure) { return figure_to_png_bytes(figure, REPORT_STORE_PNG_SIZE); }

}  // namespace zorovuder::ui::shared_components
