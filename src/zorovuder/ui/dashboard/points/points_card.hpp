#pragma once
// The points card of the scanner dashboard (lower half of the page): the points grid of the selected
// template, the detail card of the clicked point, the selection stores, and every callback of both.
#include "webui/app.hpp"
#include "webui/components.hpp"

namespace zorovuder::ui::dashboard::points {

// The card with its header, column picker, stores, grid container and detail container.
webui::Component build_points_card();

// The detail card of a point's spectra (pid: the point id of its rows).
webui::Component build_point_detail_card(const std::string& pid);

// Every callback of the points card and the detail card, and the selection updates.
void register_points_callbacks(webui::App& app);

}  // namespace zorovuder::ui::dashboard::points
