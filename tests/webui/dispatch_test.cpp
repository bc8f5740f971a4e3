// Dispatch semantics through the in-process request pipeline: the same path as over HTTP.
#include <gtest/gtest.h>

#include "webui/webui.hpp"

using namespace webui;

namespace {

// Feeds requests built in memory to App::handle and checks status, headers and body, without
// opening a socket. For callbacks, a test registers a handler on the harness's application, stores
// the returned id under a name, and then posts an update body in which inputs, state, outputs and
// triggers are spelled out as JSON. The helpers here build those JSON pieces, and the harness
// sends them and picks the written properties out of the answer. Further tests cover sessions, the
// dependency list, page lookup, the index document and plain routes.
Json entry(Json id, std::string prop, Json value) { return Json{{"id", std::move(id)}, {"property", std::move(prop)}, {"value", std::move(value)}}; }
// An output is only named in a request, so unlike an input or state entry it carries no value.
Json out(Json id, std::string prop) { return Json{{"id", std::move(id)}, {"property", std::move(prop)}}; }

// Each harness has its own application, so callbacks of one test are not registered in another.
// The map leads from a callback's readable name to the id that requests must use.
struct Harness {
    App app{AppConfig{.title = "t", .session_secret = "s3cret"}};
    std::map<std::string, std::string> ids;

    // The id must have been stored under cb before, since at() throws for an unknown name. Leaving
    // out triggered gives the form of an initial call.
    Response update(const std::string& cb, Json inputs, Json state, Json outputs, Json triggered = Json::array(), std::string cookie = "") {
        Json body{{"callback", ids.at(cb)}, {"inputs", inputs}, {"state", state}, {"outputs", outputs}, {"triggered", triggered}};
        Request r = Request::post_json("/_webui/update", body.dump());
        // Without a cookie argument the header is left out altogether, so the request comes from a
        // visitor with no session.
        if (!cookie.empty()) r.headers.emplace("Cookie", cookie);
        return app.handle(std::move(r));
    }
    // Needs a JSON body, so the tests don't use it on 204 answers.
    static Json updates(const Response& r) { return Json::parse(r.body)["updates"]; }
    // A null result means that the component was not written at all. A component written with null
    // gives an object instead, such as {"children": null}, so the two cases stay distinguishable.
    static Json props_of(const Response& r, const Json& id) {
        for (const auto& u : updates(r))
            if (u["id"] == id) return u["props"];
        return nullptr;
    }
};

const Json kItemAll = Json::parse(R"({"type":"item","index":["ALL"]})");
Json item(int i) { return Json{{"type", "item"}, {"index", i}}; }

}  // namespace

// The callbacks share the same outputs, one plain and one wildcard, and differ only in what they
// return. That shows which results write nothing, which write some outputs, and which write all of
// them.
TEST(Dispatch, NoUpdateForms) {
    Harness h;
    const Id items_all{{"type", "item"}, {"index", ALL}};
    // Registers a handler under a name and remembers its id, so the table below can refer to it by
    // that name.
    auto add = [&](std::string name, CallbackFn fn) {
        h.ids[name] = h.app.callback({.name = name, .outputs = {Output("a", "children"), Output(items_all, "children")},
                                      .inputs = {Input("btn", "n_clicks")}},
                                     std::move(fn));
    };
    // Returning the marker and throwing PreventUpdate are equivalent: both end in 204, as does a
    // result in which every output is no_update.
    add("prevent", [](Callback&) -> Outputs { return prevent_update; });
    add("throw_prevent", [](Callback&) -> Outputs { throw PreventUpdate(); });
    add("all_no_update", [](Callback&) -> Outputs { return {no_update, no_update}; });
    add("first_only", [](Callback&) -> Outputs { return {"x", no_update}; });
    // One value per matched component, in the order of the request, where a single position may be
    // left alone.
    add("each", [](Callback&) -> Outputs { return {no_update, Out::each({"zero", no_update, "two"})}; });
    // A plain JSON array given to a wildcard output is also spread over its matches, not written
    // whole to each.
    add("plain_list", [](Callback&) -> Outputs { return {no_update, Json::array({"p0", "p1", "p2"})}; });
    add("equal_value", [](Callback&) -> Outputs { return {Json(nullptr), no_update}; });

    const Json ins = Json::array({entry("btn", "n_clicks", 1)});
    // The wildcard output arrives as a nested list of the concrete components, here items 0, 1 and
    // 2, so a per-item result must have exactly three values.
    const Json outs = Json::array({out("a", "children"), Json::array({out(item(0), "children"), out(item(1), "children"), out(item(2), "children")})});
    struct Case {
        std::string cb;
        int status;
        Json a;                       // props of "a" (null: not written)
        std::vector<Json> item_props;  // per item: expected children or null (not written)
    } cases[] = {
        {"prevent", 204, nullptr, {}},
        {"throw_prevent", 204, nullptr, {}},
        {"all_no_update", 204, nullptr, {}},
        {"first_only", 200, Json{{"children", "x"}}, {nullptr, nullptr, nullptr}},
        {"each", 200, nullptr, {"zero", nullptr, "two"}},
        {"plain_list", 200, nullptr, {"p0", "p1", "p2"}},
        {"equal_value", 200, Json{{"children", nullptr}}, {nullptr, nullptr, nullptr}},  // a write of null is a write
    };
    for (const auto& c : cases) {
        Response r = h.update(c.cb, ins, Json::array(), outs);
        ASSERT_EQ(r.status, c.status) << c.cb << " " << r.body;
        // Besides having no updates to parse, these rows leave item_props empty, so the loop below
        // must not index it.
        if (r.status == 204) continue;
        EXPECT_EQ(Harness::props_of(r, "a"), c.a) << c.cb;
        for (int i = 0; i < 3; ++i) {
            Json p = Harness::props_of(r, item(i));
            // For "each" this expects "zero" on item 0, no entry for item 1 and "two" on item 2.
            if (c.item_props[i].is_null()) EXPECT_TRUE(p.is_null()) << c.cb << " item " << i;
            else EXPECT_EQ(p["children"], c.item_props[i]) << c.cb << " item " << i;
        }
    }
}

// A result that doesn't fit the declared outputs fails as a whole with 500; values that would have
// fitted are not sent.
TEST(Dispatch, WrongResultShapesAreErrorsNotPartialWrites) {
    Harness h;
    const Id items_all{{"type", "item"}, {"index", ALL}};
    // Two outputs are declared but only one value is returned.
    h.ids["few"] = h.app.callback({.name = "few", .outputs = {Output("a", "children"), Output("b", "children")}, .inputs = {Input("btn", "n_clicks")}},
                                  [](Callback&) -> Outputs { return {"only one"}; });
    // The request names two matching items while the handler supplies one value, so the mismatch
    // shows only at run time.
    h.ids["short_each"] = h.app.callback({.name = "short_each", .outputs = {Output(items_all, "children")}, .inputs = {Input("btn", "n_clicks")}},
                                         [](Callback&) -> Outputs { return Out::each({"one"}); });
    // The exception text contains something confidential on purpose, so the test can prove that it
    // does not reach the response.
    h.ids["throws"] = h.app.callback({.name = "throws", .outputs = {Output("a", "children")}, .inputs = {Input("btn", "n_clicks")}},
                                     [](Callback&) -> Outputs { throw std::runtime_error("db down: password=hunter2"); });
    // The input holds the number 1, which can't be read as a string. The failed conversion counts
    // as an error of the handler.
    h.ids["bad_value"] = h.app.callback({.name = "bad_value", .outputs = {Output("a", "children")}, .inputs = {Input("btn", "n_clicks")}},
                                        [](Callback& cb) -> Outputs { return cb.input(0).as<std::string>(); });
    const Json ins = Json::array({entry("btn", "n_clicks", 1)});
    EXPECT_EQ(h.update("few", ins, Json::array(), Json::array({out("a", "children"), out("b", "children")})).status, 500);
    EXPECT_EQ(h.update("short_each", ins, Json::array(), Json::array({Json::array({out(item(0), "children"), out(item(1), "children")})})).status, 500);
    Response r = h.update("throws", ins, Json::array(), Json::array({out("a", "children")}));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.find("hunter2"), std::string::npos) << "internals stay on the server";
    EXPECT_EQ(h.update("bad_value", ins, Json::array(), Json::array({out("a", "children")})).status, 500);
}

TEST(Dispatch, InputsTriggersAndPatterns) {
    Harness h;
    Json seen;
    // The handler copies what it can see of the request into seen, and the assertions are made
    // outside. That way one handler serves all the trigger combinations.
    h.ids["cb"] = h.app.callback(
        {.name = "cb",
         .outputs = {Output("out", "children")},
         .inputs = {Input(Id{{"type", "item"}, {"index", ALL}}, "value"), Input("other", "n_clicks")},
         .state = {State(Id{{"type", "item"}, {"index", ALL}}, "id"), State("s", "data")}},
        [&seen](Callback& cb) -> Outputs {
            // Starts from an empty object on each run, so nothing recorded in an earlier case can
            // satisfy a later check.
            seen = Json::object();
            seen["values"] = cb.input(0).values();
            seen["ids"] = Json::array();
            for (const auto& id : cb.state(0).ids()) seen["ids"].push_back(id.json());
            auto t = cb.triggered_id();
            // The position counts within the matched components and is not the id's own index:
            // item 5 is the second match and gives 1. A trigger from elsewhere gives -1, and -2 is
            // this test's mark for no trigger.
            seen["trigger_pos"] = t ? cb.input(0).index_of(*t) : -2;
            // The first form names component and property, the second the component alone; both
            // must agree here.
            seen["is_other"] = cb.is_triggered("other.n_clicks");
            seen["is_other_any"] = cb.is_triggered("other");
            seen["is_item"] = cb.is_triggered_type("item");
            seen["n_triggers"] = cb.triggered().size();
            // The free function finds the trigger without being given the callback object, through
            // the callback now running.
            seen["global_trigger"] = webui::triggered_id().has_value();
            seen["state"] = cb.get("s.data").json();
            // Writing nothing gives 204, which the loop takes as the sign that the handler
            // finished normally.
            return no_update;
        });
    // The indexes 0 and 5 leave a gap, so a mix-up between position and index would show.
    const Json ins = Json::array({Json::array({entry(item(0), "value", "a"), entry(item(5), "value", "b")}), entry("other", "n_clicks", 2)});
    const Json st = Json::array({Json::array({entry(item(0), "id", item(0)), entry(item(5), "id", item(5))}), entry("s", "data", Json{{"k", 1}})});
    const Json outs = Json::array({out("out", "children")});

    // When two components fire together, the triggered id is that of the first entry, hence
    // position 0 in the last row, while the is_triggered checks hold for both.
    struct Case {
        Json triggered;
        int pos;
        bool other, item, global;
        std::size_t n;
    } cases[] = {
        {Json::array(), -2, false, false, false, 0},  // initial call: no trigger
        {Json::array({entry(item(5), "value", "b")}), 1, false, true, true, 1},
        {Json::array({entry("other", "n_clicks", 2)}), -1, true, false, true, 1},
        {Json::array({entry(item(0), "value", "a"), entry("other", "n_clicks", 2)}), 0, true, true, true, 2},
    };
    for (const auto& c : cases) {
        Response r = h.update("cb", ins, st, outs, c.triggered);
        ASSERT_EQ(r.status, 204) << r.body;
        EXPECT_EQ(seen["values"], Json::array({"a", "b"}));
        EXPECT_EQ(seen["ids"], Json::array({item(0), item(5)}));
        EXPECT_EQ(seen["trigger_pos"], c.pos);
        EXPECT_EQ(seen["is_other"], c.other);
        EXPECT_EQ(seen["is_other_any"], c.other);
        EXPECT_EQ(seen["is_item"], c.item);
        EXPECT_EQ(seen["global_trigger"], c.global);
        EXPECT_EQ(seen["n_triggers"], c.n);
        EXPECT_EQ(seen["state"], Json({{"k", 1}}));
    }
    // The current callback is set only while a handler runs; after the answer the free functions
    // must find nothing.
    EXPECT_FALSE(webui::triggered_id().has_value()) << "none outside a callback";
    EXPECT_EQ(webui::current_callback(), nullptr);

    // Zero matches of ALL is a valid (empty) list.
    Response r = h.update("cb", Json::array({Json::array(), entry("other", "n_clicks", 0)}), Json::array({Json::array(), entry("s", "data", nullptr)}), outs);
    EXPECT_EQ(r.status, 204);
    // The handler still ran, and with no matching component it sees an empty array and not null.
    EXPECT_EQ(seen["values"], Json::array());
}

// With MATCH, input and output must carry the same concrete value. Requests that break the
// declaration are answered with 400, which separates a bad request from the 500 of a failing
// handler.
TEST(Dispatch, RefusesRequestsThatDoNotFitTheDeclaration) {
    Harness h;
    // The handler reads the matched value from the id of its input: for "r1" the text is "row r1".
    h.ids["m"] = h.app.callback({.name = "m", .outputs = {Output(Id{{"type", "row"}, {"id", MATCH}}, "children")},
                                 .inputs = {Input(Id{{"type", "btn"}, {"id", MATCH}}, "n_clicks")}},
                                [](Callback& cb) -> Outputs { return "row " + cb.input(0).id().get("id").get<std::string>(); });
    const Json good_in = Json::array({entry(Json{{"type", "btn"}, {"id", "r1"}}, "n_clicks", 1)});
    const Json good_out = Json::array({out(Json{{"type", "row"}, {"id", "r1"}}, "children")});
    // The well-formed request is checked first, so the refusals below come from the one thing
    // changed in each and not from the setup.
    Response ok = h.update("m", good_in, Json::array(), good_out);
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(Harness::props_of(ok, Json{{"type", "row"}, {"id", "r1"}})["children"], "row r1");

    // Each row spoils a single aspect and keeps the rest valid.
    struct Case {
        Json inputs, outputs;
    } cases[] = {
        {Json::array({entry(Json{{"type", "other"}, {"id", "r1"}}, "n_clicks", 1)}), good_out},       // wrong pattern
        {Json::array({entry(Json{{"type", "btn"}, {"id", Json::array({"ALL"})}}, "n_clicks", 1)}), good_out},  // wildcard
        {Json::array(), good_out},                                                                    // missing input
        {good_in, Json::array({Json::array({out(Json{{"type", "row"}, {"id", "r1"}}, "children")})})},  // list for MATCH
        {Json::array({"junk"}), good_out},
    };
    for (const auto& c : cases) EXPECT_EQ(h.update("m", c.inputs, Json::array(), c.outputs).status, 400) << c.inputs.dump();

    // The body is complete and well formed, but no callback was registered under this id.
    Request unknown = Request::post_json("/_webui/update", R"({"callback":"999","inputs":[],"state":[],"outputs":[]})");
    EXPECT_EQ(h.app.handle(unknown).status, 400);
    EXPECT_EQ(h.app.handle(Request::post_json("/_webui/update", "{not json")).status, 400);
    // This is correct JSON, nested 5000 levels deep. It must get an orderly 400 and not exhaust
    // the stack of the parser.
    EXPECT_EQ(h.app.handle(Request::post_json("/_webui/update", std::string(5000, '[') + std::string(5000, ']'))).status, 400);
}

// The session lives in the cookie itself: a login writes it, the next request brings it back, an
// altered one counts as no session, and a logout expires it.
TEST(Dispatch, SessionWritesTravelAsSignedCookie) {
    Harness h;
    h.ids["login"] = h.app.callback({.name = "login", .outputs = {Output("msg", "children")}, .inputs = {Input("btn", "n_clicks")}},
                                    [](Callback& cb) -> Outputs {
                                        cb.session().set("username", "anna");
                                        cb.session().set("role", "admin");
                                        return "ok";
                                    });
    h.ids["who"] = h.app.callback({.name = "who", .outputs = {Output("msg", "children")}, .inputs = {Input("btn", "n_clicks")}},
                                  [](Callback& cb) -> Outputs { return cb.session().get_string("username") + "/" + cb.session().get_string("role"); });
    h.ids["logout"] = h.app.callback({.name = "logout", .outputs = {Output("msg", "children")}, .inputs = {Input("btn", "n_clicks")}},
                                     [](Callback& cb) -> Outputs {
                                         cb.session().clear();
                                         return prevent_update;  // the session still changes
                                     });
    const Json ins = Json::array({entry("btn", "n_clicks", 1)}), outs = Json::array({out("msg", "children")});
    Response r = h.update("login", ins, Json::array(), outs);
    const std::string set_cookie = r.header("Set-Cookie");
    ASSERT_NE(set_cookie.find("session="), std::string::npos);
    EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set_cookie.find("SameSite=Lax"), std::string::npos);
    // A browser sends back only the name=value pair, so the attributes from the first semicolon on
    // are cut off.
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

    // Another cookie stands in front, so the session has to be found within a list.
    Response who = h.update("who", ins, Json::array(), outs, Json::array(), "theme=dark; " + cookie);
    EXPECT_EQ(Harness::props_of(who, "msg")["children"], "anna/admin");
    EXPECT_TRUE(who.header("Set-Cookie").empty()) << "no write, no cookie";

    std::string forged = cookie;
    // Swapping in "b" for "a", or "a" for anything else, guarantees a real change of one character
    // whatever the cookie holds.
    forged[forged.size() - 3] = forged[forged.size() - 3] == 'a' ? 'b' : 'a';
    Response anon = h.update("who", ins, Json::array(), outs, Json::array(), forged);
    // The altered cookie is not an error: the request goes on with an empty session, so both names
    // are empty and just the slash remains.
    EXPECT_EQ(Harness::props_of(anon, "msg")["children"], "/");

    Response out_r = h.update("logout", ins, Json::array(), outs, Json::array(), cookie);
    EXPECT_EQ(out_r.status, 204);
    // A lifetime of 0 tells the browser to delete the cookie, and it must be sent even with the
    // bodiless 204.
    EXPECT_NE(out_r.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
}

// A callback can write to components that it never declared as outputs, and the application
// publishes its callbacks for the browser to wire up.
TEST(Dispatch, SideUpdatesAndDependencyGraph) {
    Harness h;
    // There are no declared outputs, so whatever is written comes from set_props. The running
    // entry describes a value to hold during the call, true, and one for afterwards, false.
    h.ids["poke"] = h.app.callback({.name = "poke", .outputs = {}, .inputs = {Input("btn", "n_clicks")}, .prevent_initial_call = true,
                                    .running = {Running(Output("busy", "data"), true, false)}},
                                   [](Callback& cb) -> Outputs {
                                       cb.set_props(Id{{"type", "t"}, {"k", "x"}}, {{"children", "poked"}, {"disabled", true}});
                                       // An empty list is the result that fits zero outputs.
                                       return std::vector<Out>{};
                                   });
    h.app.clientside_callback({.name = "print", .outputs = {Output("tok", "data")}, .inputs = {Input("p", "n_clicks")}}, "reports", "print");
    Response r = h.update("poke", Json::array({entry("btn", "n_clicks", 1)}), Json::array(), Json::array());
    // The answer is 200 and not 204, because the side update has to be delivered.
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Harness::props_of(r, Json{{"type", "t"}, {"k", "x"}}), Json({{"children", "poked"}, {"disabled", true}}));

    Json deps = Json::parse(h.app.handle(Request::get("/_webui/dependencies")).body)["callbacks"];
    // The callbacks are listed in order of registration, so index 0 is "poke" and index 1 is
    // "print".
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(deps[0]["prevent_initial_call"], true);
    EXPECT_EQ(deps[0]["running"][0], Json({{"id", "busy"}, {"property", "data"}, {"on", true}, {"off", false}}));
    EXPECT_EQ(deps[1]["clientside"], Json({{"namespace", "reports"}, {"function", "print"}}));
    // a client-side callback is never run on the server
    Json body{{"callback", deps[1]["id"]}, {"inputs", Json::array({entry("p", "n_clicks", 1)})}, {"state", Json::array()}, {"outputs", Json::array({out("tok", "data")})}};
    EXPECT_EQ(h.app.handle(Request::post_json("/_webui/update", body.dump())).status, 400);
}

// Pages with an order come first, sorted by it, and a page without one comes last, although
// "/admin" was registered first here.
TEST(Pages, RegistryOrderLookupAndIndex) {
    App app(AppConfig{.title = "Lab", .session_secret = "k"});
    app.register_page({.path = "/admin", .name = "Admin", .title = "Admin Panel - Lab", .layout = [] { return html::Div("admin"); }});
    app.register_page({.path = "/", .name = "Home", .order = 0, .title = "Home — Lab", .layout = [] { return html::Div("home"); }});
    // The trailing slash is dropped on registration, so the list below shows "/builder". Two pages
    // may share the name "Builder", since lookup goes by path.
    app.register_page({.path = "/builder/", .name = "Builder", .order = 3, .title = "Builder — Lab", .layout = [] { return html::Div("b"); }});
    app.register_page({.path = "/scanner/builder", .name = "Builder", .order = 2, .title = "S", .layout = [] { return html::Div("sb"); }});
    std::vector<std::string> order;
    for (const Page* p : app.pages()) order.push_back(p->path);
    EXPECT_EQ(order, (std::vector<std::string>{"/", "/scanner/builder", "/builder", "/admin"}));
    // Trailing slashes and a query string are ignored in a lookup, but the rest must match in
    // full: "/admins" does not find "/admin".
    EXPECT_EQ(app.find_page("/builder///")->name, "Builder");
    EXPECT_EQ(app.find_page("/admin?x=1")->title, "Admin Panel - Lab");
    EXPECT_EQ(app.find_page("/admins"), nullptr);
    EXPECT_EQ(app.page_layout("/admin/").json()["props"]["children"], "admin");
    // An unknown path gives a layout of its own with a known id, not an empty result or an
    // exception.
    EXPECT_EQ(app.page_layout("/nope").json()["props"]["id"], "webui-not-found");

    int calls = 0;
    // The counter shows that a layout is built anew for each call and not kept from the first one.
    app.register_page({.path = "/count", .name = "C", .layout = [&calls] { ++calls; return html::Div(); }});
    app.page_layout("/count");
    app.page_layout("/count");
    EXPECT_EQ(calls, 2) << "layouts run on every visit";

    Response home = app.handle(Request::get("/"));
    EXPECT_EQ(home.status, 200) << "the launcher's preflight needs < 500";
    EXPECT_NE(home.body.find("<title>Home — Lab</title>"), std::string::npos);
    // The policy allows only scripts from the server itself, so an inline script would not run;
    // the check for a bare script tag below belongs to this.
    EXPECT_NE(home.header("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(home.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(home.body.find("<script>"), std::string::npos) << "no inline scripts";
    EXPECT_EQ(app.handle(Request::get("/unknown/page")).status, 404);
    // The 404 still carries the application's root element, so the browser gets the normal page
    // frame along with the error status.
    EXPECT_NE(app.handle(Request::get("/unknown/page")).body.find("webui-root"), std::string::npos);
}

// The title appears in the configuration inside a script element and in the title element.
// Unescaped, it would close either one early and its own script would run.
TEST(Pages, ConfigIslandCannotCloseItsScript) {
    App app(AppConfig{.title = "</script><script>alert(1)</script>", .session_secret = "k"});
    Response r = app.handle(Request::get("/"));
    // Looks for the raw sequence anywhere in the document, while the next check covers the title
    // element separately.
    EXPECT_EQ(r.body.find("</script><script>alert(1)"), std::string::npos);
    EXPECT_EQ(r.body.find("<title></script>"), std::string::npos);
}

TEST(Routes, PlainRoutesWithParamsSessionAndChecks) {
    App app(AppConfig{.session_secret = "k"});
    // The segment in angle brackets is captured under that name and read back with param().
    app.route("GET", "/image/<id>", [](Request& r) {
        Response res = Response::bytes("png:" + r.param("id"), "image/png");
        res.set_header("Cache-Control", "public, max-age=3600");
        return res;
    });
    app.route("POST", "/_points/<tpl>", [](Request& r) {
        // With exceptions switched off, a parse error gives a discarded value, which the handler
        // turns into its own 400.
        Json body = Json::parse(r.body, nullptr, false);
        if (body.is_discarded()) return Response::error(400, "not JSON");
        // "tpl" comes from the path and "from" from the query string; param() serves both.
        return Response::json(Json{{"tpl", r.param("tpl")}, {"from", r.param("from")}, {"user", r.session().get_string("username")}});
    });
    Request img = Request::get("/image/M 1");
    Response ir = app.handle(img);
    EXPECT_EQ(ir.status, 200);
    EXPECT_EQ(ir.body, "png:M 1");
    EXPECT_EQ(ir.header("Cache-Control"), "public, max-age=3600");

    Request p = Request::post_json("/_points/T7", "{}");
    // Set directly on the request, because no URL is parsed here.
    p.query["from"] = "2024-01-01";
    Response pr = app.handle(p);
    ASSERT_EQ(pr.status, 200);
    EXPECT_EQ(Json::parse(pr.body)["tpl"], "T7");
    EXPECT_EQ(Json::parse(pr.body)["from"], "2024-01-01");

    Request cross = Request::post_json("/_points/T7", "{}");
    // An Origin that is already there has to go first, since emplace does not replace an existing
    // entry.
    cross.headers.erase("Origin");
    cross.headers.emplace("Origin", "http://evil.example");
    // A POST that names a foreign origin is refused with 403, although the same request was
    // accepted above.
    EXPECT_EQ(app.handle(cross).status, 403);
    // The path exists but only for GET, so the answer is 405 and not 404.
    EXPECT_EQ(app.handle(Request::post_json("/image/x", "{}")).status, 405);
    // the nesting limit protects page routes too
    EXPECT_EQ(app.handle(Request::post_json("/_points/T7", std::string(100000, '[') + std::string(100000, ']'))).status, 400);
}
