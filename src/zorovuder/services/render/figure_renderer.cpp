/*
 * Renders a Plotly figure to PNG bytes by running Plotly.toImage in a headless Chromium.
 * render_png checks the size, passes a copy of the figure through guard_figure, writes it into a
 * script call and hands that to Impl::evaluate, which leases a page, runs the script and gives the
 * page back. acquire and release share the page pool under one mutex, and a generation number
 * tells pages of the current browser from those of an earlier one. The browser and the Plotly
 * source are obtained by the first acquire, so a bad path shows up there, not in the constructor.
 */
#include "zorovuder/services/render/figure_renderer.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <spdlog/fmt/fmt.h>
#include <spdlog/spdlog.h>

#include "zorovuder/services/render/devtools_pipe.hpp"

#include "zorovuder/core/utils/logging.hpp"

namespace zorovuder::services::render {

namespace fs = std::filesystem;
using nlohmann::json;
using detail::BrowserProcess;
using detail::Clock;
using detail::DevToolsError;

namespace {

std::shared_ptr<spdlog::logger> log() {
    static const std::shared_ptr<spdlog::logger> l =
        zorovuder::core::utils::get_logger("zorovuder.services.render.figure_renderer");
    return l;
}

// Unset and empty variables look the same to the callers, so setting a variable to nothing
// switches its override off.
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The error_code overload makes a missing or unreadable path plain false instead of an exception.
// The regular-file test is needed because directories usually carry the execute bit too.
bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Defines the render entry point in a page that already holds Plotly.
constexpr const char* kPageHelper = R"JS(
(() => {
  window.__zvRender = async (fig, w, h, s) => {
    const url = await Plotly.toImage({data: fig.data, layout: fig.layout, config: {}},
                                     {format: 'png', width: w, height: h, scale: s});
    return url.substring(url.indexOf(',') + 1);
  };
  return typeof Plotly === 'object' && typeof Plotly.toImage === 'function';
})()
)JS";

// Reduces the exceptionDetails of a Runtime.evaluate reply to one line for the user. The thrown
// object's description is preferred, then its value (dumped as JSON when it is no string), and the
// protocol's own text only when both gave nothing.
std::string exception_text(const json& details) {
    std::string text;
    if (details.contains("exception")) {
        const json& ex = details["exception"];
        if (ex.contains("description") && ex["description"].is_string()) text = ex["description"].get<std::string>();
        else if (ex.contains("value")) text = ex["value"].is_string() ? ex["value"].get<std::string>() : ex["value"].dump();
    }
    if (text.empty()) text = details.value("text", std::string("script error"));
    // The first line is the message; the rest is the stack.
    if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    if (text.size() > 500) text = text.substr(0, 500) + "…";
    return text;
}

}  // namespace

fs::path locate_browser(const std::string& explicit_path) {
    // A path that was set but cannot be used is an error here and for the variable below; falling
    // through to PATH would silently run another browser than the one configured.
    if (!explicit_path.empty()) {
        if (is_executable_file(explicit_path)) return explicit_path;
        throw RenderError("The browser set for image rendering (" + explicit_path + ") is not an executable file.");
    }
    if (std::string env = env_or_empty("HALVEX_BROWSER"); !env.empty()) {
        if (is_executable_file(env)) return env;
        throw RenderError("HALVEX_BROWSER (" + env + ") is not an executable file.");
    }
    std::string path = env_or_empty("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    // The name is the outer loop, so the order of names beats the order of folders: with
    // PATH=/a:/b, google-chrome in /a and chromium in /b, the result is /b/chromium.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        std::stringstream ss(path);
        std::string dir;
        while (std::getline(ss, dir, ':')) {
            if (dir.empty()) continue;
            fs::path candidate = fs::path(dir) / name;
            if (is_executable_file(candidate)) return candidate;
        }
    }
    throw RenderError(
        "No Chromium browser was found for image rendering: install the chromium package or set the "
        "browser path (setting render_browser_path).");
}

fs::path locate_plotly_bundle(const std::string& explicit_path, const std::vector<fs::path>& extra_roots) {
    std::error_code ec;
    if (!explicit_path.empty()) {
        if (fs::is_regular_file(explicit_path, ec)) return explicit_path;
        throw RenderError("The Plotly.js bundle " + explicit_path + " does not exist.");
    }
    if (std::string env = env_or_empty("HALVEX_PLOTLY_JS"); !env.empty()) {
        if (fs::is_regular_file(env, ec)) return env;
        throw RenderError("HALVEX_PLOTLY_JS (" + env + ") does not exist.");
    }
    std::vector<fs::path> roots = extra_roots;
    if (std::string src = env_or_empty("HALVEX_SOURCE_DIR"); !src.empty()) roots.emplace_back(src);
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path d = exe.parent_path();
        // Walks up from the program's folder, at most five levels. For /opt/x/bin/prog it adds
        // /opt/x/bin, /opt/x, /opt and /, then stops, because the parent of the root is the root
        // itself and would only repeat.
        for (int i = 0; i < 5 && !d.empty(); ++i, d = d.parent_path()) {
            roots.push_back(d);
            roots.push_back(d / "share" / "halvex-lab");  // installed layout: <prefix>/bin, <prefix>/share/halvex-lab/assets
            if (d == d.root_path()) break;
        }
    }
    roots.push_back(fs::current_path(ec));
    for (const auto& root : roots) {
        // The UI's own bundle first, so that server images match what the browser shows.
        fs::path build = root / "assets" / "build";
        if (fs::is_directory(build, ec)) {
            std::vector<fs::path> found;
            for (const auto& e : fs::directory_iterator(build, ec)) {
                std::string name = e.path().filename().string();
                if (e.is_regular_file() && name.starts_with("plotly") && name.ends_with(".js")) found.push_back(e.path());
            }
            // Directory order is unspecified; sorting makes the choice repeatable when several
            // bundles match.
            std::sort(found.begin(), found.end());
            if (!found.empty()) return found.front();
        }
        fs::path dist = root / "web" / "node_modules" / "plotly.js-dist-min" / "plotly.min.js";
        if (fs::is_regular_file(dist, ec)) return dist;
    }
    throw RenderError("The Plotly.js bundle for image rendering was not found (assets/build/plotly*.js); build the web client first.");
}

struct FigureRenderer::Impl {
    // One browser tab with Plotly loaded. busy means exactly one lease holds it; broken means it
    // must not be leased again and is dropped from the pool as soon as it is idle.
    struct Page {
        std::string target_id;
        std::string session_id;
        std::uint64_t generation = 0;
        bool busy = false;
        bool broken = false;
        int uses = 0;
    };
    // A page is replaced after this many evaluations, so that whatever a long run leaks in it is bounded.
    static constexpr int kMaxPageUses = 300;

    // Guards the browser pointer, the generation, the page list and the creating count. It is let
    // go while a page is opened or a script runs, so that renders can overlap.
    mutable std::mutex mu;
    std::condition_variable cv;
    RendererSettings settings;
    std::shared_ptr<BrowserProcess> browser;
    // Goes up whenever the pool is emptied. A page that carries an older number belongs to a
    // browser that is gone or being stopped.
    std::uint64_t generation = 0;
    std::vector<std::shared_ptr<Page>> pages;
    // Pages being opened right now without the lock. They count towards the limit, so two threads
    // cannot both take the last free place.
    int creating = 0;
    // Kept across browser restarts, so the bundle is read from disk once until set_settings clears
    // it.
    std::shared_ptr<const std::string> plotly_source;
    std::string plotly_path;
    RendererStats counters;

    // Separate from mu because the event handler needs it: launch runs with mu held, and events
    // must be handled without waiting for that lock.
    std::mutex dead_mu;
    std::set<std::string> dead_sessions;

    explicit Impl(RendererSettings s) : settings(std::move(s)) {}
    ~Impl() { stop_browser(); }

    int max_pages() const {
        // Half the hardware threads, held between 2 and 4: 2 threads give 2 pages, 6 give 3, 16
        // give 4. hardware_concurrency may return 0 when it cannot tell, which also ends up as 2.
        if (settings.max_pages > 0) return settings.max_pages;
        int hw = static_cast<int>(std::thread::hardware_concurrency());
        return std::clamp(hw / 2, 2, 4);
    }

    void stop_browser() {
        std::shared_ptr<BrowserProcess> b;
        {
            // The pool is emptied under the lock but the process is ended after it, so other
            // threads are not held up meanwhile. Leases still out keep their own pointers to
            // browser and page; the new generation makes release drop those pages. Waiting threads
            // are woken so that they go round acquire again and start a new browser.
            std::lock_guard lk(mu);
            b = std::move(browser);
            pages.clear();
            ++generation;
        }
        if (b) b->terminate();
        cv.notify_all();
    }

    // Handles messages the browser sends on its own. It works with the passed reference, not the
    // member, because events can come in while launch has not yet returned and the member is still
    // unset.
    void on_event(BrowserProcess& b, const json& msg) {
        const std::string method = msg.value("method", std::string());
        const json params = msg.value("params", json::object());
        if (method == "Fetch.requestPaused") {
            const std::string url = params.contains("request") ? params["request"].value("url", std::string()) : "";
            const std::string session = msg.value("sessionId", std::string());
            // A paused request stays paused until it is answered, so both branches must reply.
            // data: URLs carry their content in themselves and may continue; other URLs are
            // failed.
            if (url.starts_with("data:")) {
                b.send("Fetch.continueRequest", {{"requestId", params.value("requestId", std::string())}}, session);
                return;
            }
            log()->warn("figure rendering: blocked a request from the page to {}", url.substr(0, 120));
            b.send("Fetch.failRequest",
                   {{"requestId", params.value("requestId", std::string())}, {"errorReason", "BlockedByClient"}},
                   session);
        } else if (method == "Target.detachedFromTarget" || method == "Inspector.targetCrashed" ||
                   method == "Inspector.detached") {
            // A detach event names the lost session in its parameters, a crash event in the
            // envelope of the message. The set only marks the session; acquire removes the page
            // later, when it is idle.
            std::string session = params.value("sessionId", msg.value("sessionId", std::string()));
            if (!session.empty()) {
                std::lock_guard lk(dead_mu);
                dead_sessions.insert(session);
            }
        }
    }

    bool session_dead(const std::string& session) {
        std::lock_guard lk(dead_mu);
        return dead_sessions.count(session) > 0;
    }

    // Starts the browser when none runs (or it died). Called with `mu` held.
    void ensure_browser(std::unique_lock<std::mutex>&) {
        if (browser && browser->alive()) return;
        if (browser) {
            log()->warn("figure rendering: the browser (pid {}) has exited; starting a new one", browser->pid());
            browser->terminate();
            browser.reset();
        }
        // Pages cannot outlive their browser. Both steps come before anything below that can
        // throw, so a failed start leaves an empty pool and no browser, and the next acquire
        // simply tries again.
        pages.clear();
        ++generation;
        fs::path bin = locate_browser(settings.browser_path);
        if (!plotly_source) {
            fs::path bundle = locate_plotly_bundle(settings.plotly_path, settings.asset_roots);
            std::ifstream in(bundle, std::ios::binary);
            std::ostringstream ss;
            ss << in.rdbuf();
            if (!in || ss.str().empty()) throw RenderError("Cannot read the Plotly.js bundle " + bundle.string() + ".");
            plotly_source = std::make_shared<const std::string>(ss.str());
            plotly_path = bundle.string();
        }
        auto t0 = Clock::now();
        try {
            browser = BrowserProcess::launch(
                bin, [this](BrowserProcess& b, const json& m) { on_event(b, m); }, settings.startup_timeout);
        } catch (const DevToolsError& e) {
            throw RenderError(std::string("The image renderer could not start: ") + e.what());
        }
        ++counters.browser_starts;
        {
            // The recorded sessions belong to the process before; dropping them keeps the set from
            // growing with each restart.
            std::lock_guard lk(dead_mu);
            dead_sessions.clear();
        }
        log()->info("figure rendering: started {} (pid {}) in {} ms with {}", bin.string(), browser->pid(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), plotly_path);
    }

    // A new page holding Plotly; runs without `mu`.
    std::shared_ptr<Page> open_page(const std::shared_ptr<BrowserProcess>& b, std::uint64_t gen,
                                    const std::shared_ptr<const std::string>& source) {
        // One deadline covers the whole sequence, so a slow first step leaves less time for the
        // later ones.
        const auto deadline = Clock::now() + settings.startup_timeout;
        auto page = std::make_shared<Page>();
        page->generation = gen;
        try {
            json created = b->call("Target.createTarget", {{"url", "about:blank"}}, "", deadline);
            page->target_id = created.value("targetId", std::string());
            json attached = b->call("Target.attachToTarget", {{"targetId", page->target_id}, {"flatten", true}}, "", deadline);
            page->session_id = attached.value("sessionId", std::string());
            // Every request the page makes is paused here and failed: no network, no files.
            b->call("Fetch.enable", {{"patterns", json::array({json{{"urlPattern", "*"}}})}}, page->session_id, deadline);
            // Fetch interception is already on at this point, so the bundle runs under it from its
            // first statement. The value is not asked for, since only the side effect of defining
            // Plotly matters.
            json r = b->call("Runtime.evaluate", {{"expression", *source}, {"returnByValue", false}},
                             page->session_id, deadline);
            if (r.contains("exceptionDetails"))
                throw RenderError("Plotly.js failed to load: " + exception_text(r["exceptionDetails"]));
            r = b->call("Runtime.evaluate", {{"expression", kPageHelper}, {"returnByValue", true}}, page->session_id,
                        deadline);
            // The helper script ends in a test for Plotly.toImage, so false means the bundle ran
            // without error yet did not define what rendering needs.
            if (r.contains("exceptionDetails") || !r["result"].value("value", false))
                throw RenderError("Plotly.js did not load in the renderer page.");
        } catch (const DevToolsError& e) {
            // The page is not in the pool yet, so nobody else would ever close this target. It is
            // sent without waiting for a reply because the browser may be the very thing that
            // failed.
            if (!page->target_id.empty()) b->send("Target.closeTarget", {{"targetId", page->target_id}}, "");
            throw RenderError(std::string("The image renderer could not open a page: ") + e.what());
        } catch (...) {
            if (!page->target_id.empty()) b->send("Target.closeTarget", {{"targetId", page->target_id}}, "");
            throw;
        }
        return page;
    }

    // Holds shared ownership of both, so a render in progress can still use its browser object
    // after stop_browser has cleared the pool.
    struct Lease {
        std::shared_ptr<BrowserProcess> browser;
        std::shared_ptr<Page> page;
    };

    // Returns a page marked busy for the caller alone; each lease must go back through release.
    // The order is: drop dead idle pages, take an idle one, open a new one below the limit, else
    // wait for a release.
    Lease acquire(Clock::time_point deadline) {
        std::unique_lock lk(mu);
        for (;;) {
            // Repeated on each round, because the browser may have been stopped or have died while
            // this thread was waiting.
            ensure_browser(lk);
            for (auto it = pages.begin(); it != pages.end();) {
                auto& p = *it;
                if (!p->busy && (p->broken || session_dead(p->session_id))) {
                    browser->send("Target.closeTarget", {{"targetId", p->target_id}}, "");
                    it = pages.erase(it);
                    continue;
                }
                if (!p->busy) {
                    p->busy = true;
                    return {browser, p};
                }
                ++it;
            }
            // With a limit of 4, three pooled pages and one being opened make this thread wait,
            // although the list holds only three.
            if (static_cast<int>(pages.size()) + creating < max_pages()) {
                ++creating;
                auto b = browser;
                auto gen = generation;
                auto source = plotly_source;
                lk.unlock();
                std::shared_ptr<Page> page;
                try {
                    page = open_page(b, gen, source);
                } catch (...) {
                    // The reserved place must be given back and the waiters told, or the pool
                    // would stay one page smaller for good.
                    lk.lock();
                    --creating;
                    cv.notify_all();
                    throw;
                }
                lk.lock();
                --creating;
                page->busy = true;
                // If the browser was replaced while the page was opening, the page serves this one
                // lease and stays out of the pool; release then sees the old generation and closes
                // it.
                if (gen == generation) pages.push_back(page);
                return {b, page};
            }
            if (cv.wait_until(lk, deadline) == std::cv_status::timeout)
                throw RenderError("Rendering timed out: every renderer page stayed busy.");
        }
    }

    void release(const Lease& lease, bool broken, bool close_now = true) {
        {
            std::lock_guard lk(mu);
            lease.page->busy = false;
            // A page given back as broken is not counted further; otherwise its 300th use retires
            // it. With close_now false the caller closes the target itself.
            if (broken || ++lease.page->uses >= kMaxPageUses) lease.page->broken = true;
            if (lease.page->broken || lease.page->generation != generation) {
                if (close_now && lease.browser->alive()) lease.browser->send("Target.closeTarget", {{"targetId", lease.page->target_id}}, "");
                std::erase(pages, lease.page);
            }
        }
        cv.notify_one();
    }

    // Runs an expression in a leased page and returns its JSON value, or null when the script
    // yields none. The page goes back on both paths before an error is thrown.
    json evaluate(const std::string& expression, Clock::time_point deadline, bool await_promise) {
        Lease lease = acquire(deadline);
        json r;
        try {
            r = lease.browser->call("Runtime.evaluate",
                                    {{"expression", expression}, {"awaitPromise", await_promise}, {"returnByValue", true}},
                                    lease.page->session_id, deadline);
        } catch (const DevToolsError& e) {
            // After any protocol failure the state of the page is unknown, so it is retired. On a
            // timeout closing is left to the call below, whose reply shows whether the browser
            // still answers at all.
            release(lease, true, !e.timed_out);
            if (e.timed_out) {
                // The page may be stuck in a long computation; if the browser cannot even close it, it goes.
                try {
                    lease.browser->call("Target.closeTarget", {{"targetId", lease.page->target_id}}, "",
                                        Clock::now() + std::chrono::seconds(3));
                } catch (const DevToolsError& ce) {
                    if (ce.timed_out) {
                        log()->warn("figure rendering: the browser does not answer; stopping it");
                        lease.browser->terminate();
                    }
                }
                throw RenderError(fmt::format("Rendering timed out after {:g} s.", settings.render_timeout.count() / 1000.0));
            }
            if (e.closed || !lease.browser->alive()) {
                std::string tail = lease.browser->stderr_tail();
                log()->warn("figure rendering: the browser exited while rendering{}", tail.empty() ? "" : ": " + tail);
                throw RenderError("The image renderer's browser exited while rendering.");
            }
            throw RenderError(std::string("The image renderer failed: ") + e.what());
        }
        // Released as healthy before the script's own exception is looked at: a figure Plotly
        // refuses says nothing against the page, which can take the next render.
        release(lease, false);
        if (r.contains("exceptionDetails")) throw RenderError(exception_text(r["exceptionDetails"]));
        return r.contains("result") ? r["result"].value("value", json()) : json();
    }
};

FigureRenderer::FigureRenderer(RendererSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
FigureRenderer::~FigureRenderer() = default;

std::string FigureRenderer::render_png(const json& figure, const RenderSize& size) {
    // Written as !(scale > 0) so that NaN is refused as well. The limits allow at most 8000 x 4 =
    // 32000 pixels a side.
    if (size.width < 10 || size.height < 10 || size.width > 8000 || size.height > 8000 || !(size.scale > 0) ||
        size.scale > 4)
        throw RenderError("Invalid image size " + std::to_string(size.width) + " x " + std::to_string(size.height) + ".");
    // guard_figure rewrites its argument in place, so it gets a copy and the caller's figure stays
    // as it was.
    json fig = figure;
    FigureLimits limits;
    std::chrono::milliseconds timeout;
    {
        std::lock_guard lk(impl_->mu);
        limits = impl_->settings.limits;
        timeout = impl_->settings.render_timeout;
    }
    try {
        guard_figure(fig, limits);
    } catch (const FigureRejected& e) {
        throw RenderError(e.what());
    }
    std::string expr = "window.__zvRender(";
    // JSON is used directly as a script literal. The replace handler swaps invalid UTF-8 for the
    // replacement character, where the default would throw.
    expr += fig.dump(-1, ' ', false, json::error_handler_t::replace);
    expr += ", " + std::to_string(size.width) + ", " + std::to_string(size.height) + ", ";
    {
        std::ostringstream s;
        // The classic locale guarantees a decimal point. A locale that writes 1.5 as 1,5 would
        // turn the scale into two arguments.
        s.imbue(std::locale::classic());
        s << size.scale;
        expr += s.str();
    }
    expr += ")";
    const auto t0 = Clock::now();
    json value;
    try {
        // The time allowed includes the wait for a page, not just the drawing.
        value = impl_->evaluate(expr, t0 + timeout, true);
    } catch (const RenderError&) {
        std::lock_guard lk(impl_->mu);
        ++impl_->counters.failures;
        throw;
    }
    if (!value.is_string()) throw RenderError("The image renderer returned no image.");
    auto png = base64_decode(value.get_ref<const std::string&>());
    if (!png || png->size() < 8 || png->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        throw RenderError("The image renderer returned something that is not a PNG image.");
    {
        std::lock_guard lk(impl_->mu);
        ++impl_->counters.renders;
    }
    log()->debug("figure rendering: {} x {} @{} in {} ms, {} bytes", size.width, size.height, size.scale,
                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), png->size());
    // The move is explicit because returning the content of an optional would otherwise copy the
    // whole image.
    return std::move(*png);
}

void FigureRenderer::warm_up() {
    std::chrono::milliseconds t;
    {
        std::lock_guard lk(impl_->mu);
        t = impl_->settings.startup_timeout;
    }
    // acquire starts the browser and opens a page when none is idle; giving the page straight back
    // leaves it warm in the pool.
    auto lease = impl_->acquire(Clock::now() + t);
    impl_->release(lease, false);
}

void FigureRenderer::shutdown() { impl_->stop_browser(); }

void FigureRenderer::set_settings(RendererSettings settings) {
    {
        std::lock_guard lk(impl_->mu);
        impl_->settings = std::move(settings);
        // Without this the next browser would load the cached bundle even when the new settings
        // name another one.
        impl_->plotly_source.reset();
    }
    // Pages hold the old bundle and the browser the old binary: start afresh at the next render.
    impl_->stop_browser();
}

RendererStats FigureRenderer::stats() const {
    std::lock_guard lk(impl_->mu);
    // The counters struct is kept up to date for starts, renders and failures only; the page count
    // and pid are filled in on this copy from the live state.
    RendererStats s = impl_->counters;
    s.pages = static_cast<int>(impl_->pages.size());
    s.browser_pid = impl_->browser && impl_->browser->alive() ? impl_->browser->pid() : 0;
    return s;
}

json FigureRenderer::evaluate_for_testing(const std::string& expression) {
    return impl_->evaluate(expression, Clock::now() + impl_->settings.render_timeout, true);
}

FigureRenderer& shared_renderer() {
    // Built on the first call, which the language makes safe between threads, and destroyed at
    // normal program exit, which also stops the browser.
    static FigureRenderer renderer;
    return renderer;
}

}  // namespace zorovuder::services::render
