/*
 * Builds a web application whose pages exercise the UI framework feature by feature. The helpers
 * in the unnamed namespace return component trees and JSON data, and make_test_app registers them
 * as pages and adds the callbacks that react to them. Page and callback meet only through id and
 * property strings, so an id changed in one place has to be changed in the other. Visiting a path
 * makes the route callback put that page's layout into the app-pages container, after which events
 * on the page's controls travel through the callbacks into small text components. Run counters
 * mostly live in stores on the page and go in as state and out as output.
 */
#include "test_app.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "webui/webui.hpp"

namespace webui_test {
using namespace webui;

namespace {

// Builds the link bar that the layout places above every page. Each href has to equal the path of
// a registered page; "/nowhere" is the one link with no page registered for it.
Component nav() {
    return kit::Group({core::Link("Basics", "/").id("nav-basics"), core::Link("Patterns", "/patterns").id("nav-patterns"),
                       core::Link("Widgets", "/widgets").id("nav-widgets"), core::Link("Plots", "/plots").id("nav-plots"),
                       core::Link("Kit", "/kit").id("nav-kit"), core::Link("Nowhere", "/nowhere").id("nav-nowhere")},
                      {{"gap", "md"}, {"p", "sm"}, {"style", {{"background", "#001D35"}}}});
}

// Lays out one labelled demo line: a fixed-width bold label followed by the given components. The
// children are merged as JSON because the label has to come first in the same flat list; nesting
// kids as a single child would change the layout. row("Session", {input, save}) ends up with the
// children label, input, save.
Component row(std::string label, Children kids) {
    Json k = std::move(kids).to_json();
    Json ch = Json::array({kit::Text(label, {{"fw", 600}, {"w", 180}}).json()});
    // The serialized children may be an array or a single value, and both have to end up as
    // separate entries after the label. The elements are moved out of k, which is not read again.
    if (k.is_array())
        for (auto& c : k) ch.push_back(std::move(c));
    else
        ch.push_back(std::move(k));
    // The group is created empty and its children property is then set to the finished JSON list,
    // since ch is already serialized and no longer a list of components.
    return kit::Group({}, {{"gap", "sm"}, {"mb", "xs"}}).prop("children", std::move(ch));
}

// Builds the page for "/", one row per callback behaviour. The starting values matter to the
// callbacks: counters begin at 0, eq-store already holds the 1 that its button writes, eq-count
// holds text that must parse as an integer, and sl-input allows values up to 100 although its
// callback limits them to 10.
Component basics() {
    // The big-store entry holds 40000 strings of 60 characters, 2.4 million characters before JSON
    // quotes and commas. It is built anew on each call of this function, and its content is sent
    // back as state when big-btn is clicked.
    return kit::Stack({
        kit::Title("Basics", {{"order", 3}}),
        row("Glitch-free chain", {kit::TextInput({{"placeholder", "type"}}).id("g-input"), core::Store("g-a"), core::Store("g-b"),
                                  core::Store("g-count", 0), kit::Text("").id("g-out"), kit::Text("").id("g-trig")}),
        row("Self loop", {kit::NumberInput({{"min", 0}, {"max", 100}}).id("sl-input").prop("value", 5),
                          kit::Text("").id("sl-runs"), core::Store("sl-count", 0)}),
        row("Shared output", {kit::Button("One").id("so-1"), kit::Button("Two").id("so-2"), kit::Text("none").id("so-out")}),
        row("Equal writes", {kit::Button("Write 1").id("eq-btn"), core::Store("eq-store", 1), kit::Text("0").id("eq-count")}),
        row("Per-output no-update", {kit::Button("Go").id("nu-btn"), kit::Text("a0").id("nu-a"), kit::Text("b-initial").id("nu-b")}),
        row("Errors", {kit::Button("Fail").id("err-btn"), kit::Text("untouched").id("err-out"), kit::Text("idle").id("err-running")}),
        row("Running outputs", {kit::Button("Run slowly").id("run-btn"), kit::Text("idle").id("run-status"),
                                kit::Text("").id("run-result")}),
        row("Session", {kit::TextInput({{"placeholder", "name"}}).id("sess-input"), kit::Button("Save").id("sess-save"),
                        kit::Button("Read").id("sess-read"), kit::Text("").id("sess-out")}),
        row("Client-side", {kit::Button("Echo").id("cs-btn"), kit::Text("").id("cs-out")}),
        row("Side update", {kit::Button("Poke").id("sp-btn"), kit::Text("").id("sp-target")}),
        row("Enter and blur", {kit::TextInput({{"debounce", true}}).id("nb-input"), kit::Text("").id("nb-out")}),
        row("Stale answers", {kit::TextInput().id("st-input"), kit::Text("").id("st-out")}),
        row("Big state", {core::Store("big-store", Json(std::vector<std::string>(40000, std::string(60, 'x')))),
                          kit::Button("Send 2.4 MB").id("big-btn"), kit::Text("").id("big-out")}),
    }, {{"p", "md"}});
}

// Builds n rows whose four parts have dictionary ids with the same index, so a MATCH callback can
// pair a button with its own label and ALL can collect one part from every row. Indices run from 0
// to n-1 and n = 0 gives an empty stack. The rows are new each time: label i, value "v" plus i and
// an empty echo, whatever the page showed before.
Component pattern_rows(int n) {
    std::vector<Component> rows;
    for (int i = 0; i < n; ++i) {
        rows.push_back(kit::Group({
            kit::Button("Row " + std::to_string(i)).id(Id{{"type", "item-btn"}, {"index", i}}),
            kit::Text("label " + std::to_string(i)).id(Id{{"type", "item-label"}, {"index", i}}),
            kit::TextInput().id(Id{{"type", "item-input"}, {"index", i}}).prop("value", "v" + std::to_string(i)),
            kit::Text("").id(Id{{"type", "item-echo"}, {"index", i}}),
        }));
    }
    return kit::Stack(std::move(rows)).id("item-stack");
}

// Builds the page for callbacks that address components by id pattern. It starts with two rows
// inside "items", the container whose children add_rows replaces. The two buttons with the key
// "__pending__" receive another id from a callback: ren after a click on rename-btn, ren2 when the
// page loads.
Component patterns() {
    return kit::Stack({
        kit::Title("Patterns", {{"order", 3}}),
        kit::Group({kit::Button("Add row").id("add-item"), kit::Button("Rebuild same").id("rebuild-items"),
                    kit::Button("Mark even").id("all-mark"), kit::Text("").id("all-sum"), kit::Text("").id("all-trig")}),
        html::Div(pattern_rows(2)).id("items"),
        kit::Group({kit::Button("Pending").id(Id{{"type", "ren"}, {"key", "__pending__"}}).prop("disabled", true),
                    kit::Button("Give it an id").id("rename-btn"), kit::Text("").id("ren-out")}),
        kit::Group({kit::Button("Rebuild container").id("nest-btn"), html::Div(kit::Text("initial").id("nest-msg")).id("nest-box")}),
        kit::Text("").id("init-count"),
        kit::Group({kit::Button("Pending too").id(Id{{"type", "ren2"}, {"key", "__pending__"}}), kit::Text("").id("ren2-out"),
                    core::Store("ren2-runs", 0), core::Store("ren2-src", "fixed")}),
        core::Store("init-runs", 0),
    }, {{"p", "md"}});
}

// Returns the options whose name contains q, ignoring case, in the fixed order of the list. The
// value is the lower-case name and the label keeps its capital. "et" gives Beta, Zeta, Eta and
// Theta; an empty q gives all eight, which is how the pickers are filled when their page is built;
// no match gives an empty array rather than null.
Json search_options(const std::string& q) {
    static const char* names[] = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta"};
    Json out = Json::array();
    for (const char* n : names) {
        std::string s = n, l = s, ql = q;
        for (auto& c : l) c = char(std::tolower(c));
        // The query is lowered as well as the name, so "ET" and "et" find the same entries. It is
        // a copy made for each name, which leaves q untouched.
        for (auto& c : ql) c = char(std::tolower(c));
        if (ql.empty() || l.find(ql) != std::string::npos) out.push_back(Json{{"value", l}, {"label", s}});
    }
    return out;
}

// Declared ahead because widgets() puts this figure into a tab, while the definition stands
// further down beside the other plot data.
Json scatter_figure();

// Builds the page for stores, timers, file transfer, dialogs and pickers. The tabs start on "a",
// so the graph sits in the panel that is not selected at first. The backslashes in the Markdown
// text are doubled for C++; the component receives \int and \, with single ones.
Component widgets() {
    return kit::Stack({
        kit::Title("Widgets", {{"order", 3}}),
        row("Stores", {core::Store("persist-local", 0, core::Storage::local), core::Store("persist-session", 0, core::Storage::session),
                       core::Store("persist-memory", 0), kit::Button("+1").id("persist-inc"), kit::Text("").id("persist-out")}),
        row("Persisted value", {kit::TextInput({{"persistence", "local"}}).id("persist-text"), kit::Text("").id("persist-text-out")}),
        row("Interval", {core::Interval("tick", 200, true, 3), kit::Button("Start").id("tick-start"), kit::Text("0").id("tick-out")}),
        row("Toast timer", {core::Interval("toast-hide", 800, true), kit::Button("Save").id("toast-btn"), kit::Text("none").id("toast-out")}),
        row("Download", {core::Download("dl"), kit::Button("CSV").id("dl-btn"), kit::Button("ZIP-like bytes").id("dl-bin")}),
        row("Upload", {core::Upload("up", kit::Button("Pick a file"), {{"accept", "image/*"}}), kit::Text("").id("up-out")}),
        row("Modal", {kit::Button("Open").id("modal-open"), kit::Text("closed").id("modal-state"),
                      kit::Modal({kit::Text("Inside the modal"), kit::Button("Close it").id("modal-close")},
                                 {{"title", "A modal"}, {"centered", true}})
                          .id("modal")}),
        row("Server search", {kit::Select({{"searchable", true}, {"data", search_options("")}, {"w", 220}}).id("srch"),
                              kit::Text("").id("srch-out")}),
        row("Date-time", {kit::DateTimePicker({{"withSeconds", true}, {"clearable", true}, {"w", 260},
                                               {"valueFormat", "YYYY-MM-DD HH:mm:ss"}})
                              .id("dtp"),
                          kit::Text("").id("dtp-out")}),
        row("Range slider", {kit::RangeSlider({{"min", 0}, {"max", 1}, {"step", 0.0001}, {"minRange", 0}, {"w", 260}})
                                 .id("rs")
                                 .prop("value", Json::array({0.2, 0.8})),
                             kit::Text("").id("rs-out")}),
        row("Tabs", {kit::Tabs({kit::TabsList({kit::TabsTab("First", {{"value", "a"}}), kit::TabsTab("Second", {{"value", "b"}})}),
                                kit::TabsPanel("Panel A", {{"value", "a"}}), kit::TabsPanel({"Panel B", core::Graph({{"figure", scatter_figure()}, {"style", {{"height", 240}}}}).id("tab-graph")},
                                               {{"value", "b"}})})
                         .id("tabs")
                         .prop("value", "a"),
                     kit::Text("").id("tabs-out")}),
        row("Markdown", {core::Markdown("Inline $E=mc^2$ and a [safe link](https://example.org), an "
                                        "[unsafe one](javascript:alert(1)), <b>raw</b> html and an image "
                                        "![x](https://elsewhere.example/x.png) ![y](data:image/png;base64,iVBORw0KGgo=)\n\n$$\\int_0^1 x\\,dx$$",
                                        {{"link_target", "_blank"}})
                             .id("md")}),
    }, {{"p", "md"}});
}

// Builds the page for the remaining kit components. The column checkboxes start with "a" ticked
// and ask for local persistence, so a later visit may begin with another selection. The
// multi-select starts with an empty array, which its callback would print as "ms:[]".
Component kit_page() {
    return kit::Stack({
        kit::Title("Kit", {{"order", 3}}),
        row("Menu", {kit::Menu({kit::MenuTarget(kit::Button("Account", {{"variant", "light"}})),
                                kit::MenuDropdown({kit::MenuLabel("Personal account"), kit::MenuItem("Profile").id("menu-profile"),
                                                   kit::MenuDivider(), kit::MenuItem("Logout", {{"color", "red"}}).id("menu-logout")})},
                               {{"position", "bottom-end"}, {"withArrow", true}}),
                     kit::Text("").id("menu-out")}),
        row("Tooltip", {kit::Tooltip(kit::ActionIcon("?", {{"size", "lg"}, {"variant", "light"}}).id("tip-btn"),
                                     {{"label", "Toggle sidebar"}, {"withArrow", true}}),
                        kit::Text("").id("tip-out")}),
        row("Popover", {kit::Popover({kit::PopoverTarget(kit::Button("Columns").id("cols-btn")),
                                      kit::PopoverDropdown(kit::CheckboxGroup(kit::Stack({kit::Checkbox({{"value", "a"}, {"label", "Column A"}}),
                                                                                          kit::Checkbox({{"value", "b"}, {"label", "Column B"}}),
                                                                                          kit::Checkbox({{"value", "c"}, {"label", "Column C"}})}))
                                                               .id("cols")
                                                               .props({{"value", Json::array({"a"})}, {"persistence", "local"}}))},
                                     {{"width", 220}, {"position", "bottom"}, {"withArrow", true}}),
                        kit::Text("").id("cols-out")}),
        row("Switch", {kit::Switch({{"label", "Log scale"}}).id("sw"), kit::Text("").id("sw-out")}),
        row("Radio group", {kit::RadioGroup(kit::Group({kit::Radio({{"value", "x"}, {"label", "X"}}), kit::Radio({{"value", "y"}, {"label", "Y"}})}))
                                .id("radio"),
                            kit::Text("").id("radio-out")}),
        row("Multi-select", {kit::MultiSelect({{"searchable", true}, {"data", search_options("")}, {"w", 320}, {"placeholder", "Pick"}})
                                 .id("ms")
                                 .prop("value", Json::array()),
                             kit::Text("").id("ms-out")}),
        row("Number on commit", {kit::NumberInput({{"debounce", true}, {"w", 120}}).id("num"), kit::Text("").id("num-out")}),
        row("Password Enter", {kit::PasswordInput({{"w", 200}}).id("pw"), kit::Text("").id("pw-out")}),
        row("Textarea blur", {kit::Textarea({{"w", 300}, {"autosize", true}}).id("ta"), kit::Text("").id("ta-out")}),
        row("Accordion", {kit::Accordion({kit::AccordionItem({kit::AccordionControl("Section one"), kit::AccordionPanel("Inside one")},
                                                              {{"value", "one"}}),
                                          kit::AccordionItem({kit::AccordionControl("Section two"), kit::AccordionPanel("Inside two")},
                                                              {{"value", "two"}})},
                                         {{"multiple", true}, {"variant", "separated"}, {"w", 320}})}),
        row("Display", {kit::Badge("light badge", {{"variant", "light"}, {"tt", "none"}}), kit::Alert("An alert", {{"color", "orange"}, {"title", "Note"}}),
                        kit::Loader({{"size", "sm"}, {"color", "orange"}}), kit::Anchor("Back to basics", {{"href", "/"}}).id("kit-home")}),
    }, {{"p", "md"}});
}

// Builds a fixed scatter figure of 20 points, the same on each call, used by both the plots page
// and the second tab of the widgets page. The select drag mode makes a drag across the plot choose
// points, which is what feeds the selectedData callback.
Json scatter_figure() {
    Json x = Json::array(), y = Json::array(), cd = Json::array();
    for (int i = 0; i < 20; ++i) {
        x.push_back(i);
        // Spreads the points without randomness: i = 0, 1, 2, 3 gives y = 0, 7, 3, 10. The pattern
        // repeats after 11 points, so i = 11 is back at 0.
        y.push_back((i * 7) % 11);
        // Each point carries its own one-element array, for example ["p3"], so the custom data is
        // a list of 20 lists and not of 20 strings.
        cd.push_back(Json::array({"p" + std::to_string(i)}));
    }
    return Json{{"data", Json::array({Json{{"type", "scatter"}, {"mode", "markers"}, {"x", x}, {"y", y}, {"customdata", cd},
                                          {"marker", {{"size", 12}}}}})},
                {"layout", {{"dragmode", "select"}, {"margin", {{"l", 40}, {"r", 10}, {"t", 10}, {"b", 40}}}, {"height", 300}}}};
}

// Builds 30 rows with ids r0 to r29, where n equals the row number. The grid finds rows by this
// id, the tx and read_rows callbacks rely on r3 being present, and with a page size of 10 the rows
// fill three pages.
Json grid_rows() {
    Json rows = Json::array();
    for (int i = 0; i < 30; ++i) rows.push_back(Json{{"id", "r" + std::to_string(i)}, {"name", "Row " + std::to_string(i)}, {"n", i}});
    return rows;
}

// Builds the page with a graph and a data grid. The cell renderer and the value formatter are
// given by name, so both names have to match what the script at /test/clientside.js registers. The
// button column has no field and therefore carries an explicit colId, which the reorder callback
// and the cell-click text use.
Component plots() {
    return kit::Stack({
        kit::Title("Plots", {{"order", 3}}),
        core::Graph({{"figure", scatter_figure()}, {"config", {{"displaylogo", false}}}}).id("graph"),
        kit::Group({kit::Text("").id("rl-out"), kit::Text("").id("sel-out")}),
        core::Grid({{"rowData", grid_rows()},
                    {"columnDefs", Json::array({Json{{"colId", "sel"}, {"headerName", ""}, {"width", 90}, {"cellRenderer", "TestToggleRenderer"}},
                                                Json{{"field", "id"}}, Json{{"field", "name"}, {"filter", "agTextColumnFilter"}},
                                                Json{{"field", "n"}, {"filter", "agNumberColumnFilter"},
                                                     {"valueFormatter", {{"function", "testTwoDecimals"}}}}})},
                    {"getRowId", "id"},
                    {"gridOptions", {{"pagination", true}, {"paginationPageSize", 10}, {"paginationPageSizeSelector", Json::array({10, 20})},
                                     {"rowSelection", {{"mode", "multiRow"}, {"checkboxes", false}, {"headerCheckbox", false}, {"enableClickSelection", true}}}}},
                    {"className", "ag-theme-alpine"},
                    {"style", {{"height", 420}}}})
            .id("grid"),
        kit::Group({kit::Button("Update r3").id("tx-btn"), kit::Button("Read rows").id("rd-btn"), kit::Button("Filter > 25").id("flt-btn"), kit::Button("Reorder").id("order-btn"),
                    kit::Text("").id("selrows-out"),
                    kit::Text("").id("cc-out"), kit::Text("").id("rd-out"), kit::Text("").id("vr-out"), kit::Text("").id("pg-out")}),
    }, {{"p", "md"}});
}

std::atomic<int> g_init_runs{0};

}  // namespace

// Creates the application, registers its layout, five pages, one script route and all callbacks,
// and hands ownership to the caller. Nothing is served here: main passes the object to a server by
// reference, so the returned pointer has to outlive that server. assets_dir is only put into the
// configuration.
std::unique_ptr<App> make_test_app(const std::filesystem::path& assets_dir) {
    // The entry in scripts has to equal the path of the GET route registered below; that script
    // defines the functions which the echo callback and the grid refer to by name.
    auto app = std::make_unique<App>(AppConfig{.title = "webui test",
                                               .assets_dir = assets_dir,
                                               .session_secret = "test-secret-not-for-production",
                                               .debug = true,
                                               .scripts = {"/test/clientside.js"},
                                               .theme = {{"primaryColor", "orange"}}});
    // The route callback captures this reference. It stays valid after the function returns
    // because the App lives on the heap and moving the unique_ptr to the caller does not move the
    // App itself.
    App& a = *app;
    // The shell has the address tracker, the links and an empty container. The container is filled
    // by the route callback, which takes url.pathname as input and does not prevent its initial
    // call, so the first load gets its page the same way as later navigation.
    a.set_layout([] {
        return html::Div({core::Location("url"), nav(), html::Div().id("app-pages")});
    });
    // The page functions themselves are passed, not the trees they return. Any number of calls is
    // fine, since each call builds a fresh tree with its starting values.
    a.register_page({.path = "/", .name = "Basics", .order = 0, .title = "Basics - webui test", .layout = basics});
    a.register_page({.path = "/patterns", .name = "Patterns", .order = 1, .title = "Patterns - webui test", .layout = patterns});
    a.register_page({.path = "/widgets", .name = "Widgets", .order = 2, .title = "Widgets - webui test", .layout = widgets});
    a.register_page({.path = "/plots", .name = "Plots", .order = 3, .title = "Plots - webui test", .layout = plots});
    a.register_page({.path = "/kit", .name = "Kit", .order = 4, .title = "Kit - webui test", .layout = kit_page});

    // Serves the browser half of the application from a string in the program, so it needs no file
    // in the assets directory.
    a.route("GET", "/test/clientside.js", [](Request&) {
        // The custom JS delimiter lets the script contain quotes and parentheses freely. Its echo
        // function answers through a promise after 50 ms, so the client-side path is exercised
        // with a delayed result. The formatter turns 3 into "3.00" and a null into empty text. The
        // toggle button hands its click to emitCellClicked, from where it reaches the same
        // cellClicked input as an ordinary cell.
        return Response::bytes(R"JS(
webui.clientside.register('test', 'echo', (n, ctx) => new Promise((resolve) => setTimeout(() => resolve('cs ' + n), 50)));
webui.functions.register('testTwoDecimals', (p) => (p.value == null ? '' : Number(p.value).toFixed(2)));
class TestToggleRenderer {
  init(p) {
    this.b = document.createElement('button');
    this.b.className = 'test-toggle';
    this.b.textContent = 'toggle';
    this.b.addEventListener('click', (e) => p.context.emitCellClicked(p, e));
  }
  getGui() { return this.b; }
  refresh() { return false; }
}
webui.functions.register('TestToggleRenderer', TestToggleRenderer);
)JS", "text/javascript; charset=utf-8");
    });

    // Routing: the page container gets the registered page's layout on every visit.
    a.callback({.name = "route", .outputs = {Output("app-pages", "children")}, .inputs = {Input("url", "pathname")}},
               [&a](Callback& cb) -> Outputs { return a.page_layout(cb.input(0).str("/")); });

    // ---- basics ----
    a.callback({.name = "chain_a", .outputs = {Output("g-a", "data")}, .inputs = {Input("g-input", "value")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return cb.input(0).str() + "a"; });
    // Second branch of the diamond that starts at g-input. Typing x stores "xa" in g-a and "xb" in
    // g-b, and both stores are inputs of chain_join.
    a.callback({.name = "chain_b", .outputs = {Output("g-b", "data")}, .inputs = {Input("g-input", "value")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   // The delay makes the two branches finish at different times. Without it, a
                   // join that ran once per branch could go unnoticed because both values would
                   // arrive almost together.
                   std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the slower branch
                   return cb.input(0).str() + "b";
               });
    // Joins both branches and reports how often it ran and why. A first edit to x that is joined
    // in one run shows "xa|xb|runs=1"; a join that ran for each branch separately would show a
    // higher count and, on the way, a half-updated pair.
    a.callback({.name = "chain_join",
                .outputs = {Output("g-out", "children"), Output("g-count", "data"), Output("g-trig", "children")},
                .inputs = {Input("g-a", "data"), Input("g-b", "data")},
                .state = {State("g-count", "data")},
                .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   // The counter is read as state and returned as an output, so it lives in the
                   // page and not on the server. Being state, its own update does not start this
                   // callback again.
                   const long long runs = cb.state(0).integer() + 1;
                   std::string trig;
                   // Lists each triggering property as id.property, separated by commas, such as
                   // "g-a.data,g-b.data" when both stores changed before the run.
                   for (const auto& t : cb.triggered()) trig += (trig.empty() ? "" : ",") + t.id.canonical() + "." + t.property;
                   return {cb.input(0).str() + "|" + cb.input(1).str() + "|runs=" + std::to_string(runs), runs, trig};
               });
    // sl-input.value is both input and output here, so the callback writes to the property that
    // started it. The run count in sl-runs makes it visible whether that write causes another run.
    a.callback({.name = "self_loop",
                .outputs = {Output("sl-input", "value"), Output("sl-count", "data"), Output("sl-runs", "children")},
                .inputs = {Input("sl-input", "value")},
                .state = {State("sl-count", "data")},
                .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   // Limits the value to 0..10, which is narrower than the 0..100 the widget
                   // accepts, so larger entries are really changed by the answer: 50 becomes 10,
                   // while 7 comes back as 7. The argument 0 is the fallback for an input without
                   // a number.
                   const double v = std::min(10.0, std::max(0.0, cb.input(0).num(0)));
                   const long long n = cb.state(0).integer() + 1;
                   return {v, n, "runs=" + std::to_string(n)};
               });
    // This callback and shared_2 write the same output from different buttons. Each replaces the
    // whole text, so so-out shows the answer that was applied last.
    a.callback({.name = "shared_1", .outputs = {Output("so-out", "children")}, .inputs = {Input("so-1", "n_clicks")}, .prevent_initial_call = true},
               [](Callback&) -> Outputs { return "one"; });
    a.callback({.name = "shared_2", .outputs = {Output("so-out", "children")}, .inputs = {Input("so-2", "n_clicks")}, .prevent_initial_call = true},
               [](Callback&) -> Outputs { return "two"; });
    // Returns the 1 that eq-store holds from the start, so the write never changes the stored
    // value. equal_count listens to the store and shows whether such a write still counts as a
    // trigger.
    a.callback({.name = "equal_write", .outputs = {Output("eq-store", "data")}, .inputs = {Input("eq-btn", "n_clicks")}, .prevent_initial_call = true},
               [](Callback&) -> Outputs { return 1; });
    // Uses the displayed text as its own counter: it reads "0", parses it and returns "1". The
    // text therefore has to remain a plain integer, because std::stoi throws on anything that does
    // not begin with a number.
    a.callback({.name = "equal_count", .outputs = {Output("eq-count", "children")}, .inputs = {Input("eq-store", "data")},
                .state = {State("eq-count", "children")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return std::to_string(std::stoi(cb.state(0).str("0")) + 1); });
    // Returned values are matched to outputs by position. The first click sets nu-a to "a1", while
    // no_update in second place leaves nu-b at "b-initial".
    a.callback({.name = "no_update_one", .outputs = {Output("nu-a", "children"), Output("nu-b", "children")},
                .inputs = {Input("nu-btn", "n_clicks")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return {"a" + std::to_string(cb.input(0).integer()), no_update}; });
    // The running entry names the text shown during the call and the text set afterwards. The page
    // starts with "idle", so "restored" can only come from the step after the call, here one that
    // ended in an exception.
    a.callback({.name = "failing", .outputs = {Output("err-out", "children")}, .inputs = {Input("err-btn", "n_clicks")},
                .prevent_initial_call = true, .running = {Running(Output("err-running", "children"), "running", "restored")}},
               [](Callback&) -> Outputs {
                   // Keeps the call open long enough for the running text to be seen before the
                   // exception ends it.
                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
                   // Leaves the callback without a return value, so there is no new content for
                   // err-out, which starts as "untouched".
                   throw std::runtime_error("deliberate failure");
               });
    // The counterpart of the failing callback with a normal result: run-status goes from "idle" to
    // "Running..." and back, and run-result then shows "done 1" after the first click.
    a.callback({.name = "slow", .outputs = {Output("run-result", "children")}, .inputs = {Input("run-btn", "n_clicks")},
                .prevent_initial_call = true, .running = {Running(Output("run-status", "children"), "Running...", "idle")}},
               [](Callback& cb) -> Outputs {
                   std::this_thread::sleep_for(std::chrono::milliseconds(800));
                   return "done " + std::to_string(cb.input(0).integer());
               });
    // The name is state, not input, so typing alone does nothing and the value is taken when Save
    // is clicked.
    a.callback({.name = "session_save", .outputs = {Output("sess-out", "children")}, .inputs = {Input("sess-save", "n_clicks")},
                .state = {State("sess-input", "value")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   // session_read looks up the same key "name"; the two strings have to stay
                   // equal. Both callbacks write to sess-out, so a click on Read replaces the word
                   // "saved".
                   cb.session().set("name", cb.state(0).str());
                   return "saved";
               });
    a.callback({.name = "session_read", .outputs = {Output("sess-out", "children")}, .inputs = {Input("sess-read", "n_clicks")},
                .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "session: " + cb.session().get_string("name"); });
    // Has no C++ body. The last two arguments name the namespace and the function that the served
    // script registers, and they have to match it exactly. The first click yields "cs 1".
    a.clientside_callback({.name = "echo", .outputs = {Output("cs-out", "children")}, .inputs = {Input("cs-btn", "n_clicks")},
                           .prevent_initial_call = true},
                          "test", "echo");
    // Declares no outputs and changes the page by a direct property update instead, so sp-target
    // does not appear in the declaration and has to be searched for by its id.
    a.callback({.name = "side_update", .outputs = {}, .inputs = {Input("sp-btn", "n_clicks")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   cb.set_props("sp-target", {{"children", "poked " + std::to_string(cb.input(0).integer())}});
                   // An empty list matches the empty output declaration; one value too many would
                   // have no output to go to.
                   return std::vector<Out>{};
               });
    // Three properties of the same field start this callback, and the positions matter: the text
    // is read from input 2 whichever of them fired.
    a.callback({.name = "enter_blur", .outputs = {Output("nb-out", "children")},
                .inputs = {Input("nb-input", "n_submit"), Input("nb-input", "n_blur"), Input("nb-input", "value")},
                .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   // The order decides when several properties changed together: Enter wins over
                   // blur, and blur over a plain value change. Pressing Enter after typing abc
                   // therefore gives "enter:abc" even if the value arrives in the same call.
                   std::string how = cb.is_triggered("nb-input.n_submit") ? "enter" : cb.is_triggered("nb-input.n_blur") ? "blur" : "value";
                   return how + ":" + cb.input(2).str();
               });

    // A slow answer for "a" arrives after the quick one for "ab": only the newest counts.
    a.callback({.name = "stale", .outputs = {Output("st-out", "children")}, .inputs = {Input("st-input", "value")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   const std::string v = cb.input(0).str();
                   // One character takes 700 ms, any other length, including empty text, 30 ms. If
                   // "a" is sent at 0 ms and "ab" at 100 ms, the answers are ready at about 700 ms
                   // and 130 ms, in reverse order.
                   std::this_thread::sleep_for(std::chrono::milliseconds(v.size() == 1 ? 700 : 30));
                   return "answer:" + v;
               });
    a.callback({.name = "big_state", .outputs = {Output("big-out", "children")}, .inputs = {Input("big-btn", "n_clicks")},
                .state = {State("big-store", "data")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   // The request pointer is tested before use since it can be null. The comparison
                   // is exact, so only a header value of precisely "gzip" counts.
                   const bool gz = cb.request() && cb.request()->header("Content-Encoding") == "gzip";
                   // Reports the number of entries that arrived, not bytes: the full store gives
                   // "40000 items", followed by " (gzip)" if the request body was marked as
                   // compressed.
                   return std::to_string(cb.state(0).size()) + " items" + (gz ? " (gzip)" : "");
               });

    // ---- patterns ----
    a.callback({.name = "add_rows", .outputs = {Output("items", "children")},
                .inputs = {Input("add-item", "n_clicks"), Input("rebuild-items", "n_clicks")},
                .state = {State(Id{{"type", "item-btn"}, {"index", ALL}}, "id")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   // The number of rows is not stored anywhere; it is the number of buttons that
                   // match the pattern in the page right now. Removing item-btn from the rows
                   // would make this count zero.
                   const int n = static_cast<int>(cb.state(0).items().size());
                   // Add goes from 2 rows to 3, while rebuild returns the same number with the
                   // same ids. In both cases all rows are replaced, so clicked labels and typed
                   // text are not carried over.
                   return pattern_rows(cb.is_triggered("add-item") ? n + 1 : n);
               });
    // MATCH ties input and output to the same index, so a click in one row is answered with a
    // label for that row only.
    a.callback({.name = "match_click", .outputs = {Output(Id{{"type", "item-label"}, {"index", MATCH}}, "children")},
                .inputs = {Input(Id{{"type", "item-btn"}, {"index", MATCH}}, "n_clicks")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   // dump() writes the index as JSON, which for a number is just its digits: the
                   // first click in the second row gives "clicked 1 on 1".
                   return "clicked " + std::to_string(cb.input(0).integer()) + " on " + cb.input(0).id().get("index").dump();
               });
    // The initial call is not prevented, so rows get their echo without any typing: the first
    // shows "echo:v0". The same holds for rows that are inserted later.
    a.callback({.name = "match_echo", .outputs = {Output(Id{{"type", "item-echo"}, {"index", MATCH}}, "children")},
                .inputs = {Input(Id{{"type", "item-input"}, {"index", MATCH}}, "value")}},
               [](Callback& cb) -> Outputs { return "echo:" + cb.input(0).str(); });
    // Collects the inputs of all rows in a single call. With the two starting rows the result is
    // "[v0,v1]", and rows added later join the list without any change here.
    a.callback({.name = "all_sum", .outputs = {Output("all-sum", "children"), Output("all-trig", "children")},
                .inputs = {Input(Id{{"type", "item-input"}, {"index", ALL}}, "value")}},
               [](Callback& cb) -> Outputs {
                   std::string s;
                   // Only strings are read with get<std::string>(), which throws on other JSON
                   // types; a null or a number contributes empty text instead.
                   for (const auto& it : cb.input(0).items()) s += (s.empty() ? "" : ",") + (it.value.is_string() ? it.value.get<std::string>() : "");
                   std::string pos = "initial";
                   // Gives the place of the changed field within the ALL list, counted from 0:
                   // editing the second row shows "pos=1". Without a triggering id, as in an
                   // initial call, the text stays "initial".
                   if (auto t = cb.triggered_id()) pos = "pos=" + std::to_string(cb.input(0).index_of(*t));
                   return {"[" + s + "]", pos};
               });
    // A single output with ALL stands for many labels, so its value is a list with one entry per
    // matched component.
    a.callback({.name = "all_mark", .outputs = {Output(Id{{"type", "item-label"}, {"index", ALL}}, "children")},
                .inputs = {Input("all-mark", "n_clicks")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   std::vector<Out> each;
                   // Even positions are marked and odd ones left alone: three rows give marked, no
                   // update, marked. The length comes from output_ids, which keeps the list in
                   // step with the rows present in the page.
                   for (std::size_t i = 0; i < cb.output_ids(0).size(); ++i) each.push_back(i % 2 == 0 ? Out("marked") : Out(no_update));
                   // Out::each keeps the list together as the value of one output. A bare vector
                   // of Out would be taken as one value per declared output, of which there is
                   // only one.
                   return Out::each(std::move(each));
               });
    // The target here is the id property itself. ALL on the key lets the pattern find the button
    // while its key is still "__pending__".
    a.callback({.name = "rename", .outputs = {Output(Id{{"type", "ren"}, {"key", ALL}}, "id"), Output(Id{{"type", "ren"}, {"key", ALL}}, "disabled")},
                .inputs = {Input("rename-btn", "n_clicks")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   const auto n = cb.output_ids(0).size();
                   // Both outputs use the same pattern, so one count sizes both lists. With one
                   // matching button they hold one id with the key "real" and one false, which
                   // also enables the button that was built disabled.
                   return {Json(std::vector<Json>(n, Id{{"type", "ren"}, {"key", "real"}}.json())), Json(std::vector<Json>(n, false))};
               });
    // Matches any key, so it covers the button before and after renaming. A click after the rename
    // gives "clicked real", which shows that the event arrives under the new id.
    a.callback({.name = "renamed_click", .outputs = {Output("ren-out", "children")},
                .inputs = {Input(Id{{"type", "ren"}, {"key", ALL}}, "n_clicks")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   auto t = cb.triggered_id();
                   // The triggering id is optional and has to be checked before its key is read;
                   // without one the text is "none".
                   return t ? "clicked " + t->get("key").get<std::string>() : std::string("none");
               });
    // Runs at load and gives the button its real id (as a grid's select-all button gets its template).
    a.callback({.name = "rename_on_load",
                .outputs = {Output(Id{{"type", "ren2"}, {"key", ALL}}, "id"), Output("ren2-runs", "data"), Output("ren2-out", "children")},
                .inputs = {Input("ren2-src", "data")},
                .state = {State("ren2-runs", "data")}},
               [](Callback& cb) -> Outputs {
                   // As in rename, one id per matched button is needed, but this callback runs at
                   // load and takes the new key from ren2-src, which holds "fixed".
                   const auto n = cb.output_ids(0).size();
                   // The count shows whether giving the button another id makes this callback run
                   // again; a single run ends with "runs=1".
                   const long long runs = cb.state(0).integer() + 1;
                   return {Json(std::vector<Json>(n, Id{{"type", "ren2"}, {"key", cb.input(0).str()}}.json())), runs,
                           "renamed on load, runs=" + std::to_string(runs)};
               });
    // A container rebuilt together with a message inside the new children (children first).
    a.callback({.name = "nest", .outputs = {Output("nest-box", "children"), Output("nest-msg", "children")},
                .inputs = {Input("nest-btn", "n_clicks")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   // The new children contain a nest-msg of their own with the text "old message",
                   // and the second output then writes to that same id. Applied in the reverse
                   // order, the new message would be lost when the container is replaced.
                   return {html::Div({kit::Text("old message").id("nest-msg")}), "new message " + std::to_string(cb.input(0).integer())};
               });
    // Counts initial calls caused by insertion of the rows (fires for every rebuild).
    a.callback({.name = "count_inits", .outputs = {Output("init-runs", "data"), Output("init-count", "children")},
                .inputs = {Input(Id{{"type", "item-btn"}, {"index", ALL}}, "id")}, .state = {State("init-runs", "data")}},
               [](Callback& cb) -> Outputs {
                   ++g_init_runs;
                   // This count comes from the init-runs store, which the patterns layout creates
                   // with 0, so it belongs to one copy of the page and shows "inits=1" after the
                   // first run there.
                   const long long n = cb.state(0).integer() + 1;
                   return {n, "inits=" + std::to_string(n)};
               });

    // ---- widgets ----
    a.callback({.name = "persist_inc", .outputs = {Output("persist-local", "data"), Output("persist-session", "data"), Output("persist-memory", "data")},
                .inputs = {Input("persist-inc", "n_clicks")},
                .state = {State("persist-local", "data"), State("persist-session", "data"), State("persist-memory", "data")},
                .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return {cb.state(0).integer() + 1, cb.state(1).integer() + 1, cb.state(2).integer() + 1}; });
    // Runs on load too, so it shows what each store holds before any click. A click raises all
    // three numbers by one, so after a reload a difference between them tells which stores kept
    // their value.
    a.callback({.name = "persist_show", .outputs = {Output("persist-out", "children")},
                .inputs = {Input("persist-local", "data"), Input("persist-session", "data"), Input("persist-memory", "data")}},
               [](Callback& cb) -> Outputs {
                   return "local=" + std::to_string(cb.input(0).integer()) + " session=" + std::to_string(cb.input(1).integer()) +
                          " memory=" + std::to_string(cb.input(2).integer());
               });
    // Shows the field's value on load as well as after an edit, so a text restored from local
    // persistence appears without typing.
    a.callback({.name = "persist_text", .outputs = {Output("persist-text-out", "children")}, .inputs = {Input("persist-text", "value")}},
               [](Callback& cb) -> Outputs { return "kept:" + cb.input(0).str(); });
    // The output is the disabled property, so returning false switches the timer on.
    a.callback({.name = "tick_start", .outputs = {Output("tick", "disabled")}, .inputs = {Input("tick-start", "n_clicks")}, .prevent_initial_call = true},
               [](Callback&) -> Outputs { return false; });
    a.callback({.name = "tick_show", .outputs = {Output("tick-out", "children")}, .inputs = {Input("tick", "n_intervals")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return std::to_string(cb.input(0).integer()); });
    // Shows the text and starts the timer in the same answer, so the two cannot drift apart.
    // toast_hide writes the same two outputs in the opposite sense.
    a.callback({.name = "toast_show", .outputs = {Output("toast-out", "children"), Output("toast-hide", "disabled")},
                .inputs = {Input("toast-btn", "n_clicks")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return {"shown " + std::to_string(cb.input(0).integer()), false}; });
    // The first tick hides the text and disables the timer again. If it stayed enabled, it would
    // go on ticking and could clear the text of a later click too early.
    a.callback({.name = "toast_hide", .outputs = {Output("toast-out", "children"), Output("toast-hide", "disabled")},
                .inputs = {Input("toast-hide", "n_intervals")}, .prevent_initial_call = true},
               [](Callback&) -> Outputs { return {"hidden", true}; });
    // Both buttons feed one download component, and the button that fired decides which file is
    // built.
    a.callback({.name = "download", .outputs = {Output("dl", "data")}, .inputs = {Input("dl-btn", "n_clicks"), Input("dl-bin", "n_clicks")},
                .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   if (cb.is_triggered("dl-bin")) {
                       std::string bytes;
                       // Covers each byte value from 0 to 255, including zero and sequences that
                       // are not valid UTF-8. The bytes are appended one at a time because a
                       // string literal passed as a C string would end at the zero.
                       for (int i = 0; i < 256; ++i) bytes += char(i);
                       return download_bytes(bytes, "bytes.bin", "application/zip");
                   }
                   // The first three bytes are the UTF-8 byte order mark. The literal is split
                   // after them because a hex escape takes in all hex digits that follow, and the
                   // "a" of the first column would be read as one. The field "x,y" is quoted since
                   // it contains the separator.
                   return download_bytes("\xEF\xBB\xBF" "a,b\r\n1,\"x,y\"\r\n", "a_b c-x.csv", "text/csv;charset=utf-8");
               });
    a.callback({.name = "upload", .outputs = {Output("up-out", "children")}, .inputs = {Input("up", "contents")},
                .state = {State("up", "filename")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   const std::string c = cb.input(0).str();
                   // Prints the file name, the data URL up to and including its comma, and the
                   // full length, so the payload itself is not echoed.
                   // "data:image/png;base64,AAAA" gives the prefix of 22 characters and the length
                   // 26. With no comma, npos + 1 wraps to 0 and the prefix is empty.
                   return cb.state(0).str() + " " + c.substr(0, c.find(',') + 1) + " " + std::to_string(c.size());
               });
    // One callback serves both buttons: the result is true if modal-open fired and false
    // otherwise, which covers the close button inside the dialog.
    a.callback({.name = "modal", .outputs = {Output("modal", "opened")}, .inputs = {Input("modal-open", "n_clicks"), Input("modal-close", "n_clicks")},
                .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return cb.is_triggered("modal-open"); });
    // Listens to the opened property and not to the buttons, so the text follows the dialog's
    // state whichever way it changes.
    a.callback({.name = "modal_state", .outputs = {Output("modal-state", "children")}, .inputs = {Input("modal", "opened")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return cb.input(0).truthy() ? "open" : "closed"; });
    // Reads searchValue and writes data on the same select. These are different properties, so the
    // answer does not trigger the callback again.
    a.callback({.name = "search", .outputs = {Output("srch", "data")}, .inputs = {Input("srch", "searchValue")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return search_options(cb.input(0).str()); });
    // Shows the option's value and not its label, so choosing Beta gives "chosen:beta".
    a.callback({.name = "search_value", .outputs = {Output("srch-out", "children")}, .inputs = {Input("srch", "value")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "chosen:" + cb.input(0).str(); });
    // The argument of str is the fallback for a value that is not there, so a cleared picker reads
    // "dt:none".
    a.callback({.name = "dtp", .outputs = {Output("dtp-out", "children")}, .inputs = {Input("dtp", "value")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "dt:" + cb.input(0).str("none"); });
    // Prints the pair as JSON and also runs on load, where the slider's starting value gives
    // "range:[0.2,0.8]".
    a.callback({.name = "range", .outputs = {Output("rs-out", "children")}, .inputs = {Input("rs", "value")}},
               [](Callback& cb) -> Outputs { return "range:" + cb.input(0).json().dump(); });
    // Runs on load with the starting tab, which gives "tab:a" before anything is clicked.
    a.callback({.name = "tabs", .outputs = {Output("tabs-out", "children")}, .inputs = {Input("tabs", "value")}},
               [](Callback& cb) -> Outputs { return "tab:" + cb.input(0).str(); });

    // ---- plots ----
    a.callback({.name = "relayout", .outputs = {Output("rl-out", "children")}, .inputs = {Input("graph", "relayoutData")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "relayout:" + std::to_string(cb.input(0).size()); });
    a.callback({.name = "selected", .outputs = {Output("sel-out", "children")}, .inputs = {Input("graph", "selectedData")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   // A null selection has to be caught before points is read, and it gets its own
                   // text, distinct from a selection that contains zero points.
                   if (cb.input(0).is_null()) return std::string("selected:none");
                   return "selected:" + std::to_string(cb.input(0).get("points").size());
               });
    // Handles ordinary cells and the toggle button of the first column, which sends its click
    // through the same grid property.
    a.callback({.name = "cell", .outputs = {Output("cc-out", "children")}, .inputs = {Input("grid", "cellClicked")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   const Value c = cb.input(0);
                   // A click on the toggle in the fourth row gives "cell:sel:r3:Row 3:t". The
                   // timestamp only shows up as present or absent, because its value differs from
                   // click to click.
                   return "cell:" + c.get("colId").str() + ":" + c.get("rowId").str() + ":" + c.get("data").get("name").str() +
                          (c.get("timestamp").num() > 0 ? ":t" : ":no-time");
               });
    a.callback({.name = "tx", .outputs = {Output("grid", "rowTransaction")}, .inputs = {Input("tx-btn", "n_clicks")}, .prevent_initial_call = true},
               [](Callback&) -> Outputs {
                   // The grid finds the row by the id r3 and an update replaces that row's data,
                   // so all three fields are listed, including n, which keeps its value 3.
                   return Json{{"update", Json::array({Json{{"id", "r3"}, {"name", "Changed"}, {"n", 3}}})}};
               });
    a.callback({.name = "filter", .outputs = {Output("grid", "filterModel")}, .inputs = {Input("flt-btn", "n_clicks")}, .prevent_initial_call = true},
               [](Callback&) -> Outputs {
                   // The outer key is the column. The comparison is strict, so with n from 0 to 29
                   // the rows 26, 27, 28 and 29 remain, and read_rows should then count four
                   // virtual rows if it is clicked.
                   return Json{{"n", {{"filterType", "number"}, {"type", "greaterThan"}, {"filter", 25}}}};
               });
    // Reads the grid without being triggered by it: both row lists are state, so the texts show
    // the moment of the click and not later edits or filters.
    a.callback({.name = "read_rows", .outputs = {Output("rd-out", "children"), Output("vr-out", "children")},
                .inputs = {Input("rd-btn", "n_clicks")}, .state = {State("grid", "rowData"), State("grid", "virtualRowData")},
                .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   std::string r3;
                   // Looks for r3 by id and not by position, so sorting or reordering does not
                   // matter. If there is no such row, r3 stays empty and the text is "r3=".
                   for (const auto& r : cb.state(0).json())
                       if (r.value("id", "") == "r3") r3 = r.value("name", "");
                   // The first part shows whether a row transaction reached rowData ("r3=Changed"
                   // instead of "r3=Row 3"), the second how many rows are left in virtualRowData.
                   return {"r3=" + r3, "virtual=" + std::to_string(cb.state(1).size())};
               });
    a.callback({.name = "reorder", .outputs = {Output("grid", "columnState")}, .inputs = {Input("order-btn", "n_clicks")}, .prevent_initial_call = true},
               [](Callback&) -> Outputs {
                   // The position in the list is the new column order, the reverse of how the
                   // columns are defined. Columns without an explicit colId are addressed by their
                   // field name.
                   return Json::array({Json{{"colId", "n"}}, Json{{"colId", "name"}}, Json{{"colId", "id"}}, Json{{"colId", "sel"}}});
               });
    a.callback({.name = "selected_rows", .outputs = {Output("selrows-out", "children")}, .inputs = {Input("grid", "selectedRows")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs {
                   std::string ids;
                   // Joins the ids in the order the grid reports them, such as "rows:r1,r4"; an
                   // empty selection gives "rows:".
                   for (const auto& r : cb.input(0).json()) ids += (ids.empty() ? "" : ",") + r.value("id", std::string());
                   return "rows:" + ids;
               });
    // Reports only the page size, which starts at 10 and can be switched to 20 with the grid's
    // selector.
    a.callback({.name = "pagination", .outputs = {Output("pg-out", "children")}, .inputs = {Input("grid", "paginationInfo")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "pagesize=" + std::to_string(cb.input(0).get("pageSize").integer()); });
    // ---- kit ----
    a.callback({.name = "menu", .outputs = {Output("menu-out", "children")},
                .inputs = {Input("menu-profile", "n_clicks"), Input("menu-logout", "n_clicks")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return cb.is_triggered("menu-profile") ? "profile" : "logout"; });
    // The button is wrapped in a tooltip, so a rising count shows that clicks still reach the
    // wrapped component.
    a.callback({.name = "tip", .outputs = {Output("tip-out", "children")}, .inputs = {Input("tip-btn", "n_clicks")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "tip clicks " + std::to_string(cb.input(0).integer()); });
    // Runs on load as well, so the text shows either the initial ["a"] or a selection restored by
    // local persistence.
    a.callback({.name = "cols", .outputs = {Output("cols-out", "children")}, .inputs = {Input("cols", "value")}},
               [](Callback& cb) -> Outputs { return "cols:" + cb.input(0).json().dump(); });
    // The page sets no checked value, and truthy() treats a value that is not there like false, so
    // the first call shows "off".
    a.callback({.name = "switch", .outputs = {Output("sw-out", "children")}, .inputs = {Input("sw", "checked")}},
               [](Callback& cb) -> Outputs { return cb.input(0).truthy() ? "on" : "off"; });
    a.callback({.name = "radio", .outputs = {Output("radio-out", "children")}, .inputs = {Input("radio", "value")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "radio:" + cb.input(0).str(); });
    a.callback({.name = "ms_search", .outputs = {Output("ms", "data")}, .inputs = {Input("ms", "searchValue")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return search_options(cb.input(0).str()); });
    // The value is a list and is printed as JSON, for example ms:["alpha","beta"], with the
    // lower-case option values.
    a.callback({.name = "ms_value", .outputs = {Output("ms-out", "children")}, .inputs = {Input("ms", "value")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "ms:" + cb.input(0).json().dump(); });
    // The raw JSON is printed, so a number, an empty string and null remain distinguishable: 5
    // gives "num:5" and an empty string gives quotes.
    a.callback({.name = "num", .outputs = {Output("num-out", "children")}, .inputs = {Input("num", "value")}, .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "num:" + cb.input(0).json().dump(); });
    // Only Enter triggers this, with the text read as state. The answer contains the length and
    // not the password: "abc" gives "submitted 3 chars".
    a.callback({.name = "pw", .outputs = {Output("pw-out", "children")}, .inputs = {Input("pw", "n_submit")}, .state = {State("pw", "value")},
                .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "submitted " + std::to_string(cb.state(0).str().size()) + " chars"; });
    // Leaving the field is the only trigger; edits in between are not reported, and the text is
    // read as state at that moment.
    a.callback({.name = "ta", .outputs = {Output("ta-out", "children")}, .inputs = {Input("ta", "n_blur")}, .state = {State("ta", "value")},
                .prevent_initial_call = true},
               [](Callback& cb) -> Outputs { return "blurred:" + cb.state(0).str(); });

    // Heatmap for bench/webui/heatmap_render.mjs (its components never appear in a page).
    a.callback({.name = "bench_heatmap", .outputs = {Output("hm-graph", "figure")}, .inputs = {Input("hm-kind", "data")}},
               [](Callback& cb) -> Outputs {
                   // The side length falls back to 2000 when the input has no n, which makes a
                   // matrix of 4 million cells. Memory and time grow with the square of n.
                   const std::size_t n = static_cast<std::size_t>(cb.input(0).get("n").integer(2000));
                   std::vector<double> z(n * n);
                   // Fills the matrix with a repeatable wave between -100 and 100 and puts a gap
                   // at cells 0, 97, 194 and so on, so both encodings below have to deal with NaN
                   // values.
                   for (std::size_t i = 0; i < z.size(); ++i) z[i] = (i % 97 == 0) ? NAN : std::sin(double(i) * 0.001) * 100.0;
                   Json zj;
                   // The same numbers are sent in one of two forms: "typed" passes the flat array
                   // with its dimensions to typed_matrix, and any other kind builds nested JSON
                   // rows. Only the transport differs, which keeps the two forms comparable.
                   if (cb.input(0).get("kind").str() == "typed") {
                       zj = typed_matrix(z, n, n);
                   } else {
                       zj = Json::array();
                       for (std::size_t r = 0; r < n; ++r) {
                           Json row = Json::array();
                           // The flat array is row-major, so the cell is at r * n + c: with n =
                           // 2000, row 1 and column 3 is index 2003. JSON has no NaN, so gaps are
                           // written as null explicitly.
                           for (std::size_t c = 0; c < n; ++c) row.push_back(std::isnan(z[r * n + c]) ? Json(nullptr) : Json(z[r * n + c]));
                           zj.push_back(std::move(row));
                       }
                   }
                   return Json{{"data", Json::array({Json{{"type", "heatmap"}, {"z", std::move(zj)}, {"zsmooth", false}}})},
                               {"layout", {{"width", 900}, {"height", 700}}}};
               });
    return app;
}

}  // namespace webui_test
