#pragma once
// The dashboard's left panel: filters, pagination and the paged accordion tree Samples → Measurements →
// Templates in which exactly one template is picked. The decisions are plain functions over the
// browser values so that they are tested without a browser.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webui/components.hpp"
#include "webui/json.hpp"

namespace zorovuder::ui::dashboard {

inline constexpr std::array<int, 3> SAMPLE_PAGE_SIZES{20, 50, 100};
inline constexpr int DEFAULT_SAMPLE_PAGE_SIZE = 20;
inline constexpr std::string_view TREE_NO_SAMPLES = "No samples match filters.";
inline constexpr std::string_view TREE_NO_MEASUREMENTS = "No measurements match filters.";
inline constexpr std::string_view STATUS_NO_SAMPLES = "No samples found.";

// A page-size value read as an integer; anything that is not 20, 50 or 100 counts as 20.
int coerce_page_size(const webui::Json& value);
// ISO 8601 date-time text ("2024-03-05 14:07:00", "2024-03-05T14:07", "2024-03-05") as
// "YYYY-MM-DD HH:MM:SS"; nullopt for empty or unparsable text.
std::optional<std::string> parse_filter_datetime(const webui::Json& value);
// "%Y-%m-%d %H:%M" of a date-time text, "-" when the value is not a date-time.
std::string format_measurement_time(const webui::Json& value);

struct TreeFilterValues {
    webui::Json start, end;  // date-time picker values
    webui::Json sample, comment, template_name;
};

struct TreeUpdateInput {
    webui::Json stored_page;            // db-tree-page
    webui::Json page_size;              // db-page-size
    TreeFilterValues filters;
    webui::Json selected_template_id;   // selected-template-id
    bool filter_triggered = false;      // a filter, a date or the page size fired
    bool prev_triggered = false;
    bool next_triggered = false;
    std::vector<std::string> open_samples;  // accordion items open before the rebuild
};

struct TreeUpdateResult {
    long long page = 0;
    webui::Component tree = webui::html::Div();
    std::string status;
    bool prev_disabled = true;
    bool next_disabled = true;
    long long total = 0;
};

// update_tree: page arithmetic, the tree for that page (rebuilt once when the page lies beyond the last),
// the status text and the page buttons. Reads the lab database through the sample-tree queries.
TreeUpdateResult update_tree(const TreeUpdateInput& in);

struct SamplesTree {
    webui::Component tree = webui::html::Div();
    long long total = 0;
};
// One page of the tree; `selected` is the selected template id (text) or none.
SamplesTree build_samples_tree(const std::optional<std::string>& sample_q, const std::optional<std::string>& from_ts,
                               const std::optional<std::string>& to_ts, const std::optional<std::string>& comment_q,
                               const std::optional<std::string>& template_q, long long page, long long page_size,
                               const std::optional<std::string>& selected,
                               const std::vector<std::string>& open_samples = {});

// pick_single_template: the new selection, or nullopt to leave it unchanged. `values` are the groups'
// values in layout order, `trigger_index` the position of the group that fired (-1: none of them).
std::optional<std::string> pick_single_template(const std::vector<webui::Json>& values, int trigger_index,
                                                const webui::Json& current);

struct SidebarState {
    std::string sidebar_class, main_class, button_text, button_class;
    bool open;
};
// toggle_left_sidebar: the state after a click on the toggle, given `sb-open` before it.
SidebarState toggle_left_sidebar(const webui::Json& was_open);

webui::Component build_left_panel();

}  // namespace zorovuder::ui::dashboard
