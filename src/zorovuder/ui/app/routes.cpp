// The two plain HTTP endpoints: POST /_points/<template_id> and GET /image/<measurement_id>.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/errors.hpp"
#include "zorovuder/services/db_service/pl_images.hpp"
#include "zorovuder/ui/app/app.hpp"
#include "zorovuder/ui/app/points_query.hpp"
#include "zorovuder/ui/auth_access/auth_access.hpp"

namespace zorovuder::ui::app {
using namespace webui;
namespace db = zorovuder::services::db_service;
namespace auth = zorovuder::ui::auth_access;
namespace utils = zorovuder::core::utils;

namespace {

// The HTTP layer decodes the path once, so an id holding an encoded "/" arrives as several segments:
// routes for up to this many segments join them back.
constexpr int MAX_ID_SEGMENTS = 8;

// Segments are read from s0 upwards until one is missing: s0 "a" and s1 "b" give "a/b". The names
// must match those that route_with_id puts in the patterns.
std::string joined_id(const Request& req) {
    std::string id;
    for (int i = 0; i < MAX_ID_SEGMENTS; ++i) {
        auto it = req.path_params.find("s" + std::to_string(i));
        if (it == req.path_params.end()) break;
        if (i) id += "/";
        id += it->second;
    }
    return id;
}

// Registers one pattern per depth, from prefix/<s0> to the one ending in <s7>. An id of nine or
// more segments matches none of them.
void route_with_id(App& app, const std::string& method, const std::string& prefix,
                   const RouteHandler& handler) {
    std::string pattern = prefix;
    for (int i = 0; i < MAX_ID_SEGMENTS; ++i) {
        pattern += "/<s" + std::to_string(i) + ">";
        app.route(method, pattern, handler);
    }
}

// Header values must stay on one line.
std::string header_safe(std::string s) {
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would
    // otherwise compare as negative and be blanked.
    for (auto& c : s)
        if (c == '\r' || c == '\n' || static_cast<unsigned char>(c) < 0x20) c = ' ';
    return s;
}

// A parameter given without a value returns an empty string, not nullopt, so "?from=" reaches the
// date parser and fails there.
std::optional<std::string> query_param(const Request& req, const char* name) {
    auto it = req.query.find(name);
    if (it == req.query.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// Session and body are checked before a database connection is asked for. Just PointsRequestError
// becomes a 400 here; other exceptions, such as those from the query, pass to the caller.
Response grid_points(Request& req) {
    if (!auth::viewer_user(req.session()))
        return Response::json(Json{{"success", false}, {"error", "Unauthorized"}}, 401);
    Json body;
    const std::string text = utils::trim(req.body);
    if (!text.empty()) {
        // With exceptions turned off, bad input gives a discarded value, which is tested next.
        // Blank bodies skip this and leave body null.
        body = Json::parse(text, nullptr, false);
        if (body.is_discarded())
            return Response::json(Json{{"success", false}, {"error", "Request body is not JSON."}}, 400);
    }
    PointsQueryOptions opts;
    opts.from = query_param(req, "from");
    opts.to = query_param(req, "to");
    try {
        std::optional<db::Session> session = db::connect_if_configured();
        if (!session)
            return Response::json(Json{{"success", false}, {"error", "The lab database is not configured."}},
                                  503);
        // One probe result steers the SELECT list, the filters and the sort order alike, so the
        // three agree on whether the column exists.
        opts.has_measurement_settings = db::probe_column("Measurement_Points", "measurement_settings");
        PointsQuery q = build_points_query(joined_id(req), body, opts);
        db::Rows rows = session->query(q.sql, q.params);
        nlohmann::ordered_json out;
        out["success"] = true;
        out["rows"] = points_rows_json(rows);
        // In AG Grid's convention -1 means the last row is not known; no count query is run.
        out["lastRow"] = -1;
        Response r = Response::text(out.dump(), 200, "application/json");
        r.set_header("Cache-Control", "no-store");
        return r;
    } catch (const PointsRequestError& e) {
        return Response::json(Json{{"success", false}, {"error", e.what()}}, 400);
    }
}

// Answers 200 only when there is data and the diagnostic is PL_IMAGE_OK. PL_IMAGE_NONE gives 404,
// and other outcomes give 503 with the diagnostic as the text, so a client can tell an absent
// image from a failed load.
Response serve_pl_image(Request& req) {
    if (!auth::viewer_user(req.session())) return Response::text("Unauthorized", 401);
    db::PlImageLoadResult img = db::load_pl_image(joined_id(req));
    if (img.data && img.diagnostic == db::PL_IMAGE_OK) {
        Response r = Response::bytes(std::string(img.data->begin(), img.data->end()), img.mime, 200);
        // Images need a sign-in: shared caches must not keep them.
        r.set_header("Cache-Control", "private, max-age=3600");
        r.set_header("X-HALVEX-Image-Source", header_safe(img.source));
        r.set_header("X-HALVEX-Image-Diagnostic", header_safe(img.diagnostic));
        return r;
    }
    if (img.diagnostic == db::PL_IMAGE_NONE) return Response::text(db::PL_IMAGE_NONE, 404);
    return Response::text(img.diagnostic, 503);
}

void register_http_routes(App& app) {
    route_with_id(app, "POST", "/_points", grid_points);
    route_with_id(app, "GET", "/image", serve_pl_image);
    // Browsers ask for it on every page: the tray icon serves.
    const std::filesystem::path icon = app.config().assets_dir / "icons" / "zorovuder_tray.ico";
    // The path is captured by value because the handler outlives this function. The file is opened
    // anew per request, so a missing icon gives 404 without affecting start-up, and a replaced one
    // is served without a restart, though browsers may keep the old one for a day.
    app.route("GET", "/favicon.ico", [icon](Request&) {
        std::ifstream in(icon, std::ios::binary);
        if (!in) return Response::text("not found", 404);
        std::ostringstream ss;
        ss << in.rdbuf();
        Response r = Response::bytes(ss.str(), "image/x-icon");
        r.set_header("Cache-Control", "public, max-age=86400");
        return r;
    });
}

}  // namespace zorovuder::ui::app
