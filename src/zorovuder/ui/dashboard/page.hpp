#pragma once
// The scanner dashboard page: its body behind the dashboard guard, the page shell (collapsible left
// sidebar, plot card above the points card with a draggable splitter, toast area) and every callback
// of the sidebar, the tree and the plot card. The sidebar toggle is registered here once for every page
// that uses the same shell.
#include <vector>

#include "webui/app.hpp"
#include "webui/components.hpp"
#include "zorovuder/ui/auth_access/guards.hpp"

namespace zorovuder::ui::dashboard {

// The shell around a page's left panel and main content (also used by the pro dashboard and the
// analytics, builder, reports and AI pages, whose toggle is the one registered here).
webui::Component build_page_shell(webui::Component left_panel, webui::Component main_content,
                                  std::vector<webui::Component> shell_stores = {});
// The scanner dashboard body for a viewer.
webui::Component build_dashboard_page();

// The lower half of the dashboard: the points card. Until the points grid lands it holds the card's
// stores (the selection stores the maps read) and a short note.
webui::Component build_points_card();

// Registers the dashboard body with its guard and every callback of this page.
void register_page(webui::App& app, auth_access::PageGuards& guards);

// The sidebar toggle, the tree and the plot card callbacks (register_page calls it).
void register_callbacks(webui::App& app);

}  // namespace zorovuder::ui::dashboard
