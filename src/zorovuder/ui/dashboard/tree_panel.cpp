/*
 * Turns raw browser values and lab database rows into the sidebar's sample tree, its paging state
 * and the current template choice. update_tree cleans the stored page, page size and filter
 * values, asks build_samples_tree for one page and derives the status text and button states from
 * the total it returns. build_samples_tree runs three dependent queries, for samples, their
 * measurements and their templates, and joins the rows in memory by id text. The date helpers
 * share one parser, parse_iso, which serves both the filters and the measurement badges. The
 * component ids set in build_left_panel are the fixed names for the controls whose values
 * TreeUpdateInput carries.
 */
#include "zorovuder/ui/dashboard/tree_panel.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "zorovuder/core/data_engine/sample_tree.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/services/db_service/value.hpp"
#include "zorovuder/ui/dashboard/values.hpp"

namespace zorovuder::ui::dashboard {

using namespace webui;
namespace de = zorovuder::core::data_engine;
namespace db = services::db_service;

namespace {

using core::utils::trim;

// The non-empty texts of one column, in row order.
std::vector<std::string> ids_of(const db::Rows& rows, const char* column) {
    // Duplicates are kept, so the result can be as long as the row set. A null or blank id is
    // dropped here and therefore never reaches the next query.
    std::vector<std::string> ids;
    for (const auto& r : rows) {
        std::string id = db::to_text(r.get(column));
        if (!id.empty()) ids.push_back(std::move(id));
    }
    return ids;
}

// The rows grouped by the text of one column (rows where it is empty are left out), each group in row order.
std::map<std::string, std::vector<const db::Row*>> rows_by(const db::Rows& rows, const char* column) {
    // The groups hold pointers into `rows`, not copies, so the row set must outlive the map and
    // must not be changed while the map is in use. The map sorts its keys by text, which is why
    // callers that care about display order walk the original rows and only look groups up here.
    std::map<std::string, std::vector<const db::Row*>> groups;
    for (const auto& r : rows) {
        const std::string key = db::to_text(r.get(column));
        if (!key.empty()) groups[key].push_back(&r);
    }
    return groups;
}

// A filter counts only when it is a string with something left after trimming. Null, a number or a
// text of blanks gives nullopt, so a box holding just spaces acts like an empty one.
std::optional<std::string> filter_text(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    std::string t = trim(v.get<std::string>());
    if (t.empty()) return std::nullopt;
    return t;
}

// An integer as Python's int() reads it: integral numbers, or text of an optional sign and digits.
std::optional<long long> int_of(const Json& v) {
    // Floats are cut toward zero, so 20.7 gives 20 and -0.5 gives 0. Booleans, null, arrays and
    // objects give nullopt.
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The finite test and the bound come before the cast because converting a NaN or an
        // oversized double to long long is undefined behaviour.
        if (!std::isfinite(d) || std::fabs(d) > 9e15) return std::nullopt;
        return static_cast<long long>(std::trunc(d));
    }
    if (v.is_string()) {
        const std::string t = trim(v.get<std::string>());
        std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
        // A lone sign has no digits and is refused. The limit of 17 digits keeps the value well
        // below the long long maximum of about 9.2e18, so std::stoll below cannot throw for
        // overflow.
        if (i >= t.size() || t.size() - i > 17) return std::nullopt;
        for (std::size_t k = i; k < t.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
        return std::stoll(t);
    }
    return std::nullopt;
}

// Doubles as the bounds check of parse_iso: it is false when fewer than n characters remain, so a
// true result also proves that these positions can be read.
bool digits(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return false;
    for (std::size_t i = pos; i < pos + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}
// Call only after digits() has accepted the same range; std::stoi throws on text without a leading
// number. The fields read here have at most four digits, so the result fits an int.
int num(std::string_view s, std::size_t pos, std::size_t n) { return std::stoi(std::string(s.substr(pos, n))); }

// The year, month and day have no default and must be given on construction. The time starts at
// 00:00:00, which is what a bare date keeps.
struct DateTimeParts {
    int y, mo, d, h = 0, mi = 0, s = 0;
    bool has_time = false;
};

// The month range must be tested before the table lookup, since mo - 1 is the index. February gets
// one more day in leap years: 2024-02-29 and 2000-02-29 pass, 1900-02-29 does not, because 1900
// divides by 100 but not by 400.
bool valid_date(int y, int mo, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || mo < 1 || mo > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[mo - 1] + (mo == 2 && leap ? 1 : 0);
}

// YYYY-MM-DD[( |T)HH:MM[:SS[.fff…]]][Z|±HH[:MM]]; `need_time` refuses a bare date.
std::optional<DateTimeParts> parse_iso(std::string_view t, bool need_time) {
    // The order of these tests matters: the length is checked before t[4] and t[7] are read
    // directly. Months and days need both digits, so "2024-3-5" is refused.
    if (!digits(t, 0, 4) || t.size() < 10 || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' || !digits(t, 8, 2))
        return std::nullopt;
    DateTimeParts p{num(t, 0, 4), num(t, 5, 2), num(t, 8, 2)};
    if (!valid_date(p.y, p.mo, p.d)) return std::nullopt;
    // From here on, i is the position of the next unread character. Position 10 follows the date,
    // and a text that ends there is a bare date.
    std::size_t i = 10;
    if (i == t.size()) {
        if (need_time) return std::nullopt;
        return p;
    }
    // A zone marker cannot follow the date directly, so "2024-03-05Z" is refused.
    if (t[i] != ' ' && t[i] != 'T') return std::nullopt;
    ++i;
    // Hours and minutes must come together. With i at the first hour digit, the colon is at i + 2
    // and the minutes start at i + 3; the size test guards the direct read of the colon.
    if (!digits(t, i, 2) || i + 2 >= t.size() || t[i + 2] != ':' || !digits(t, i + 3, 2)) return std::nullopt;
    p.h = num(t, i, 2), p.mi = num(t, i + 3, 2), p.has_time = true;
    i += 5;
    if (i < t.size() && t[i] == ':') {
        if (!digits(t, i + 1, 2)) return std::nullopt;
        p.s = num(t, i + 1, 2);
        i += 3;
        // A fraction may begin with a point or a comma and needs at least one digit. Its digits
        // are skipped, not rounded, so 14:07:59.9 stays 14:07:59.
        if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
            ++i;
            const std::size_t f = i;
            while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
            if (i == f) return std::nullopt;
        }
    }
    // Whatever is left must be a complete zone suffix, otherwise the whole text is refused rather
    // than read in part.
    if (i < t.size()) {
        if (t[i] == 'Z' && i + 1 == t.size()) {
            // zone marker: the wall-clock time is kept
        } else if ((t[i] == '+' || t[i] == '-') && digits(t, i + 1, 2)) {
            // The offset is checked for form but not applied: "2024-03-05T14:07:00+02:00" yields
            // 14:07:00, just as it would with Z. The forms +02, +0200 and +02:00 all pass.
            std::size_t j = i + 3;
            if (j < t.size() && t[j] == ':') ++j;
            if (j < t.size() && !(digits(t, j, 2) && j + 2 == t.size())) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Up to here the time fields are only known to be two digits each. This refuses 24:00 and a
    // leap second written as :60.
    if (p.h > 23 || p.mi > 59 || p.s > 59) return std::nullopt;
    return p;
}

// Stands in for the accordion when there is nothing to list, so the tree area always receives a
// component.
Component centred_text(std::string_view text) {
    return kit::Center(kit::Text(std::string(text), {{"size", "sm"}, {"c", "dimmed"}}), {{"py", "md"}})
        .className("sidebar-tree-message");
}

// Gives null and empty names a visible label, so that a radio button without a template name can
// still be seen and picked.
std::string text_or_dash(const Json& v) {
    std::string t = text_of(v);
    return t.empty() ? "-" : t;
}

}  // namespace

// Matches against the allowed list instead of clamping, so 30 and 1000 both become 20, while the
// text "50" becomes 50. The result is therefore always positive, and update_tree relies on that
// when it divides by it.
int coerce_page_size(const Json& value) {
    if (auto n = int_of(value))
        for (int s : SAMPLE_PAGE_SIZES)
            if (*n == s) return s;
    return DEFAULT_SAMPLE_PAGE_SIZE;
}

// A bare date becomes midnight: "2024-03-05" gives "2024-03-05 00:00:00". Every part is padded to
// a fixed width, so the results sort as text in time order.
std::optional<std::string> parse_filter_datetime(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string t = trim(value.get<std::string>());
    if (t.empty()) return std::nullopt;
    auto p = parse_iso(t, false);
    if (!p) return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p->y, p->mo, p->d, p->h, p->mi, p->s);
    return std::string(buf);
}

// Differs from parse_filter_datetime in requiring a time: a bare date shows "-" instead of an
// invented 00:00. Seconds are dropped, not rounded, so 14:07:59 shows as 14:07.
std::string format_measurement_time(const Json& value) {
    if (!value.is_string()) return "-";
    auto p = parse_iso(trim(value.get<std::string>()), true);
    if (!p) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", p->y, p->mo, p->d, p->h, p->mi);
    return buf;
}

// Each query is limited to the ids found by the one before it, so only the rows of the current
// page are loaded. The total from the first query is returned on every path, also with a message
// in place of the tree, because update_tree needs it to notice a page beyond the last.
SamplesTree build_samples_tree(const std::optional<std::string>& sample_q, const std::optional<std::string>& from_ts,
                               const std::optional<std::string>& to_ts, const std::optional<std::string>& comment_q,
                               const std::optional<std::string>& template_q, long long page, long long page_size,
                               const std::optional<std::string>& selected,
                               const std::vector<std::string>& open_samples) {
    de::TreeFilters f{sample_q, from_ts, to_ts, comment_q, template_q};
    auto [samples, total] = de::sample_tree_samples_page(f, page, page_size);
    if (samples.empty()) return {centred_text(TREE_NO_SAMPLES), total};

    const db::Rows measurements = de::sample_tree_measurements_for_samples(ids_of(samples, "sample_id"), f);
    if (measurements.empty()) return {centred_text(TREE_NO_MEASUREMENTS), total};

    const db::Rows templates =
        de::sample_tree_templates_for_measurements(ids_of(measurements, "measurement_id"), template_q);

    // Both maps point into `measurements` and `templates`, so those row sets must stay alive and
    // unchanged until the loops below are done.
    const auto meas_by_sample = rows_by(measurements, "sample_id");
    const auto tpl_by_meas = rows_by(templates, "measurement_id");

    std::vector<Component> items;
    Json open = Json::array();
    // Walking the sample rows, not the map, keeps the order in which the query returned them.
    for (const auto& s : samples) {
        const std::string sid = db::to_text(s.get("sample_id"));
        auto ms = meas_by_sample.find(sid);
        // A sample without measurements under the current filters gets no item, so a page can show
        // fewer samples than its size while the total still counts them.
        if (sid.empty() || ms == meas_by_sample.end()) continue;
        std::vector<Component> blocks;
        for (const db::Row* m : ms->second) {
            const std::string mid = db::to_text(m->get("measurement_id"));
            auto ts = tpl_by_meas.find(mid);
            // A measurement without templates is left out as a whole, since it would offer nothing
            // to pick.
            if (mid.empty() || ts == tpl_by_meas.end()) continue;
            std::vector<Component> radios;
            Json values = Json::array();
            for (const db::Row* t : ts->second) {
                const std::string tid = db::to_text(t->get("template_id"));
                if (tid.empty()) continue;
                values.push_back(tid);
                radios.push_back(kit::Radio({{"value", tid},
                                             {"label", text_or_dash(db::to_json(t->get("template_name")))},
                                             {"size", "sm"}})
                                     .className("sidebar-template-radio"));
            }
            // Reached when all template rows of the measurement had an empty id.
            if (radios.empty()) continue;
            // Each measurement has its own radio group, so a single choice across the tree depends
            // on this value: it stays null unless the group holds the selected id. With "7"
            // selected, a group of 5 and 7 gets "7" and a group of 8 and 9 gets null.
            Json group_value = nullptr;
            if (selected)
                for (const auto& v : values)
                    if (v.get<std::string>() == *selected) group_value = *selected;
            const std::string comment = db::to_text(m->get("comment"));
            std::vector<Component> head = {
                kit::Badge(format_measurement_time(db::to_json(m->get("created_at"))),
                           {{"variant", "light"}, {"color", "orange"}, {"tt", "none"}, {"radius", "sm"}})
                    .className("sidebar-measurement-time")};
            if (!comment.empty())
                head.push_back(kit::Text(comment, {{"size", "sm"}, {"c", "dimmed"}}).className("sidebar-measurement-comment"));
            // The group's key joins the sample and measurement ids, which tells the groups apart
            // within the tree; for sample 3 and measurement 12 it is "3:12".
            blocks.push_back(kit::Stack(
                {
                    kit::Group(head, {{"gap", "xs"}, {"wrap", "nowrap"}}).className("sidebar-measurement-head"),
                    kit::RadioGroup(kit::Stack(radios, {{"gap", "md"}}), {{"value", group_value}})
                        .id(Id{{"type", "tpl-group"}, {"key", sid + ":" + mid}})
                        .className("sidebar-template-group"),
                    kit::Divider({{"variant", "dashed"}}),
                },
                {{"gap", "xs"}}).className("sidebar-measurement"));
        }
        if (blocks.empty()) continue;
        const std::string name = db::to_text(s.get("name"));
        // Only samples that get an item on this page are added, so open ids from other pages are
        // dropped from the accordion's value.
        if (std::find(open_samples.begin(), open_samples.end(), sid) != open_samples.end()) open.push_back(sid);
        items.push_back(kit::AccordionItem(
            {
                kit::AccordionControl(kit::Text(name.empty() ? "-" : name, {{"fw", 600}, {"size", "sm"}})),
                kit::AccordionPanel(kit::Stack(blocks, {{"gap", "sm"}})),
            },
            {{"value", sid}}));
    }
    // Samples and measurements were found, but no template survived for any of them. The total is
    // still passed on and may be above zero here.
    if (items.empty()) return {centred_text(TREE_NO_SAMPLES), total};
    // Items the user had open stay open across rebuilds (a pick rebuilds the tree); none at first.
    return {kit::Accordion(items, {{"multiple", true}, {"variant", "separated"}, {"radius", "sm"}, {"value", open}})
                .id(Id{{"type", "samples-accordion"}, {"key", "tree"}})
                .className("sidebar-samples-accordion"),
            total};
}

TreeUpdateResult update_tree(const TreeUpdateInput& in) {
    // Pages count from zero. An unreadable stored page counts as 0, and a negative one is raised
    // to 0.
    long long page = std::max(0LL, int_of(in.stored_page).value_or(0));
    const int size = coerce_page_size(in.page_size);
    // A filter change wins over the buttons and returns to the first page, as the old page number
    // means nothing for a new result set. Next is not limited here because the total is not known
    // until the query has run.
    if (in.filter_triggered) page = 0;
    else if (in.prev_triggered) page = std::max(page - 1, 0LL);
    else if (in.next_triggered) page = page + 1;

    const auto from_ts = parse_filter_datetime(in.filters.start);
    const auto to_ts = parse_filter_datetime(in.filters.end);
    const auto sample_q = filter_text(in.filters.sample);
    const auto comment_q = filter_text(in.filters.comment);
    const auto template_q = filter_text(in.filters.template_name);
    std::optional<std::string> selected;
    // The id is compared as text in the tree, so a stored number 7 and the text "7" select the
    // same template.
    if (!in.selected_template_id.is_null()) {
        std::string t = text_of(in.selected_template_id);
        if (!t.empty()) selected = t;
    }

    SamplesTree built =
        build_samples_tree(sample_q, from_ts, to_ts, comment_q, template_q, page, size, selected, in.open_samples);
    long long total = built.total;
    // Subtracting one first keeps a full last page from adding an empty one: with size 20, a total
    // of 40 gives 39 / 20 = 1, and 45 gives 44 / 20 = 2.
    const long long last_page = total > 0 ? std::max((total - 1) / size, 0LL) : 0;
    // Happens when the stored page is out of date, for example page 5 after the total has shrunk
    // to 45. The page drops to 2 and the tree is built again for it, since the first build was for
    // a page past the end.
    if (total > 0 && page > last_page) {
        page = last_page;
        built = build_samples_tree(sample_q, from_ts, to_ts, comment_q, template_q, page, size, selected,
                                   in.open_samples);
        total = built.total;
    }

    TreeUpdateResult out;
    out.page = page;
    out.tree = std::move(built.tree);
    out.total = total;
    if (total <= 0) {
        out.status = std::string(STATUS_NO_SAMPLES);
        out.prev_disabled = out.next_disabled = true;
        return out;
    }
    // The page is zero-based while the shown range is one-based. Page 2 of size 20 with a total of
    // 45 gives 41 and min(45, 60) = 45, shown as "Samples 41-45 of 45 (page 3/3)".
    const long long start_idx = page * size + 1, end_idx = std::min(total, (page + 1) * size);
    out.status = "Samples " + std::to_string(start_idx) + "-" + std::to_string(end_idx) + " of " +
                 std::to_string(total) + " (page " + std::to_string(page + 1) + "/" + std::to_string(last_page + 1) +
                 ")";
    // On a single page both tests hold, so both buttons are disabled.
    out.prev_disabled = page <= 0;
    out.next_disabled = page >= last_page;
    return out;
}

std::optional<std::string> pick_single_template(const std::vector<Json>& values, int trigger_index,
                                                const Json& current) {
    // The negative test must come before the cast, as -1 would turn into a huge unsigned index.
    if (values.empty() || trigger_index < 0 || std::size_t(trigger_index) >= values.size()) return std::nullopt;
    const Json& v = values[std::size_t(trigger_index)];
    // A group without a choice reports null. That must not clear a selection made in another
    // group.
    if (v.is_null()) return std::nullopt;
    const std::string picked = text_of(v);
    if (picked.empty()) return std::nullopt;
    // Picking the current template again reports no change. The comparison is made on texts, so an
    // id stored as a number still matches the radio's text value.
    if (!current.is_null() && text_of(current) == picked) return std::nullopt;
    return picked;
}

// Reads the stored flag by truthiness: null, false, 0, "" and empty containers count as closed, so
// the first click on an unset flag opens the sidebar. Any non-empty text counts as open, even
// "false".
SidebarState toggle_left_sidebar(const Json& was_open) {
    bool open_before = false;
    if (was_open.is_boolean()) open_before = was_open.get<bool>();
    else if (was_open.is_number()) open_before = was_open.get<double>() != 0;
    else if (was_open.is_string()) open_before = !was_open.get_ref<const std::string&>().empty();
    else if (was_open.is_array() || was_open.is_object()) open_before = !was_open.empty();
    const bool now_open = !open_before;
    if (now_open) return {"left-sidebar", "main", "<", "sidebar-toggle open", true};
    return {"left-sidebar closed", "main full", ">", "sidebar-toggle", false};
}

// Builds the static frame only. The tree area and the status text start empty and are meant to be
// filled from a TreeUpdateResult. The page store starts at 0 and the page size at "20", which
// agree with the defaults used by update_tree; the size options are texts, which coerce_page_size
// accepts. The page is kept in memory storage, the selected template in session storage.
Component build_left_panel() {
    // Shared by both date pickers and the page-size list, so their pop-ups all get the same
    // stacking level.
    const Json popover_z = {{"zIndex", 4000}};
    return kit::Stack(
               {
                   kit::Text("Samples", {{"fw", 700}, {"size", "sm"}}).className("sidebar-title"),
                   kit::Card(
                       {
                           kit::Text("Filters", {{"fw", 600}, {"size", "sm"}}).className("sidebar-card-title"),
                           kit::Group(
                               {
                                   kit::DateTimePicker({{"label", "Start"},
                                                        {"withSeconds", true},
                                                        {"value", nullptr},
                                                        {"clearable", true},
                                                        {"size", "xs"},
                                                        {"valueFormat", "YYYY-MM-DD HH:mm:ss"},
                                                        {"popoverProps", popover_z}})
                                       .id("db-start")
                                       .style({{"flex", 1}, {"minWidth", 0}}),
                                   kit::DateTimePicker({{"label", "End"},
                                                        {"withSeconds", true},
                                                        {"value", nullptr},
                                                        {"clearable", true},
                                                        {"size", "xs"},
                                                        {"valueFormat", "YYYY-MM-DD HH:mm:ss"},
                                                        {"popoverProps", popover_z}})
                                       .id("db-end")
                                       .style({{"flex", 1}, {"minWidth", 0}}),
                               },
                               {{"gap", "xs"}, {"grow", true}, {"wrap", "nowrap"}}),
                           kit::TextInput({{"placeholder", "Sample name contains..."}, {"size", "xs"}, {"value", ""}})
                               .id("db-sample"),
                           kit::TextInput({{"placeholder", "Comment contains..."}, {"size", "xs"}, {"value", ""}})
                               .id("db-comment"),
                           kit::TextInput({{"placeholder", "Template name contains..."}, {"size", "xs"}, {"value", ""}})
                               .id("db-template"),
                       },
                       {{"withBorder", true}, {"radius", "md"}, {"padding", "sm"}})
                       .className("sidebar-filters-card"),
                   kit::Card(
                       {
                           kit::Group(
                               {
                                   kit::Button("Prev", {{"n_clicks", 0}, {"size", "xs"}, {"variant", "default"}})
                                       .id("db-page-prev")
                                       .className("sidebar-page-btn sidebar-page-prev"),
                                   kit::Button("Next", {{"n_clicks", 0}, {"size", "xs"}, {"variant", "default"}})
                                       .id("db-page-next")
                                       .className("sidebar-page-btn sidebar-page-next"),
                                   kit::Select({{"data", Json::array({"20", "50", "100"})},
                                                {"value", "20"},
                                                {"allowDeselect", false},
                                                {"clearable", false},
                                                {"size", "xs"},
                                                {"w", 96},
                                                {"comboboxProps", popover_z}})
                                       .id("db-page-size")
                                       .className("sidebar-page-size-select"),
                               },
                               {{"gap", "xs"}, {"wrap", "nowrap"}}),
                           kit::Text("", {{"size", "xs"}, {"c", "dimmed"}, {"mt", 6}}).id("db-page-status"),
                       },
                       {{"withBorder", true}, {"radius", "md"}, {"padding", "sm"}})
                       .className("sidebar-pagination-card"),
                   kit::ScrollArea({}, {{"type", "auto"}, {"offsetScrollbars", true}})
                       .id("samples-tree")
                       .className("sidebar-tree")
                       .style({{"flex", "1 1 0"}, {"minHeight", 0}}),
                   webui::core::Store("db-tree-page", 0, webui::core::Storage::memory),
                   webui::core::Store("selected-template-id", nullptr, webui::core::Storage::session),
                   webui::core::Download("points-download"),
               },
               {{"gap", "sm"}, {"h", "100%"}})
        .className("sidebar-panel");
}

}  // namespace zorovuder::ui::dashboard
