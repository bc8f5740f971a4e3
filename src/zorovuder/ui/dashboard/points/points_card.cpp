/*
 * Builds the points card and the detail card of the dashboard and connects their callbacks. A
 * template choice builds a new points grid, and the new grid's id then triggers the row load. A
 * selected row or clicked cell writes a request; the spectra fetched for it go into two memory
 * stores, which draw the detail card and fill its grids. Toggle buttons and cell clicks end in
 * update_stores_cb, the one callback here that writes single-store and sweep-store. Handlers read
 * their arguments by position, so each index must match the order given in
 * register_points_callbacks.
 */
#include "zorovuder/ui/dashboard/points/points_card.hpp"

#include <cstdlib>

#include "zorovuder/core/data_engine/sample_tree.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/ui/auth_access/auth_access.hpp"
#include "zorovuder/ui/dashboard/points/point_detail.hpp"
#include "zorovuder/ui/dashboard/points/points_data.hpp"
#include "zorovuder/ui/dashboard/points/points_grid.hpp"
#include "zorovuder/ui/dashboard/points/selection_updates.hpp"
#include "zorovuder/ui/dashboard/selection_model.hpp"

namespace zorovuder::ui::dashboard::points {

using namespace webui;

namespace {

std::shared_ptr<spdlog::logger> log() {
    // The static makes the lookup happen once, on the first call; later calls only copy the shared
    // pointer.
    static const auto l = core::utils::get_logger("zorovuder.ui.dashboard.points");
    return l;
}

// The variable is read again on each call, and only the exact text "1" turns the timing log on:
// "true", "01" or an unset variable leave it off.
bool debug_time() {
    const char* v = std::getenv("HALVEX_DEBUG_TIME");
    return v && std::string(v) == "1";
}

// Served by the application itself (no network), shown as a block of the given size.
Component offline_icon(const std::string& name, int size = 20) {
    // The alt text is empty because the button around the icon already carries its meaning in
    // aria-label; a text here would be read out twice.
    return html::Img({{"src", "/assets/icons/" + name + ".svg"},
                      {"alt", ""},
                      {"width", size},
                      {"height", size},
                      {"style", {{"display", "block"}, {"width", size}, {"height", size}}}});
}

// Gives every icon button its click counter, look and hint. The one tooltip text is used twice, as
// the visible hint and as the aria-label, since the button itself holds only a picture.
Component action_button(Id id, const std::string& icon, const std::string& tooltip, bool disabled = false) {
    // The counter starts at 0, and the click handlers for toggles and detail downloads rely on
    // that: they take a count of 0 or less as "not clicked".
    Json props = {{"n_clicks", 0},     {"variant", "filled"}, {"color", "orange"}, {"radius", "xl"},
                  {"size", "lg"},      {"aria-label", tooltip}, {"disabled", disabled}};
    return kit::Tooltip(kit::ActionIcon(offline_icon(icon), std::move(props)).id(std::move(id)).className("points-action"),
                        {{"label", tooltip}, {"withArrow", true}, {"openDelay", 300}});
}

// The checkboxes sit in one group, so the value of group_id is the list of chosen column keys; the
// visibility, row load and download callbacks read that list. The initial keys hold only until the
// user has a persisted choice.
Component column_picker(const std::string& button_id, const std::string& group_id, std::vector<Component> boxes,
                        Json initial) {
    return kit::Popover(
        {
            kit::PopoverTarget(html::Div(action_button(button_id, "columns", "Visible columns"))),
            kit::PopoverDropdown(kit::Stack(
                {
                    kit::Text("Visible columns", {{"fw", 600}, {"size", "sm"}}),
                    kit::CheckboxGroup(kit::SimpleGrid(std::move(boxes), {{"cols", 2}, {"spacing", "xs"}, {"verticalSpacing", 6}}),
                                       {{"value", std::move(initial)}, {"persistence", "local"}})
                        .id(group_id),
                },
                {{"gap", "xs"}})),
        },
        {{"width", 320}, {"position", "bottom-end"}, {"withArrow", true}, {"shadow", "md"}, {"zIndex", 4000}});
}

// The text passed in is a placeholder such as "Rows: -"; callbacks later replace the children of
// the component with this id, so the id must match an Output in register_points_callbacks.
Component badge(const std::string& id, const std::string& text) {
    return kit::Badge(text, {{"variant", "light"}, {"tt", "none"}, {"color", "gray"}, {"size", "lg"}, {"radius", "sm"}})
        .id(id)
        .className("points-meta-badge");
}

// Turns a list of key views into a JSON array of owned strings in the same order, which is the
// form the checkbox group takes as its value.
Json str_list(const auto& keys) {
    Json out = Json::array();
    for (auto k : keys) out.push_back(std::string(k));
    return out;
}

// Tells whether the session has a viewer user. Callbacks that read the database or hand out rows
// ask this themselves, because each can be called on its own, whatever the page shows.
bool has_viewer(Callback& cb) { return auth_access::viewer_user(cb.session()).has_value(); }

// The template is part of the grid's identifier, so a grid built for another template has a new
// id. That new id is the input which starts load_points_rowdata.
Id points_grid_id(const std::string& tpl) { return Id{{"type", "points-grid"}, {"tpl", tpl}}; }

// An output with an ALL pattern takes a list with one entry per matching component. This repeats
// one value n times, so n must be the size of the matching output_ids; n = 0 gives an empty list.
Out each_same(std::size_t n, const Json& value) {
    std::vector<Out> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) items.emplace_back(value);
    return Out::each(std::move(items));
}

// Keeps the positions: an empty optional becomes no_update in its slot rather than being dropped.
// For example {rows, nullopt} updates the first grid and leaves the second as it is, while a
// shorter list would no longer line up with the grids.
Out each_optional(const std::vector<std::optional<Json>>& values) {
    std::vector<Out> items;
    items.reserve(values.size());
    for (const auto& v : values) items.push_back(v ? Out(*v) : Out(no_update));
    return Out::each(std::move(items));
}

// The same rule as each_optional for a single output: nullopt leaves the component's present value
// alone, whereas a JSON null inside the optional would be written.
Out optional_out(const std::optional<Json>& v) { return v ? Out(*v) : Out(no_update); }

// Null becomes the empty string, so callers can test for a missing id with empty() alone.
std::string text(const Json& v) { return v.is_null() ? std::string() : text_of(v); }

// Pattern arguments arrive as a list even when the page holds one grid. The first entry stands for
// that grid, and null stands for a page without any.
Json first_value(const Arg& arg) {
    const auto& items = arg.items();
    return items.empty() ? Json(nullptr) : items.front().value;
}

// ---- the points grid -----------------------------------------------------------------------------

// The select-all button names the template whose grid it acts on. It is rebuilt inside its slot rather
// than given a new identifier in place: a component whose identifier changes counts as new, which would
// run this callback again as an initial call.
Component points_toggle_button(const std::string& tpl, bool disabled) {
    return action_button(Id{{"type", "btn-points-toggle"}, {"tpl", tpl}}, "select-all", "Select all / Clear all", disabled);
}

Outputs render_points_grid(Callback& cb) {
    // Without a usable template or a viewer, all five outputs are still filled: a hint in place of
    // the grid, dashes in the badges, and a disabled toggle button under the placeholder template.
    // Nothing of an earlier template stays on the page.
    const auto tpl = normalize_template_id(cb.input(0).json());
    if (!tpl || !has_viewer(cb))
        return {kit::Center(kit::Text("Select a template on the left.", {{"c", "dimmed"}, {"size", "sm"}}), {{"h", 120}})
                    .json(),
                "Sample: -", "Comment: -", "Template: -",
                points_toggle_button(std::string(PENDING_TEMPLATE), true).json()};
    const TemplateMeta meta = get_template_meta(*tpl);
    // Column choice and page size are read as state, so they shape a newly built grid but changing
    // them does not rebuild it. The grid is returned with its properties only; its rows come from
    // load_points_rowdata.
    const auto visible = normalize_points_visible_cols(cb.state(0).json());
    const std::int64_t page_size = page_size_from(cb.state(1).json());
    Component grid = webui::core::Grid(points_grid_props(visible, page_size)).id(points_grid_id(*tpl));
    auto or_dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    return {std::move(grid).json(), "Sample: " + or_dash(meta.sample_name), "Comment: " + or_dash(meta.comment),
            "Template: " + or_dash(meta.template_name), points_toggle_button(*tpl, false).json()};
}

Outputs load_points_rowdata(Callback& cb) {
    // The number of grids now on the page. It fixes the length of the list returned for the
    // rowData output, which is a pattern; with no grid the list is empty and only the badge is
    // reset.
    const std::size_t grids = cb.output_ids(0).size();
    if (grids == 0) return {Out::each({}), "Rows: -"};
    const auto tpl = normalize_template_id(cb.state(0).json());
    // This comes before the viewer check on purpose of order: a missing template empties the grids
    // for anyone, while a missing viewer with a template set leaves the page untouched.
    if (!tpl) return {each_same(grids, Json::array()), "Rows: -"};
    if (!has_viewer(cb)) return prevent_update;
    const Json& single = cb.state(1).json();
    const Json& sweep = cb.state(2).json();
    const auto visible = normalize_points_visible_cols(cb.input(1).json());
    const std::int64_t limit = points_grid_max_rows();
    PointRowsLoad load = load_point_rows(*tpl, limit);
    std::unordered_map<std::string, PointCounts> counts;
    // Spectra counts need a query of their own, so they are fetched only when the stores or the
    // visible columns call for them. Otherwise decorate_point_rows gets nullptr, which tells it
    // that no counts were loaded, unlike an empty map.
    const bool need_counts = spectra_counts_needed(single, sweep, visible);
    if (need_counts) counts = template_spectra_counts(*tpl);
    // Changes load.rows in place, adding what the selection stores say about each point. It must
    // run before the rows are returned, since the stores are only state here and a later selection
    // does not start this callback again.
    decorate_point_rows(load.rows, single, sweep, need_counts ? &counts : nullptr);
    // Logs one sample row with at most ten of its keys, to show in which form created_at arrives.
    // The check for empty rows must stay ahead of front().
    if (debug_time() && !load.rows.empty()) {
        const Json& first = load.rows.front();
        std::string keys;
        int n = 0;
        for (auto it = first.begin(); it != first.end() && n < 10; ++it, ++n) keys += (n ? ", " : "") + repr_of(Json(it.key()));
        const Json ca = first.value("created_at", Json(nullptr));
        log()->warn("[TIME] sample parent row created_at={} type={} keys=[{}]", repr_of(ca), ca.type_name(), keys);
    }
    // The badge text gets three numbers: the rows loaded, the total that load_point_rows reports,
    // and the limit, so it can tell a cut list from a complete one.
    const std::string status = points_row_status(std::int64_t(load.rows.size()), load.total, limit);
    return {each_same(grids, load.rows), status};
}

Outputs update_column_visibility(Callback& cb) {
    const std::size_t grids = cb.output_ids(0).size();
    if (grids == 0) return prevent_update;
    // Only the column state is sent, so rows, selection and page of the grid are not rebuilt when
    // a checkbox in the picker changes.
    return {each_same(grids, points_column_state(normalize_points_visible_cols(cb.input(0).json())))};
}

// Takes the first grid event that carries a usable page size and stores it for the next grid that
// is built. Events without an object, without pageSize or with a size of 0 or less are passed
// over.
Outputs remember_points_page_size(Callback& cb) {
    for (const auto& item : cb.input(0).items()) {
        const Json& info = item.value;
        if (!info.is_object() || !info.contains("pageSize")) continue;
        const Json& ps = info["pageSize"];
        // JSON numbers may arrive as floats, so a whole float counts as an integer: 50.0 is taken
        // as 50, while 50.5 fails the comparison with its truncated value 50 and is skipped.
        if (!ps.is_number_integer() && !(ps.is_number_float() && ps.get<double>() == double(ps.get<long long>())))
            continue;
        const long long size = ps.get<long long>();
        if (size <= 0) continue;
        const Json& stored = cb.state(0).json();
        // Pagination events also arrive when only the page changes. With 50 stored and 50
        // reported, nothing is written, so the store does not change on every page turn.
        if (stored.is_number() && stored.get<double>() == double(size)) return no_update;
        return Json(size);
    }
    return no_update;
}

Outputs download_points_table(Callback& cb) {
    const auto tpl = normalize_template_id(cb.state(0).json());
    if (!tpl || !has_viewer(cb)) return no_update;
    // Two candidates for the export: the rows as the grid shows them and its full row data.
    // rows_for_download picks between them and returns a pointer, so both are kept as named locals
    // that live until make_csv has read the rows.
    const Json visible_rows = first_value(cb.state(1));
    const Json row_data = first_value(cb.state(2));
    const Json* rows = rows_for_download(visible_rows, row_data);
    if (!rows) return no_update;
    // The file has the columns chosen in the picker, not a fixed set. If none is left after
    // mapping the choice to CSV columns, no file is sent.
    const CsvColumns cols = points_csv_columns(normalize_points_visible_cols(cb.state(3).json()));
    if (cols.empty()) return no_update;
    const TemplateMeta meta = get_template_meta(*tpl);
    return download_bytes(make_csv(*rows, cols), points_csv_filename(meta.sample_name, meta.comment, meta.template_name),
                          "text/csv;charset=utf-8");
}

Outputs request_point_spectra(Callback& cb) {
    // Gets the request already stored, the selected rows and the clicked cell, and decides from
    // these whether a new request is due. An empty result leaves the stored request alone, so
    // fetch_point_spectra is not started again.
    auto req = point_spectra_request(cb.state(0).json(), first_value(cb.input(0)), first_value(cb.input(1)));
    if (!req) return no_update;
    return *req;
}

// ---- the detail card -----------------------------------------------------------------------------

Outputs fetch_point_spectra(Callback& cb) {
    // Turns a request into the contents of both spectra stores. A request without a point id, such
    // as the null the store starts with, stops here and leaves the stores as they are.
    const Json& req = cb.input(0).json();
    if (!req.is_object() || req.empty() || !req.contains("point_id") || text(req["point_id"]).empty())
        return prevent_update;
    if (!has_viewer(cb)) return prevent_update;
    const std::string pid = text(req["point_id"]);
    // Both lists are filled before either is returned. If the sweep query throws after the single
    // query succeeded, both stores are emptied, so the page never shows half of a point;
    // render_point_detail then shows its "No spectra loaded" text.
    try {
        Json single = Json::array(), sweep = Json::array();
        for (const auto& r : core::data_engine::spectra_by_point(pid)) single.push_back(plain_row(r));
        for (const auto& r : core::data_engine::spectra_sweep_by_point(pid)) sweep.push_back(plain_row(r));
        return {std::move(single), std::move(sweep)};
    } catch (const std::exception& e) {
        log()->error("Failed to load spectra of point_id={}. ({})", pid, e.what());
        return {Json::array(), Json::array()};
    }
}

Outputs render_point_detail(Callback& cb) {
    const Json& single = cb.input(0).json();
    const Json& sweep = cb.input(1).json();
    const Json& req = cb.input(2).json();
    // A null or empty point id counts as no request, the same test that fetch_point_spectra makes
    // before it loads anything.
    const bool has_request = req.is_object() && req.contains("point_id") && !text(req["point_id"]).empty();
    // One kind is enough to draw the card: with 12 single rows and no sweep rows, empty is false
    // and the card appears. A store that does not hold an array counts as empty.
    const bool empty = (!single.is_array() || single.empty()) && (!sweep.is_array() || sweep.empty());
    if (!has_request || empty)
        return kit::Center(kit::Text("No spectra loaded. Select a point.", {{"c", "dimmed"}, {"size", "sm"}}),
                           {{"h", 60}})
            .json();
    // The id is taken from the loaded rows and not from the request, so the identifiers of the
    // card's grids and buttons belong to the spectra in the stores even if the request already
    // names another point.
    return build_point_detail_card(detail_point_id(single, sweep)).json();
}

Outputs toggle_child_controls(Callback& cb) {
    const Json shown = {{"display", "flex"}, {"gap", 8}, {"alignItems", "center"}};
    const Json hidden = {{"display", "none"}};
    // Only the value "sweep" swaps the two groups. Any other tab value shows the single controls,
    // which agrees with the styles build_point_detail_card gives them at first.
    if (cb.input(0).str() == "sweep") return {hidden, shown};
    return {shown, hidden};
}

Outputs children_rowdata(Callback& cb) {
    ChildrenRowdataInput in;
    // Tells update_children_rowdata whether new spectra arrived or only the selection changed,
    // since all four stores start this callback.
    in.spectra_triggered = cb.is_triggered("point-spectra-store") || cb.is_triggered("point-spectra-sweep-store");
    in.single_spectra = cb.input(0).json();
    in.sweep_spectra = cb.input(1).json();
    in.single_store = cb.input(2).json();
    in.sweep_store = cb.input(3).json();
    in.request = cb.state(0).json();
    for (const auto& id : cb.state(1).ids()) in.single_grid_pids.push_back(id.get("pid"));
    in.single_grid_rows = cb.state(2).values();
    in.sweep_grid_rows = cb.state(3).values();
    // The outputs list exactly the grids the page holds.
    in.single_grid_rows.resize(cb.output_ids(0).size());
    // As above for the sweep grids: surplus entries are cut and missing ones are added as null, so
    // the result has one entry per output slot.
    in.sweep_grid_rows.resize(cb.output_ids(1).size());
    const ChildrenRowdata r = update_children_rowdata(in);
    // The single badge stands for the whole result. When it is absent nothing changes; when it is
    // present the other two badges are dereferenced below without a test, so
    // update_children_rowdata must set all three together.
    if (!r.single_badge) return prevent_update;
    // The order of the tests matters: the list must have an entry, the entry must hold a value,
    // and that value must not be empty before its first row is read.
    if (debug_time() && in.spectra_triggered && r.single_rows.size() && r.single_rows[0] && !r.single_rows[0]->empty()) {
        const Json& t = (*r.single_rows[0])[0].value("time", Json(nullptr));
        log()->warn("[TIME] sample spec row time={} type={}", repr_of(t), t.type_name());
    }
    return {each_optional(r.single_rows), each_optional(r.sweep_rows), *r.meas_badge, *r.single_badge, *r.sweep_badge};
}

// Serves both detail grids. It is registered once for the single grids and once for the sweep
// grids, and needs no switch because output 0 and input 0 belong to the kind it was registered
// for.
Outputs column_visibility_of(Callback& cb) {
    const std::size_t grids = cb.output_ids(0).size();
    if (grids == 0) return prevent_update;
    return {each_same(grids, detail_column_state(normalize_detail_visible_cols(cb.input(0).json())))};
}

Outputs download_child_table(Callback& cb) {
    if (!has_viewer(cb)) return no_update;
    // The kind is read from the type of the button that fired, and it selects the state positions
    // below: 0, 1 and 4 for single spectra, 2, 3 and 5 for sweeps.
    const bool sweep = cb.is_triggered_type("btn-sweep-download");
    if (!sweep && !cb.is_triggered_type("btn-single-download")) return no_update;
    // A download button that has just been put on the page has the count 0 or none. Requiring a
    // positive count from every trigger keeps a newly drawn card from starting a download.
    for (const auto& t : cb.triggered())
        if (!t.value.is_number() || t.value.get<double>() <= 0) return no_update;
    const Json visible_rows = first_value(cb.state(sweep ? 2 : 0));
    const Json row_data = first_value(cb.state(sweep ? 3 : 1));
    const Json* rows = rows_for_download(visible_rows, row_data);
    if (!rows) return no_update;
    const CsvColumns cols = detail_csv_columns(normalize_detail_visible_cols(cb.state(sweep ? 5 : 4).json()));
    if (cols.empty()) return no_update;
    const Json& req = cb.state(6).json();
    std::optional<std::string> tpl;
    // The template named in the request goes first, because the spectra on show were loaded for
    // that request. The template selected on the left is only the fallback.
    if (req.is_object() && req.contains("template_id")) tpl = normalize_template_id(req["template_id"]);
    if (!tpl) tpl = normalize_template_id(cb.state(7).json());
    // Without any template the names stay at their defaults and the download still goes ahead; the
    // template is needed for the file name, not for the rows.
    TemplateMeta meta;
    if (tpl) meta = get_template_meta(*tpl);
    const Json meas = req.is_object() && req.contains("measurement_no") ? req["measurement_no"] : Json(nullptr);
    return download_bytes(make_csv(*rows, cols),
                          detail_csv_filename(meta.sample_name, meta.comment, meta.template_name, meas, sweep),
                          "text/csv;charset=utf-8");
}

// ---- selection updates -----------------------------------------------------------------------------

std::vector<Json> id_keys(const Arg& ids_state, const char* key) {
    std::vector<Json> out;
    for (const auto& id : ids_state.ids()) out.push_back(id.get(key));
    return out;
}

Outputs update_stores_cb(Callback& cb) {
    UpdateStoresInput in;
    in.template_id = cb.input(0).json();
    StoreTrigger trig;
    // A template change wins over anything else that fired in the same call, so clicks belonging
    // to the previous template are not applied on top of it.
    if (cb.is_triggered("selected-template-id")) {
        trig.kind = TriggerKind::template_changed;
    } else {
        // The first trigger that passes the tests is used and the rest are ignored. Each call
        // therefore leads to one selection change.
        for (const auto& t : cb.triggered()) {
            if (!t.id.is_pattern()) continue;
            const std::string type = t.id.type();
            const bool is_click = t.property == "n_clicks";
            // A button that was only inserted reports a count of 0 or none; taking that as a click
            // would toggle a whole selection when a card is drawn. Cell clicks have no counter and
            // skip this test.
            if (is_click && (!t.value.is_number() || t.value.get<double>() <= 0)) continue;
            // Maps the component type to a kind of change, with the template or point from its id.
            // A click on the sweep toggle of point 17 gives {sweep_toggle, 17, null}; the cell
            // cases also pass the cell event, which the toggles do not have. The type names must
            // match those used in the layouts.
            if (type == "btn-points-toggle") trig = {TriggerKind::points_toggle, t.id.get("tpl"), nullptr};
            else if (type == "btn-single-toggle") trig = {TriggerKind::single_toggle, t.id.get("pid"), nullptr};
            else if (type == "btn-sweep-toggle") trig = {TriggerKind::sweep_toggle, t.id.get("pid"), nullptr};
            else if (type == "points-grid") trig = {TriggerKind::points_cell, t.id.get("tpl"), t.value};
            else if (type == "point-spec-grid") trig = {TriggerKind::spec_cell, t.id.get("pid"), t.value};
            else if (type == "point-sweep-grid") trig = {TriggerKind::sweep_cell, t.id.get("pid"), t.value};
            else continue;
            break;
        }
    }
    if (trig.kind == TriggerKind::none) return prevent_update;
    // A template change needs no viewer, whereas every change started by a click does.
    if (trig.kind != TriggerKind::template_changed && !has_viewer(cb)) return prevent_update;
    in.trigger = std::move(trig);
    in.points_grid_tpls = id_keys(cb.state(0), "tpl");
    in.points_toggle_tpls = id_keys(cb.state(1), "tpl");
    in.single_toggle_pids = id_keys(cb.state(2), "pid");
    in.sweep_toggle_pids = id_keys(cb.state(3), "pid");
    // The row data of the points grids is passed by pointer, which avoids copying whole tables on
    // each click. The pointers reach into the callback's own arguments and may not be used after
    // it returns.
    for (const auto& item : cb.state(4).items()) in.points_grid_views.push_back(&item.value);
    in.spec_grid_rows = cb.state(5).values();
    in.sweep_grid_rows = cb.state(6).values();
    in.single_store = cb.state(7).json();
    in.sweep_store = cb.state(8).json();
    in.debounce = cb.state(9).json();
    // Padding for the pointer list below. It is static so that its address stays valid however
    // many entries point to it.
    static const Json no_rows = Json::array();
    // Output 3 is the row transaction of the points grids. Views and template ids are brought to
    // that length, so one index names the grid, its template, its rows and its transaction; a grid
    // without rows points to the empty array instead of null.
    in.points_grid_views.resize(cb.output_ids(3).size(), &no_rows);
    in.points_grid_tpls.resize(in.points_grid_views.size());
    // The query is handed in as a function, so update_stores itself decides if and for which
    // points the totals are fetched.
    UpdateStoresResult r = update_stores(in, [](const std::string& tpl, const std::vector<std::string>& pids) {
        return fetch_point_totals(tpl, pids);
    });
    // Parts without a value become no_update. A click that changes only the single selection can
    // thus leave the sweep store alone, and the callbacks listening to that store are not started.
    return {optional_out(r.single_store), optional_out(r.sweep_store), optional_out(r.debounce),
            each_optional(r.transactions)};
}

}  // namespace

// ---- layouts -------------------------------------------------------------------------------------------

Component build_point_detail_card(const std::string& pid) {
    // Builds the buttons of one kind. The kind becomes part of the button type: "single" gives
    // "btn-single-toggle" and "btn-single-download", the names that update_stores_cb and
    // download_child_table compare with. The column button and group ids are passed in because
    // they do not follow that pattern.
    auto controls = [&](const char* kind, const char* cols_button, const char* cols_group) {
        std::vector<Component> boxes;
        for (const auto& f : DETAIL_FIELDS)
            boxes.push_back(kit::Checkbox({{"value", std::string(f.key)}, {"label", std::string(f.header)}, {"size", "xs"}}));
        return std::vector<Component>{
            action_button(Id{{"type", std::string("btn-") + kind + "-toggle"}, {"pid", pid}}, "select-all",
                          "Select all / Clear all"),
            action_button(Id{{"type", std::string("btn-") + kind + "-download"}, {"pid", pid}}, "download",
                          "Download table"),
            column_picker(cols_button, cols_group, std::move(boxes), str_list(DEFAULT_DETAIL_VISIBLE_COLS)),
        };
    };
    // Both grids start with the default columns. A persisted choice is applied afterwards by the
    // column visibility callbacks, which also run when the card appears.
    const std::vector<std::string> defaults(DEFAULT_DETAIL_VISIBLE_COLS.begin(), DEFAULT_DETAIL_VISIBLE_COLS.end());
    // Both tab panels stay mounted, so the sweep grid is on the page while the single tab is open
    // and receives its rows and selection like the visible one. The row data is left to
    // update_children_rowdata.
    return kit::Card(
               {
                   kit::Group(
                       {
                           kit::Text("Info for selected point", {{"fw", 600}, {"size", "sm"}}),
                           kit::Group({badge("child-meas-meta", "Meas#: -"), badge("child-single-meta", "single 0/0"),
                                       badge("child-sweep-meta", "sweep 0/0")},
                                      {{"gap", 6}}),
                           html::Div({
                               html::Div(controls("single", "spec-cols-popover-btn", "spec-visible-cols"))
                                   .id("child-spec-controls")
                                   .style({{"display", "flex"}, {"gap", 8}, {"alignItems", "center"}}),
                               html::Div(controls("sweep", "sweep-cols-popover-btn", "sweep-visible-cols"))
                                   .id("child-sweep-controls")
                                   .style({{"display", "none"}}),
                           }),
                       },
                       {{"justify", "space-between"}, {"align", "center"}, {"wrap", "wrap"}, {"gap", "xs"}}),
                   webui::core::Download("child-table-download"),
                   kit::Tabs(
                       {
                           kit::TabsList({kit::TabsTab("Single", {{"value", "spec"}}), kit::TabsTab("Sweep", {{"value", "sweep"}})}),
                           kit::TabsPanel(webui::core::Grid(detail_grid_props(defaults)).id(Id{{"type", "point-spec-grid"}, {"pid", pid}}),
                                          {{"value", "spec"}, {"pt", "xs"}}),
                           kit::TabsPanel(webui::core::Grid(detail_grid_props(defaults)).id(Id{{"type", "point-sweep-grid"}, {"pid", pid}}),
                                          {{"value", "sweep"}, {"pt", "xs"}}),
                       },
                       {{"value", "spec"}, {"keepMounted", true}, {"color", "orange"}})
                       .id("child-tabs"),
               },
               {{"withBorder", true}, {"padding", "sm"}, {"radius", "md"}})
        .className("point-detail-card");
}

Component build_points_card() {
    // Builds the fixed frame of the points area: header, stores and two empty containers that
    // callbacks fill. The stores live here and not in the detail card, so they survive each redraw
    // of that card.
    std::vector<Component> boxes;
    // The extra columns come before the point columns in the picker. Each checkbox value is a
    // column key, and it must be one that normalize_points_visible_cols knows.
    for (const auto& [key, header] : EXTRA_GRID_COLS)
        boxes.push_back(kit::Checkbox({{"value", std::string(key)}, {"label", std::string(header)}, {"size", "xs"}}));
    for (const auto& c : POINT_COLUMNS)
        boxes.push_back(kit::Checkbox({{"value", std::string(c.key)}, {"label", std::string(c.header)}, {"size", "xs"}}));
    // The selection and spectra stores use memory storage and start empty on each page load, while
    // the page size uses session storage and lasts through a reload of the tab. The toggle button
    // starts disabled under the placeholder template until render_points_grid replaces it inside
    // its slot.
    return kit::Card(
               {
                   kit::Group(
                       {
                           kit::Text("Points", {{"fw", 600}, {"size", "sm"}}),
                           kit::Group({badge("points-sample-meta", "Sample: -"), badge("points-comment-meta", "Comment: -"),
                                       badge("points-template-meta", "Template: -"), badge("points-row-meta", "Rows: -")},
                                      {{"gap", 6}}),
                           kit::Group(
                               {
                                   html::Div(points_toggle_button(std::string(PENDING_TEMPLATE), true)).id("points-toggle-slot"),
                                   action_button("btn-points-download", "download", "Download table"),
                                   column_picker("cols-popover-btn", "points-visible-cols", std::move(boxes),
                                                 str_list(DEFAULT_VISIBLE_COLS_UI)),
                               },
                               {{"gap", 8}}),
                       },
                       {{"justify", "space-between"}, {"align", "center"}, {"wrap", "wrap"}, {"gap", "xs"}}),
                   webui::core::Store("point-spectra-request", nullptr, webui::core::Storage::memory),
                   webui::core::Store("point-spectra-store", Json::array(), webui::core::Storage::memory),
                   webui::core::Store("point-spectra-sweep-store", Json::array(), webui::core::Storage::memory),
                   webui::core::Store("single-store", Json::object(), webui::core::Storage::memory),
                   webui::core::Store("sweep-store", Json::object(), webui::core::Storage::memory),
                   webui::core::Store("points-page-size", DEFAULT_POINTS_PAGE_SIZE, webui::core::Storage::session),
                   webui::core::Store("debounce", Json{{"ts", 0}, {"key", ""}, {"template_id", nullptr}}, webui::core::Storage::memory),
                   kit::Divider({{"my", 6}}),
                   html::Div().id("raster-ag-grid-container").className("points-grid-container"),
                   html::Div().id("point-detail-container").style({{"marginTop", 12}}),
               },
               {{"withBorder", true}, {"shadow", "sm"}, {"radius", "md"}, {"padding", "sm"}})
        .className("dash-points-card");
}

// ---- registration --------------------------------------------------------------------------------------

void register_points_callbacks(App& app) {
    // ALL matches any template or point, so one registration serves grids and buttons that do not
    // exist yet when the callbacks are registered.
    const Id points_grids{{"type", "points-grid"}, {"tpl", ALL}};
    const Id points_toggles{{"type", "btn-points-toggle"}, {"tpl", ALL}};
    const Id spec_grids{{"type", "point-spec-grid"}, {"pid", ALL}};
    const Id sweep_grids{{"type", "point-sweep-grid"}, {"pid", ALL}};
    const Id single_toggles{{"type", "btn-single-toggle"}, {"pid", ALL}};
    const Id sweep_toggles{{"type", "btn-sweep-toggle"}, {"pid", ALL}};

    // Runs on page load too, so the hint or the grid for an already selected template appears
    // without a click.
    app.callback({.name = "render_points_grid",
                  .outputs = {Output("raster-ag-grid-container", "children"), Output("points-sample-meta", "children"),
                              Output("points-comment-meta", "children"), Output("points-template-meta", "children"),
                              Output("points-toggle-slot", "children")},
                  .inputs = {Input("selected-template-id", "data")},
                  .state = {State("points-visible-cols", "value"), State("points-page-size", "data")}},
                 render_points_grid);

    // The grid's id is an input, which makes a newly built grid ask for its rows. The selection
    // stores are only state: a selection change must not reload the table, and update_stores sends
    // row transactions for it instead.
    app.callback({.name = "load_points_rowdata",
                  .outputs = {Output(points_grids, "rowData"), Output("points-row-meta", "children")},
                  .inputs = {Input(points_grids, "id"), Input("points-visible-cols", "value")},
                  .state = {State("selected-template-id", "data"), State("single-store", "data"),
                            State("sweep-store", "data")}},
                 load_points_rowdata);

    // No initial call is needed, because render_points_grid already builds the grid with the
    // chosen columns.
    app.callback({.name = "update_column_visibility",
                  .outputs = {Output(points_grids, "columnState")},
                  .inputs = {Input("points-visible-cols", "value")},
                  .prevent_initial_call = true},
                 update_column_visibility);

    // The store is both output and state. Reading it as state allows the comparison with the old
    // size without the callback starting itself.
    app.callback({.name = "remember_points_page_size",
                  .outputs = {Output("points-page-size", "data")},
                  .inputs = {Input(points_grids, "paginationInfo")},
                  .state = {State("points-page-size", "data")},
                  .prevent_initial_call = true},
                 remember_points_page_size);

    app.callback({.name = "download_points_table",
                  .outputs = {Output("points-download", "data")},
                  .inputs = {Input("btn-points-download", "n_clicks")},
                  .state = {State("selected-template-id", "data"), State(points_grids, "virtualRowData"),
                            State(points_grids, "rowData"), State("points-visible-cols", "value")},
                  .prevent_initial_call = true},
                 download_points_table);

    // The previous request is passed as state, so the handler can compare a new selection or click
    // with it.
    app.callback({.name = "request_point_spectra",
                  .outputs = {Output("point-spectra-request", "data")},
                  .inputs = {Input(points_grids, "selectedRows"), Input(points_grids, "cellClicked")},
                  .state = {State("point-spectra-request", "data")},
                  .prevent_initial_call = true},
                 request_point_spectra);

    app.callback({.name = "fetch_point_spectra",
                  .outputs = {Output("point-spectra-store", "data"), Output("point-spectra-sweep-store", "data")},
                  .inputs = {Input("point-spectra-request", "data")},
                  .prevent_initial_call = true},
                 fetch_point_spectra);

    // Runs initially as well, which puts the "No spectra loaded" text into the container before
    // any point is chosen.
    app.callback({.name = "render_point_detail",
                  .outputs = {Output("point-detail-container", "children")},
                  .inputs = {Input("point-spectra-store", "data"), Input("point-spectra-sweep-store", "data"),
                             Input("point-spectra-request", "data")}},
                 render_point_detail);

    app.callback({.name = "_toggle_child_controls",
                  .outputs = {Output("child-spec-controls", "style"), Output("child-sweep-controls", "style")},
                  .inputs = {Input("child-tabs", "value")}},
                 toggle_child_controls);

    // The selection stores are inputs here, unlike in load_points_rowdata, so the checkboxes and
    // the counts in the badges follow each selection change.
    app.callback({.name = "update_children_rowdata",
                  .outputs = {Output(spec_grids, "rowData"), Output(sweep_grids, "rowData"),
                              Output("child-meas-meta", "children"), Output("child-single-meta", "children"),
                              Output("child-sweep-meta", "children")},
                  .inputs = {Input("point-spectra-store", "data"), Input("point-spectra-sweep-store", "data"),
                             Input("single-store", "data"), Input("sweep-store", "data")},
                  .state = {State("point-spectra-request", "data"), State(spec_grids, "id"), State(spec_grids, "rowData"),
                            State(sweep_grids, "rowData")}},
                 children_rowdata);

    // The initial call is allowed on purpose: the card is drawn with default columns, and this
    // brings in the choice held by the checkbox group.
    app.callback({.name = "update_spec_column_visibility",
                  .outputs = {Output(spec_grids, "columnState")},
                  .inputs = {Input("spec-visible-cols", "value")},
                  .state = {State(spec_grids, "id")}},
                 column_visibility_of);
    app.callback({.name = "update_sweep_column_visibility",
                  .outputs = {Output(sweep_grids, "columnState")},
                  .inputs = {Input("sweep-visible-cols", "value")},
                  .state = {State(sweep_grids, "id")}},
                 column_visibility_of);

    // Both buttons share one output and one handler. The order of the state list is what the
    // handler's indices 0 to 7 refer to, so a new entry belongs at the end.
    app.callback({.name = "download_child_table",
                  .outputs = {Output("child-table-download", "data")},
                  .inputs = {Input(Id{{"type", "btn-single-download"}, {"pid", ALL}}, "n_clicks"),
                             Input(Id{{"type", "btn-sweep-download"}, {"pid", ALL}}, "n_clicks")},
                  .state = {State(spec_grids, "virtualRowData"), State(spec_grids, "rowData"),
                            State(sweep_grids, "virtualRowData"), State(sweep_grids, "rowData"),
                            State("spec-visible-cols", "value"), State("sweep-visible-cols", "value"),
                            State("point-spectra-request", "data"), State("selected-template-id", "data")},
                  .prevent_initial_call = true},
                 download_child_table);

    // All ways of changing the selection meet in one callback, so the two stores have a single
    // writer. They are read as state, because as inputs each write would start the callback again.
    // The outputs are ordered so that index 3 is the row transaction, which the handler uses to
    // size its lists.
    app.callback({.name = "update_stores",
                  .outputs = {Output("single-store", "data"), Output("sweep-store", "data"), Output("debounce", "data"),
                              Output(points_grids, "rowTransaction")},
                  .inputs = {Input("selected-template-id", "data"), Input(points_toggles, "n_clicks"),
                             Input(single_toggles, "n_clicks"), Input(sweep_toggles, "n_clicks"),
                             Input(points_grids, "cellClicked"), Input(spec_grids, "cellClicked"),
                             Input(sweep_grids, "cellClicked")},
                  .state = {State(points_grids, "id"), State(points_toggles, "id"), State(single_toggles, "id"),
                            State(sweep_toggles, "id"), State(points_grids, "rowData"), State(spec_grids, "rowData"),
                            State(sweep_grids, "rowData"), State("single-store", "data"), State("sweep-store", "data"),
                            State("debounce", "data")},
                  .prevent_initial_call = true},
                 update_stores_cb);
}

}  // namespace zorovuder::ui::dashboard::points
