/*
 * Serves a component-based web application over HTTP: a page shell, JSON endpoints for layout and
 * callbacks, authors' routes and static assets. Pages, callbacks and routes are registered first;
 * handle() then takes a request through the host, session, size and nesting checks before choosing
 * a destination. Callback requests go to dispatch(), which matches the client's values to the
 * declared dependencies, runs the function in a limited worker slot and merges its results into
 * one update list. Registration takes no lock, so it has to be finished before requests are
 * handled concurrently; only the worker count and the asset cache have mutexes.
 */
#include "webui/app.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "webui/components.hpp"
#include "webui/internal.hpp"

namespace webui {

namespace {

// Registration and lookup both go through here, so different spellings meet at one key: "/a/?x=1"
// becomes "/a", and an empty path becomes "/".
std::string normalize_page_path(std::string_view p) {
    auto q = p.find('?');
    std::string s(p.substr(0, q));
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.empty() || s == "/") return "/";
    return s;
}

// Empty segments are dropped, so "/a//b/" gives "a" and "b", and "/" gives an empty list. Route
// patterns and request paths are split alike, which lets them be compared segment by segment.
std::vector<std::string> split_path(std::string_view p) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < p.size()) {
        auto slash = p.find('/', start);
        if (slash == std::string_view::npos) slash = p.size();
        if (slash > start) out.emplace_back(p.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

Json dep_json(const Dependency& d) { return Json{{"id", d.id.json()}, {"property", d.property}}; }

// Covers both quote characters as well as the markup ones, so the result fits inside attribute
// values and not just element text.
std::string html_escape(std::string_view s) {
    std::string o;
    for (char c : s) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            case '\'': o += "&#39;"; break;
            default: o += c;
        }
    }
    return o;
}

// A file's content with the forms derived from it. The modification time and size tell whether the
// entry still matches the disk; entries are shared as pointers to const, so a response can keep
// using one while the cache replaces it.
struct CachedAsset {
    std::filesystem::file_time_type mtime;
    std::uintmax_t size = 0;
    std::string body;
    std::string gz;  // empty when not compressible
    std::string etag;
};

constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; "
    "frame-ancestors 'self'; form-action 'self'";

}  // namespace

// One registered callback. A server-side entry has fn set; a client-side one has a null fn and the
// two names the browser uses to find its function.
struct CallbackEntry {
    std::string id;
    CallbackSpec spec;
    CallbackFn fn;
    std::string cs_namespace, cs_function;  // client-side when not empty
};

// A route with its pattern already split. A segment such as "<name>" captures the request's
// segment at that position; other segments must be equal to it.
struct RouteEntry {
    std::string method;
    std::vector<std::string> segments;
    RouteHandler handler;
    RouteOptions options;
};

// The state behind App. Request handling works through const methods, so the members it changes
// (mutexes, busy count, asset cache) are mutable. cfg must stay declared before codec, because
// codec is constructed from the secret inside cfg.
struct App::Impl {
    AppConfig cfg;
    SessionCodec codec;
    std::function<Component()> root;
    std::deque<Page> pages;
    std::function<Component(std::string_view)> not_found;
    // A deque, because by_id keeps pointers to the entries and appending to a deque leaves
    // existing elements where they are; a vector could move them.
    std::deque<CallbackEntry> callbacks;
    std::map<std::string, const CallbackEntry*> by_id;
    std::vector<RouteEntry> routes;
    std::set<std::string> allowed_hosts;
    std::function<bool(std::string_view)> host_filter;
    std::shared_ptr<spdlog::logger> log;

    // Guards workers and busy; wcv is signalled when a slot is given back.
    mutable std::mutex wm;
    mutable std::condition_variable wcv;
    int workers = 8;
    mutable int busy = 0;

    // Guards the asset map alone. Cached entries are read without it, through their shared
    // pointers.
    mutable std::mutex am;
    mutable std::map<std::string, std::shared_ptr<const CachedAsset>> assets;

    explicit Impl(AppConfig c) : cfg(std::move(c)), codec(cfg.session_secret) {}

    // An empty name is refused before anything else, loopback names pass without configuration,
    // and the filter is asked last, when the fixed list has no match.
    bool host_allowed(const std::string& name) const {
        if (name.empty()) return false;
        if (detail::is_loopback_name(name)) return true;
        if (allowed_hosts.count(name)) return true;
        return host_filter && host_filter(name);
    }

    Json dependencies() const;
    Response dispatch(Request& req) const;
    Response asset(const Request& req, std::string_view rel) const;
    Response index(const Request& req) const;
    std::string asset_version(const std::string& rel) const;
};

App::App(AppConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
    impl_->log = spdlog::default_logger();
    if (impl_->cfg.session_secret.empty())
        throw std::invalid_argument("webui::App needs a session secret");
    // A default is installed here and the setter ignores an empty function, so page_layout() can
    // call not_found without testing it.
    impl_->not_found = [](std::string_view path) {
        return html::Div({kit::Title("Page not found", {{"order", 3}}),
                          kit::Text("There is no page at " + std::string(path) + "."),
                          core::Link("Back to the start page", "/")},
                         {{"style", {{"padding", "24px"}}}})
            .id("webui-not-found");
    };
}
App::~App() = default;

const AppConfig& App::config() const { return impl_->cfg; }
void App::set_logger(std::shared_ptr<spdlog::logger> logger) {
    if (logger) impl_->log = std::move(logger);
}
void App::set_callback_workers(int n) {
    std::lock_guard lk(impl_->wm);
    // With a limit of zero the wait in WorkerSlot could not end, so at least one worker is kept.
    impl_->workers = std::max(1, n);
}

void App::set_layout(std::function<Component()> root) { impl_->root = std::move(root); }
void App::register_page(Page page) {
    page.path = normalize_page_path(page.path);
    for (auto& p : impl_->pages)
        if (p.path == page.path) {
            p = std::move(page);  // re-registration replaces
            return;
        }
    impl_->pages.push_back(std::move(page));
}
std::vector<const Page*> App::pages() const {
    std::vector<const Page*> out;
    for (const auto& p : impl_->pages) out.push_back(&p);
    // Pages with an order come first, ascending; the rest follow in registration order, which the
    // stable sort preserves. Orders 2, none, 1 come out as 1, 2, none.
    std::stable_sort(out.begin(), out.end(), [](const Page* a, const Page* b) {
        if (a->order.has_value() != b->order.has_value()) return a->order.has_value();
        return a->order.value_or(0) < b->order.value_or(0);
    });
    return out;
}
const Page* App::find_page(std::string_view path) const {
    const std::string p = normalize_page_path(path);
    for (const auto& page : impl_->pages)
        if (page.path == p) return &page;
    return nullptr;
}
// A page registered without a layout function is treated like an unknown path and gets the
// not-found component.
Component App::page_layout(std::string_view path) const {
    if (const Page* p = find_page(path); p && p->layout) return p->layout();
    return impl_->not_found(normalize_page_path(path));
}
void App::set_not_found_layout(std::function<Component(std::string_view)> fn) {
    if (fn) impl_->not_found = std::move(fn);
}

std::string App::callback(CallbackSpec spec, CallbackFn fn) {
    auto& e = impl_->callbacks.emplace_back();
    // The id is the entry's index as text, so the first callback is "0". Clients send it back to
    // name the callback, which makes ids depend on the order of registration.
    e.id = std::to_string(impl_->callbacks.size() - 1);
    e.spec = std::move(spec);
    e.fn = std::move(fn);
    impl_->by_id[e.id] = &e;
    return e.id;
}
std::string App::clientside_callback(CallbackSpec spec, std::string ns, std::string fn) {
    auto id = callback(std::move(spec), nullptr);
    // callback() has just appended the entry, so it is the last one. Its null function makes
    // dispatch() refuse the id if a client posts it to the server.
    auto& e = impl_->callbacks.back();
    e.cs_namespace = std::move(ns);
    e.cs_function = std::move(fn);
    return id;
}

void App::route(std::string method, std::string path_pattern, RouteHandler handler, RouteOptions options) {
    // handle() upper-cases the request's method too, so the comparison there can be a plain
    // equality.
    std::transform(method.begin(), method.end(), method.begin(), ::toupper);
    impl_->routes.push_back(RouteEntry{std::move(method), split_path(path_pattern), std::move(handler), options});
}

void App::allow_host(std::string host_name) {
    // The name is reduced by the same helper that handle() applies to the Host header, so both
    // sides are compared in one form. A name that reduces to nothing is ignored.
    const std::string n = detail::host_name_of(host_name);
    if (!n.empty()) impl_->allowed_hosts.insert(n);
}
void App::set_host_filter(std::function<bool(std::string_view)> filter) { impl_->host_filter = std::move(filter); }

// ---- dependencies -----------------------------------------------------------------------------

Json App::Impl::dependencies() const {
    Json list = Json::array();
    for (const auto& e : callbacks) {
        Json c{{"id", e.id}, {"name", e.spec.name}, {"prevent_initial_call", e.spec.prevent_initial_call},
               {"skip_repeated_initial_call", e.spec.skip_repeated_initial_call}};
        Json outs = Json::array(), ins = Json::array(), st = Json::array(), run = Json::array();
        for (const auto& d : e.spec.outputs) outs.push_back(dep_json(d));
        for (const auto& d : e.spec.inputs) ins.push_back(dep_json(d));
        for (const auto& d : e.spec.state) st.push_back(dep_json(d));
        for (const auto& r : e.spec.running) {
            Json j = dep_json(r.target);
            j["on"] = r.on;
            j["off"] = r.off;
            run.push_back(std::move(j));
        }
        c["outputs"] = std::move(outs);
        c["inputs"] = std::move(ins);
        c["state"] = std::move(st);
        c["running"] = std::move(run);
        // Null marks a callback to be posted to the server; an object names the browser function
        // to run instead.
        c["clientside"] = e.cs_function.empty() ? Json(nullptr) : Json{{"namespace", e.cs_namespace}, {"function", e.cs_function}};
        list.push_back(std::move(c));
    }
    return Json{{"callbacks", std::move(list)}};
}

// ---- dispatch ---------------------------------------------------------------------------------

namespace {

// Signals that the client's request does not fit the declaration. dispatch() turns it into a 400
// response, apart from failures inside the callback, which become 500.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns an id sent by the client into an Id and holds it to the declaration. Parse errors are
// rethrown as BadRequest, and an id that still has wildcards is refused because it names no single
// component.
Id concrete_id(const Json& j, const Id& declared) {
    Id id;
    try {
        id = Id::from_json(j);
    } catch (const std::exception& e) {
        throw BadRequest(e.what());
    }
    if (id.has_wildcard()) throw BadRequest("concrete ids carry no wildcards");
    if (!declared.matches(id)) throw BadRequest("id does not match the declaration: " + id.canonical());
    return id;
}

// Takes the values out of the parsed request (no copies of big row sets).
Arg read_arg(Json& j, const Dependency& d) {
    // A wildcard id without MATCH stands for a list of components and arrives as an array,
    // possibly empty. With MATCH the request carries one component, handled like a plain id.
    const bool all = d.id.has_wildcard() && !d.id.has_match();
    // A missing "value" yields null instead of an error. The value is moved out, so an entry can
    // be read only once.
    auto take_value = [](Json& e) -> Json {
        auto it = e.find("value");
        return it == e.end() ? Json() : std::move(*it);
    };
    if (all) {
        if (!j.is_array()) throw BadRequest("ALL dependency needs a list");
        std::vector<Id> ids;
        Json values = Json::array();
        ids.reserve(j.size());
        for (auto& e : j) {
            if (!e.is_object()) throw BadRequest("malformed dependency entry");
            ids.push_back(concrete_id(e.value("id", Json()), d.id));
            values.push_back(take_value(e));
        }
        return Arg(d.id, d.property, std::move(ids), std::move(values));
    }
    if (!j.is_object()) throw BadRequest("malformed dependency entry");
    Id id = concrete_id(j.value("id", Json()), d.id);
    return Arg(std::move(id), d.property, take_value(j));
}

// Writes `v` for output `ids` into the update list, honouring per-element no_update.
void put_output(std::map<std::string, std::pair<Json, Json>>& updates, std::vector<std::string>& order, const Id& id,
                const std::string& prop, Json value) {
    // Properties for one component are merged into a single entry. Writing a.x, b.y and a.z gives
    // two entries, a with x and z, then b. The map sorts by key, so the separate order list keeps
    // first appearance. A second write to the same property replaces the first.
    const std::string key = id.canonical();
    auto it = updates.find(key);
    if (it == updates.end()) {
        order.push_back(key);
        it = updates.emplace(key, std::make_pair(id.json(), Json::object())).first;
    }
    it->second.second[prop] = std::move(value);
}

// Holds one place among the running callbacks for its lifetime. The constructor blocks until fewer
// than limit are busy, and the destructor gives the place back even when the callback throws.
class WorkerSlot {
public:
    WorkerSlot(std::mutex& m, std::condition_variable& cv, int& busy, const int& limit) : m_(m), cv_(cv), busy_(busy) {
        std::unique_lock lk(m_);
        // The limit is a reference read under the lock on each check, so a changed worker count is
        // used the next time the condition is evaluated.
        cv_.wait(lk, [&] { return busy_ < limit; });
        ++busy_;
    }
    ~WorkerSlot() {
        {
            std::lock_guard lk(m_);
            --busy_;
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex. One place became free, so waking one waiter is enough.
        cv_.notify_one();
    }

private:
    std::mutex& m_;
    std::condition_variable& cv_;
    int& busy_;
};

// Makes the callback available through the detail accessor while the user function runs. The
// destructor sets null instead of restoring an earlier value, so these guards must not be nested.
struct CurrentGuard {
    explicit CurrentGuard(Callback* cb) { detail::set_current_callback(cb); }
    ~CurrentGuard() { detail::set_current_callback(nullptr); }
};

}  // namespace

// Runs one callback request: decode and check, call the function, then encode its outputs. Errors
// in the request answer 400, and failures of the callback or a wrong output shape answer 500. The
// request is taken by non-const reference because the callback may work on its session.
Response App::Impl::dispatch(Request& req) const {
    // Depth is measured on the raw text before parsing, since the parsed tree would already have
    // the nesting the limit is meant to keep out.
    if (detail::json_depth(req.body, cfg.max_json_depth) > cfg.max_json_depth) return Response::error(400, "JSON nested too deeply");
    Json body = detail::parse_json(req.body);
    if (body.is_discarded() || !body.is_object()) return Response::error(400, "malformed callback request");

    const CallbackEntry* entry = nullptr;
    {
        auto cid = body.value("callback", Json());
        if (cid.is_string())
            if (auto it = by_id.find(cid.get<std::string>()); it != by_id.end()) entry = it->second;
    }
    if (!entry) return Response::error(400, "unknown callback");
    if (!entry->fn) return Response::error(400, "client-side callback");
    const CallbackSpec& spec = entry->spec;

    std::vector<Arg> inputs, states;
    std::vector<std::vector<Id>> outputs;
    std::vector<Trigger> triggered;
    try {
        static const Json kEmpty = Json::array();
        // A missing list is replaced by an empty one, so a callback declared without state accepts
        // a request that omits "state". If the declaration is not empty, the size check below
        // rejects the request.
        Json& ji = body.contains("inputs") ? body["inputs"] : (body["inputs"] = kEmpty);
        Json& js = body.contains("state") ? body["state"] : (body["state"] = kEmpty);
        const Json& jo = body.contains("outputs") ? body["outputs"] : kEmpty;
        // Equal sizes are what let the loops below, and the output handling after the call, index
        // both lists by the same i.
        if (!ji.is_array() || ji.size() != spec.inputs.size() || !js.is_array() || js.size() != spec.state.size() ||
            !jo.is_array() || jo.size() != spec.outputs.size())
            throw BadRequest("dependency lists do not match the declaration");
        for (std::size_t i = 0; i < spec.inputs.size(); ++i) inputs.push_back(read_arg(ji[i], spec.inputs[i]));
        for (std::size_t i = 0; i < spec.state.size(); ++i) states.push_back(read_arg(js[i], spec.state[i]));
        for (std::size_t i = 0; i < spec.outputs.size(); ++i) {
            const auto& d = spec.outputs[i];
            std::vector<Id> ids;
            const bool all = d.id.has_wildcard() && !d.id.has_match();
            if (all) {
                if (!jo[i].is_array()) throw BadRequest("ALL output needs a list");
                // An entry that is not an object is passed on as a null id, leaving concrete_id()
                // to decide how it fails.
                for (const auto& e : jo[i]) ids.push_back(concrete_id(e.is_object() ? e.value("id", Json()) : Json(), d.id));
            } else {
                ids.push_back(concrete_id(jo[i].is_object() ? jo[i].value("id", Json()) : Json(), d.id));
            }
            outputs.push_back(std::move(ids));
        }
        const Json& jt = body.contains("triggered") ? body["triggered"] : kEmpty;
        // A "triggered" value that is not an array counts as no triggers, and entries that are not
        // objects are skipped. An exception while reading an entry still ends in the 400 below.
        if (jt.is_array())
            for (const auto& t : jt) {
                if (!t.is_object()) continue;
                Trigger tr{Id::from_json(t.value("id", Json())), t.value("property", std::string()), t.value("value", Json())};
                triggered.push_back(std::move(tr));
            }
    } catch (const std::exception& e) {
        return Response::error(400, std::string("bad callback request: ") + e.what());
    }
    body = Json();  // free the parsed request early: payloads can be large

    Session& session = req.session();
    // outputs is copied while the other lists are moved, because the concrete ids are needed again
    // after the call to address the updates.
    Callback cb(spec.name, std::move(inputs), std::move(states), outputs, std::move(triggered), session, &req);
    Outputs result = Outputs(std::vector<Out>{});
    double cb_ms = 0;
    {
        // Declared before the guard, so on leaving the block the current callback is cleared first
        // and the slot is released last. Encoding happens after the block and does not occupy a
        // slot.
        WorkerSlot slot(wm, wcv, busy, workers);
        CurrentGuard cur(&cb);
        // The clock starts once the slot is held, so the reported time leaves out waiting for a
        // worker.
        const auto t0 = std::chrono::steady_clock::now();
        try {
            result = entry->fn(cb);
        } catch (const PreventUpdate&) {
            // PreventUpdate is a normal way to end a callback, so it is not logged as a failure.
            // The result counts as prevented, which discards side updates as well and leads to a
            // 204.
            result = Outputs(prevent_update);
        } catch (const std::exception& e) {
            log->error("Callback {} failed: {}", spec.name, e.what());
            // The exception text goes to the client in debug mode only; the log has it in both
            // modes.
            Response r = Response::error(500, cfg.debug ? std::string("Callback error: ") + e.what() : "Callback error");
            if (session.modified()) r.session = session;
            return r;
        } catch (...) {
            log->error("Callback {} failed with an unknown exception", spec.name);
            return Response::error(500, "Callback error");
        }
        cb_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (cb_ms > 2000) log->info("Callback {} took {:.0f} ms", spec.name, cb_ms);
    }

    std::map<std::string, std::pair<Json, Json>> updates;
    std::vector<std::string> order;
    if (!result.prevented()) {
        auto& items = result.items();
        if (items.size() != spec.outputs.size()) {
            log->error("Callback {} returned {} values for {} outputs", spec.name, items.size(), spec.outputs.size());
            return Response::error(500, cfg.debug ? "Callback error: wrong number of outputs" : "Callback error");
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            Out& o = items[i];
            const auto& d = spec.outputs[i];
            const bool all = d.id.has_wildcard() && !d.id.has_match();
            // Skipped before the shape checks, so no_update is accepted for a single output and
            // for a list output alike.
            if (o.is_no_update()) continue;
            if (!all) {
                if (o.is_each()) {
                    log->error("Callback {}: Out::each for the single output {}", spec.name, i);
                    return Response::error(500, "Callback error");
                }
                put_output(updates, order, outputs[i].front(), d.property, std::move(o.value()));
                continue;
            }
            const auto& ids = outputs[i];
            if (o.is_each()) {
                // One item is needed per component the client listed: with three matching ids, two
                // values are an error and not a partial update. Single items may still be
                // no_update.
                if (o.items().size() != ids.size()) {
                    log->error("Callback {}: ALL output {} got {} values for {} components", spec.name, i, o.items().size(), ids.size());
                    return Response::error(500, "Callback error");
                }
                for (std::size_t k = 0; k < ids.size(); ++k)
                    if (!o.items()[k].is_no_update()) put_output(updates, order, ids[k], d.property, o.items()[k].value());
            } else {
                // A plain value for a list output must be an array with one element per id; the
                // elements are handed out by position.
                Json& v = o.value();
                if (!v.is_array() || v.size() != ids.size()) {
                    log->error("Callback {}: ALL output {} needs a list of {} values", spec.name, i, ids.size());
                    return Response::error(500, "Callback error");
                }
                for (std::size_t k = 0; k < ids.size(); ++k) put_output(updates, order, ids[k], d.property, std::move(v[k]));
            }
        }
        // Applied after the returned outputs, so a side update to the same component and property
        // wins.
        for (auto& [id, props] : cb.side_updates()) {
            if (!props.is_object()) continue;
            for (const auto& [k, v] : props.items()) put_output(updates, order, id, k, v);
        }
    }

    Response r;
    const auto enc0 = std::chrono::steady_clock::now();
    // Nothing to change, whether prevented or all no_update, is answered with 204 and no body.
    if (order.empty()) {
        r.status = 204;
    } else {
        Json list = Json::array();
        for (const auto& key : order) {
            auto& u = updates[key];
            list.push_back(Json{{"id", std::move(u.first)}, {"props", std::move(u.second)}});
        }
        r = Response::json(Json{{"updates", std::move(list)}});
    }
    const double enc_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - enc0).count();
    r.set_header("Server-Timing", "callback;dur=" + std::to_string(cb_ms) + ", encode;dur=" + std::to_string(enc_ms));
    // Attaching the session is what makes finish() in handle() write the cookie; an unmodified
    // session sends none.
    if (session.modified()) r.session = session;
    return r;
}

// ---- assets and index -------------------------------------------------------------------------

std::string App::Impl::asset_version(const std::string& rel) const {
    std::error_code ec;
    auto p = cfg.assets_dir / rel;
    auto sz = std::filesystem::file_size(p, ec);
    if (ec) return "0";
    auto mt = std::filesystem::last_write_time(p, ec);
    std::ostringstream o;
    o << std::hex << sz << "-" << static_cast<unsigned long long>(mt.time_since_epoch().count());
    return o.str();
}

// Serves one file below the assets folder, from memory when the cached copy is current. The path
// has to pass the helper's check and then still lie under the root once symbolic links are
// resolved.
Response App::Impl::asset(const Request& req, std::string_view rel) const {
    auto checked = detail::checked_asset_path(rel);
    if (!checked || cfg.assets_dir.empty()) return Response::error(404, "not found");
    std::error_code ec;
    const auto root = std::filesystem::canonical(cfg.assets_dir, ec);
    if (ec) return Response::error(404, "not found");
    const auto full = std::filesystem::weakly_canonical(root / *checked, ec);
    if (ec) return Response::error(404, "not found");
    // The trailing slash matters: without it, a sibling such as "assets-old" would pass a prefix
    // test against "assets".
    const std::string rs = root.string() + "/";
    if (full.string().compare(0, rs.size(), rs) != 0) return Response::error(404, "not found");  // symlink out of the folder
    if (!std::filesystem::is_regular_file(full, ec)) return Response::error(404, "not found");
    const auto mtime = std::filesystem::last_write_time(full, ec);
    const auto size = std::filesystem::file_size(full, ec);
    if (ec) return Response::error(404, "not found");

    std::shared_ptr<const CachedAsset> a;
    {
        std::lock_guard lk(am);
        auto it = assets.find(full.string());
        // The file's time and size are read from disk on each request, so an edited file is picked
        // up without a restart.
        if (it != assets.end() && it->second->mtime == mtime && it->second->size == size) a = it->second;
    }
    const std::string ct = detail::mime_type_for(full);
    if (!a) {
        // Reading and compressing happen outside the lock so that other requests are not held up.
        // Two threads may load the same file at once; the later store wins and both answer from
        // their own copy.
        auto fresh = std::make_shared<CachedAsset>();
        std::ifstream in(full, std::ios::binary);
        if (!in) return Response::error(404, "not found");
        std::ostringstream ss;
        ss << in.rdbuf();
        fresh->body = ss.str();
        fresh->mtime = mtime;
        fresh->size = size;
        // Small files are left uncompressed because the gain would be slight. The compressed form
        // is made once here and reused by later requests.
        if (detail::is_compressible(ct) && fresh->body.size() > 1024) fresh->gz = detail::gzip(fresh->body, 6);
        std::ostringstream et;
        et << '"' << std::hex << size << "-" << static_cast<unsigned long long>(mtime.time_since_epoch().count()) << '"';
        fresh->etag = et.str();
        std::lock_guard lk(am);
        assets[full.string()] = fresh;
        a = fresh;
    }
    Response r;
    r.set_header("ETag", a->etag);
    // Any "v" parameter earns the long lifetime, since index() changes it along with the file.
    // Without it the browser has to revalidate, which the ETag makes cheap.
    r.set_header("Cache-Control", req.query.count("v") ? "public, max-age=31536000, immutable" : "no-cache");
    if (req.header("If-None-Match") == a->etag) {
        r.status = 304;
        return r;
    }
    r.set_header("Content-Type", ct);
    if (!a->gz.empty() && detail::accepts_gzip(req)) {
        r.body = a->gz;
        // Setting the encoding here also stops finish() from compressing the body a second time.
        r.set_header("Content-Encoding", "gzip");
    } else {
        r.body = a->body;
    }
    r.set_header("Vary", "Accept-Encoding");
    return r;
}

// Builds the HTML shell that the browser scripts fill in. An unknown path gets the same shell with
// status 404, so the client side still starts and can show the not-found layout.
Response App::Impl::index(const Request& req) const {
    const std::string path = normalize_page_path(req.path);
    const Page* page = nullptr;
    for (const auto& p : pages)
        if (p.path == path) page = &p;
    Json cfgj{{"title", cfg.title}, {"theme", cfg.theme}, {"debug", cfg.debug}};
    Json pj = Json::array();
    for (const auto& p : pages) pj.push_back(Json{{"path", p.path}, {"name", p.name}, {"title", p.title}});
    cfgj["pages"] = std::move(pj);
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default would throw and turn
    // the page into a 500.
    std::string cfg_text = cfgj.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Keep the JSON island from closing its script element.
    for (std::size_t pos = 0; (pos = cfg_text.find("</", pos)) != std::string::npos; pos += 3) cfg_text.replace(pos, 2, "<\\/");

    // Names are under /assets/ (versioned for caching); an absolute path is one of the app's routes.
    auto url = [&](const std::string& rel) { return rel.starts_with("/") ? rel : "/assets/" + rel + "?v=" + asset_version(rel); };
    std::string h;
    h.reserve(2048);
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<title>" + html_escape(page && !page->title.empty() ? page->title : cfg.title) + "</title>\n";
    h += "<link rel=\"stylesheet\" href=\"" + html_escape(url("build/webui.css")) + "\">\n";
    for (const auto& s : cfg.stylesheets) h += "<link rel=\"stylesheet\" href=\"" + html_escape(url(s)) + "\">\n";
    h += "<script id=\"webui-config\" type=\"application/json\">" + cfg_text + "</script>\n";
    h += "</head>\n<body>\n<div id=\"webui-root\"></div>\n";
    h += "<noscript>This application needs JavaScript.</noscript>\n";
    // These scripts run in document order: the plotting library, the framework script, then the
    // application's own, which can therefore rely on both.
    h += "<script src=\"" + html_escape(url("build/plotly.min.js")) + "\"></script>\n";
    h += "<script src=\"" + html_escape(url("build/webui.js")) + "\"></script>\n";
    for (const auto& s : cfg.scripts) h += "<script src=\"" + html_escape(url(s)) + "\"></script>\n";
    h += "</body>\n</html>\n";
    Response r = Response::text(std::move(h), page ? 200 : 404, "text/html; charset=utf-8");
    r.set_header("Cache-Control", "no-cache");
    return r;
}

// ---- pipeline ---------------------------------------------------------------------------------

Response App::handle(Request req) const {
    // Paths are tried in a fixed order: framework endpoints, authors' routes, assets, favicon,
    // then the page shell. An author's route can take over a path under /assets/ but not the three
    // framework endpoints.
    const Impl& I = *impl_;
    std::transform(req.method.begin(), req.method.end(), req.method.begin(), ::toupper);

    // The return statements of handle() go through here, refusals included, so security headers,
    // the session cookie and compression are applied in one place.
    auto finish = [&](Response r) {
        r.set_header("X-Content-Type-Options", "nosniff");
        r.set_header("Referrer-Policy", "same-origin");
        r.set_header("X-Frame-Options", "SAMEORIGIN");
        if (detail::media_type(r.header("Content-Type")) == "text/html") r.set_header("Content-Security-Policy", kCsp);
        if (r.session) r.headers.emplace("Set-Cookie", I.codec.set_cookie_header(*r.session, I.cfg.cookie));
        if (r.header("Content-Encoding").empty() && r.body.size() > 1024 && detail::is_compressible(r.header("Content-Type")) &&
            detail::accepts_gzip(req)) {
            const auto g0 = std::chrono::steady_clock::now();
            // When the helper gives no result the body goes out as it is. Vary is set either way,
            // since the answer depends on what the client accepts.
            if (auto gz = detail::gzip_answer(r.body)) {
                r.body = std::move(*gz);
                r.set_header("Content-Encoding", "gzip");
            }
            if (!r.header("Server-Timing").empty())
                r.set_header("Server-Timing", r.header("Server-Timing") + ", gzip;dur=" +
                                                  std::to_string(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g0).count()));
            r.set_header("Vary", "Accept-Encoding");
        }
        // These statuses carry no body, so whatever a handler left there is dropped.
        if (r.status == 204 || r.status == 304) r.body.clear();
        return r;
    };

    // Host allow-list (DNS rebinding).
    const std::string host = detail::host_name_of(req.header("Host"));
    if (!I.host_allowed(host)) {
        I.log->warn("Refused request for host '{}' ({} {})", req.header("Host"), req.method, req.path);
        return finish(Response::text("Unknown host.\n", 421));
    }
    // Operating system calls end a path at the first NUL, so the file opened could differ from the
    // path that was checked.
    if (req.path.find('\0') != std::string::npos) return finish(Response::error(400, "bad path"));

    // Session from the signed cookie.
    {
        const std::string cookies = req.header("Cookie");
        const std::string& name = I.cfg.cookie.name;
        std::size_t pos = 0;
        while (pos < cookies.size()) {
            auto semi = cookies.find(';', pos);
            if (semi == std::string::npos) semi = cookies.size();
            std::string_view part(cookies.data() + pos, semi - pos);
            while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
            // The "=" must follow the name directly, so "sid" does not match "sid2=x". The size
            // test comes first to keep that index in range.
            if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
                // The first cookie with the right name decides. If it does not decode, the request
                // goes on with the session it already had.
                if (auto data = I.codec.decode(part.substr(name.size() + 1))) req.session_ = Session(std::move(*data));
                break;
            }
            pos = semi + 1;
        }
    }

    const bool read_only = req.method == "GET" || req.method == "HEAD";
    // Gives a ready 403 when the request does not look same-origin, or nothing when it may
    // proceed. Callers have to return that response themselves.
    auto csrf = [&]() -> std::optional<Response> {
        const std::string problem = detail::same_origin_problem(req, I.cfg.cookie.secure);
        if (problem.empty()) return std::nullopt;
        I.log->warn("Refused {} {}: {}", req.method, req.path, problem);
        return Response::error(403, problem);
    };

    // The size limit comes first, so the depth scan below works on a bounded body.
    if (req.body.size() > I.cfg.max_body_bytes) return finish(Response::error(413, "request too large"));
    // Deeply nested JSON would exhaust the stack of any parser behind a route, ours or a page's.
    if (!read_only && detail::media_type(req.header("Content-Type")) == "application/json" &&
        detail::json_depth(req.body, I.cfg.max_json_depth) > I.cfg.max_json_depth)
        return finish(Response::error(400, "JSON nested too deeply"));

    try {
        if (req.path == "/_webui/layout") {
            if (!read_only) return finish(Response::error(405, "method not allowed"));
            // The root function runs for each layout request, so the layout may differ between
            // calls. Without one, an empty Div is sent.
            Json layout = I.root ? I.root().json() : html::Div().json();
            Response r = Response::json(layout);
            r.set_header("Cache-Control", "no-store");
            return finish(std::move(r));
        }
        if (req.path == "/_webui/dependencies") {
            if (!read_only) return finish(Response::error(405, "method not allowed"));
            Response r = Response::json(I.dependencies());
            r.set_header("Cache-Control", "no-store");
            return finish(std::move(r));
        }
        if (req.path == "/_webui/update") {
            if (req.method != "POST") return finish(Response::error(405, "method not allowed"));
            // Callbacks can change state, so the origin check comes before dispatch() parses
            // anything.
            if (auto refused = csrf()) return finish(std::move(*refused));
            Response r = I.dispatch(req);
            r.set_header("Cache-Control", "no-store");
            return finish(std::move(r));
        }

        // Page authors' routes.
        const auto segs = split_path(req.path);
        bool path_known = false;
        // Routes are tried in registration order and the first match on both path and method wins,
        // so a literal route has to be registered before a pattern that would also match it.
        for (const auto& rt : I.routes) {
            if (rt.segments.size() != segs.size()) continue;
            std::map<std::string, std::string> params;
            bool ok = true;
            for (std::size_t i = 0; i < segs.size() && ok; ++i) {
                const auto& s = rt.segments[i];
                // "/files/<name>" matched against "/files/a" stores name = "a". A bare "<>" is too
                // short to be a parameter and is compared literally.
                if (s.size() > 2 && s.front() == '<' && s.back() == '>') params[s.substr(1, s.size() - 2)] = segs[i];
                else ok = s == segs[i];
            }
            if (!ok) continue;
            path_known = true;
            const bool method_ok = rt.method == req.method || (req.method == "HEAD" && rt.method == "GET");
            // The search continues, because a later route may have the same path with another
            // method. path_known remembers the match, so a request that finds none gets 405 and
            // does not fall through to the page shell.
            if (!method_ok) continue;
            if (!read_only && rt.options.csrf_checks)
                if (auto refused = csrf()) return finish(std::move(*refused));
            req.path_params = std::move(params);
            Response r = rt.handler(req);
            return finish(std::move(r));
        }
        if (path_known) return finish(Response::error(405, "method not allowed"));

        if (req.path.rfind("/assets/", 0) == 0) {
            if (!read_only) return finish(Response::error(405, "method not allowed"));
            // Cuts off the 8 characters of "/assets/", leaving a name relative to the assets
            // folder.
            return finish(I.asset(req, std::string_view(req.path).substr(8)));
        }
        // Unknown names under the framework's prefix stop here; otherwise a mistyped endpoint
        // would be answered with the HTML shell.
        if (req.path.rfind("/_webui/", 0) == 0) return finish(Response::error(404, "not found"));
        if (req.path == "/favicon.ico" && read_only) {
            std::error_code ec;
            if (!I.cfg.assets_dir.empty() && std::filesystem::is_regular_file(I.cfg.assets_dir / "favicon.ico", ec))
                return finish(I.asset(req, "favicon.ico"));
            // Browsers ask for this file unprompted, so a missing icon is answered with an empty
            // 204 instead of the page shell.
            Response none;
            none.status = 204;
            return finish(std::move(none));
        }
        if (!read_only) return finish(Response::error(405, "method not allowed"));
        return finish(I.index(req));
    } catch (const std::exception& e) {
        // The detail goes to the log alone, and the client gets a fixed text. This also covers
        // exceptions from route handlers and layout functions.
        I.log->error("Request {} {} failed: {}", req.method, req.path, e.what());
        return finish(Response::error(500, "internal error"));
    }
}

}  // namespace webui
