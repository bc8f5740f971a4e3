/*
 * Connects save buttons and toasts to run_save through callbacks. A click identifies a graph or
 * card, the handler gathers its figure, relayout data and user into a SaveRequest, and the
 * resulting record goes to the page's toast store while the hide timer is switched on. The store
 * change makes the render callback draw the box, and the next timer tick empties the store and
 * stops the timer. These parts find each other only through ids built from the same prefix, so
 * layout and registration must use the same one.
 */
#include "zorovuder/ui/shared_components/report_save_ui.hpp"

#include "webui/callback.hpp"
#include "webui/components.hpp"
#include "zorovuder/ui/auth_access/auth_access.hpp"

namespace zorovuder::ui::shared_components {

using namespace webui;

namespace {

// The clicked save button of this page, with a click count above zero; nullopt otherwise.
std::optional<Id> clicked_button(Callback& cb, const std::string& button_type) {
    // The position of the triggering id among the pattern's inputs selects its click count. A
    // count of 0, which report_save_button starts with, gives nullopt, so a freshly drawn button
    // does not start a save.
    auto tid = cb.triggered_id();
    if (!tid || !tid->is_pattern() || tid->type() != button_type) return std::nullopt;
    const Arg& clicks = cb.input(0);
    int i = clicks.index_of(*tid);
    if (i < 0) return std::nullopt;
    const Json& n = clicks.items()[static_cast<std::size_t>(i)].value;
    if (!n.is_number() || n.get<double>() <= 0) return std::nullopt;
    return tid;
}

// While a save runs: the progress record in its store and, since the toast renderer sits downstream
// of the running save (and so waits for it), the progress box drawn straight into the toast area.
// When the save ends both are set back and the renderer draws the result.
std::vector<Running> progress_running(const std::string& prefix) {
    // The store takes the raw record, but the toast area needs finished children, hence the call
    // to toast_children for the second entry.
    return {Running(Output(prefix + "-progress-toast-store", "data"), progress_toast(), nullptr),
            Running(Output(prefix + "-toast", "children"), toast_children(progress_toast(), nullptr), nullptr)};
}

}  // namespace

Component report_save_button(Id button_id, std::string title, const Json& style, int icon_size) {
    // The title serves as both tooltip and accessible name, since the icon alone says nothing to a
    // screen reader. Type "button" keeps a click from submitting a surrounding form.
    return html::Button({html::Span("\xF0\x9F\x93\xA5", {{"style", {{"lineHeight", 1}}}})},
                        {{"n_clicks", 0}, {"title", title}, {"aria-label", title}, {"type", "button"}})
        .id(std::move(button_id))
        .style(report_save_button_style(icon_size, style));
}

std::vector<Component> toast_components(std::string_view prefix) {
    const std::string p(prefix);
    return {core::Store(p + "-toast-store", nullptr), core::Store(p + "-progress-toast-store", nullptr),
            core::Interval(p + "-toast-hide", TOAST_HIDE_INTERVAL_MS, true), html::Div().id(p + "-toast")};
}

// Shared by the render callback and progress_running, so a box drawn directly during a save looks
// the same as one drawn from the stores. Null empties the area.
Json toast_children(const Json& progress, const Json& result) {
    auto view = active_toast(progress, result);
    if (!view) return nullptr;
    return html::Div(view->message, {{"role", "status"}, {"data-kind", view->kind}}).style(view->style).json();
}

void register_toast_callbacks(App& app, std::string_view prefix, std::string render_name, std::string hide_name) {
    const std::string p(prefix);
    app.callback({.name = std::move(render_name),
                  .outputs = {Output(p + "-toast", "children")},
                  .inputs = {Input(p + "-progress-toast-store", "data"), Input(p + "-toast-store", "data")}},
                 [](Callback& cb) -> Outputs { return toast_children(cb.input(0).json(), cb.input(1).json()); });
    app.callback({.name = std::move(hide_name),
                  .outputs = {Output(p + "-toast-store", "data"), Output(p + "-toast-hide", "disabled")},
                  .inputs = {Input(p + "-toast-hide", "n_intervals")},
                  .state = {State(p + "-toast-store", "data")},
                  .prevent_initial_call = true},
                 [](Callback& cb) -> Outputs {
                     // An already empty store is left untouched, so no further render is set off.
                     // Otherwise the null written below reaches the render callback, which clears
                     // the box. Either way the timer stops after this tick.
                     if (cb.state(0).is_null()) return {no_update, true};
                     return {nullptr, true};
                 });
}

// One callback per graph, each reading only its own graph: the figures of a page's metric maps carry
// rasters of many megabytes, and a single callback with every figure as state would upload all of
// them on each click. All of them share the callback name, outputs and progress toast.
void register_graph_save_callback(App& app, GraphSaveSpec spec, SaveServices services) {
    const std::string button_type = spec.prefix + "-save-inbox";
    for (const auto& target : spec.graphs) {
        // This id must match the one given to the button in the layout. With prefix "dash" and
        // graph "pl-plqy-graph" it is {type: "dash-save-inbox", graph: "pl-plqy-graph"}.
        const Id button{{"type", button_type}, {"graph", target.graph_id}};
        CallbackSpec cs;
        cs.name = spec.callback_name;
        cs.outputs = {Output(spec.prefix + "-toast-store", "data"), Output(spec.prefix + "-toast-hide", "disabled")};
        // The third output exists only for pages with a status line, and the handler has to return
        // exactly as many values as there are outputs.
        if (!spec.status_id.empty()) cs.outputs.emplace_back(spec.status_id, "children");
        cs.inputs = {Input(button, "n_clicks")};
        cs.state = {State(target.graph_id, "figure"), State(target.graph_id, "relayoutData"), State("user-store", "data")};
        cs.prevent_initial_call = true;
        cs.running = progress_running(spec.prefix);

        SaveRequest base;
        base.page = spec.page;
        base.title = target.title;
        base.source = spec.source_prefix + target.graph_id;
        // Each handler owns its own base request, which is moved in, and a copy of services,
        // because later rounds of the loop still need the original.
        app.callback(std::move(cs), [base = std::move(base), button, services, with_status = !spec.status_id.empty()](
                                        Callback& cb) -> Outputs {
            auto tid = cb.triggered_id();
            if (!tid || *tid != button) return prevent_update;
            const Json& clicks = cb.input(0).json();
            if (!clicks.is_number() || clicks.get<double>() <= 0) return prevent_update;

            SaveRequest req = base;
            // A missing user is not handled here: run_save turns it into the sign-in error, along
            // with the status text on analytics pages.
            req.username = auth_access::session_or_guest_username(cb.state(2).json(), cb.session());
            req.figure = cb.state(0).json();
            req.relayout = cb.state(1).json();
            SaveResult r = run_save(req, services);
            // The false clears the timer's disabled flag, which starts the countdown to hiding the
            // toast.
            if (!with_status) return {r.toast, false};
            return {r.toast, false, r.status ? Out(*r.status) : Out(no_update)};
        });
    }
}

void register_artifact_save_callback(App& app, ArtifactSaveSpec spec, SaveServices services) {
    const std::string button_type = spec.prefix + "-save-inbox";
    CallbackSpec cs;
    cs.name = spec.callback_name;
    cs.outputs = {Output(spec.prefix + "-toast-store", "data"), Output(spec.prefix + "-toast-hide", "disabled")};
    cs.inputs = {Input(Id{{"type", button_type}, {"id", ALL}}, "n_clicks")};
    // The handler reads these by position: 0 the cards, 1 the graph ids, 2 their relayout data, 3
    // the user. Entries 1 and 2 use the same pattern so that equal positions mean the same graph,
    // which find_artifact relies on.
    cs.state = {State(spec.artifacts_store, "data"), State(Id{{"type", spec.graph_type}, {"id", ALL}}, "id"),
                State(Id{{"type", spec.graph_type}, {"id", ALL}}, "relayoutData"), State("user-store", "data")};
    cs.prevent_initial_call = true;
    cs.running = progress_running(spec.prefix);

    // The callback spec was filled in above, before this move empties spec, so code added later
    // must not read spec after this point.
    app.callback(std::move(cs), [spec = std::move(spec), services = std::move(services), button_type](Callback& cb) -> Outputs {
        auto tid = clicked_button(cb, button_type);
        if (!tid) return prevent_update;
        const Json artifact_id = tid->get("id");
        SaveRequest req;
        req.page = SavePage::builder;
        req.username = auth_access::session_or_guest_username(cb.state(3).json(), cb.session());
        // This check comes before run_save's own one because the stored_artifact lookup below
        // dereferences the username.
        if (!req.username) return {toast_record("error", MSG_SIGN_IN_REQUIRED), false};

        Json graph_ids = Json::array();
        for (const auto& id : cb.state(1).ids()) graph_ids.push_back(id.json());
        Json relayouts = Json::array();
        for (const auto& v : cb.state(2).values()) relayouts.push_back(v);
        auto found = find_artifact(cb.state(0).json(), artifact_id, graph_ids, relayouts);
        // The browser's list must contain the card before the stored copy is asked for. The stored
        // copy then replaces the card's content, while the relayout data still comes from the
        // browser, so the user's current view is kept.
        if (found && spec.stored_artifact) {
            auto stored = spec.stored_artifact(*req.username, artifact_id);
            if (stored) found->artifact = *stored;
            else found.reset();
        }
        if (!found) return {toast_record("error", MSG_ARTIFACT_NOT_FOUND), false};

        req.artifact = found->artifact;
        req.relayout = found->relayout;
        req.title = builder_inbox_title(found->artifact, spec.pro);
        req.source = spec.source;
        SaveResult r = run_save(req, services);
        return {r.toast, false};
    });
}

}  // namespace zorovuder::ui::shared_components
