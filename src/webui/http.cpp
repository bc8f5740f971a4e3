/*
 * Builds and reads the request and response values that pass between a transport and the
 * application. The static factories fill in method or status, body and headers in one step, and
 * the response ones go through set_header so that a name occurs once. Header lookups ignore case
 * through the ordering of the multimap, while parameter lookups are exact.
 */
#include "webui/http.hpp"

#include <strings.h>

namespace webui {

// Two names count as equal when neither sorts before the other, so "content-type" finds
// "Content-Type".
bool CaseLess::operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }

Request Request::get(std::string path) {
    Request r;
    r.method = "GET";
    r.path = std::move(path);
    r.headers.emplace("Host", "127.0.0.1");
    r.remote_addr = "127.0.0.1";
    return r;
}

Request Request::post_json(std::string path, std::string body) {
    Request r;
    r.method = "POST";
    r.path = std::move(path);
    r.body = std::move(body);
    r.headers.emplace("Host", "127.0.0.1");
    // Matches Host above and, with the JSON type below, satisfies same_origin_problem.
    r.headers.emplace("Origin", "http://127.0.0.1");
    r.headers.emplace("Content-Type", "application/json");
    r.remote_addr = "127.0.0.1";
    return r;
}

std::string Request::header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
}
bool Request::has_header(std::string_view name) const { return headers.find(std::string(name)) != headers.end(); }
std::string Request::param(std::string_view name) const {
    const std::string k(name);
    // The path is searched first, so a query parameter of the same name cannot override a route
    // segment.
    if (auto it = path_params.find(k); it != path_params.end()) return it->second;
    if (auto it = query.find(k); it != query.end()) return it->second;
    return {};
}

Response Response::json(const Json& j, int status) {
    Response r;
    r.status = status;
    // Invalid UTF-8 in a string is replaced by U+FFFD; the default handler would throw instead.
    r.body = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    r.set_header("Content-Type", "application/json");
    return r;
}
Response Response::text(std::string body, int status, std::string content_type) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.set_header("Content-Type", std::move(content_type));
    return r;
}
Response Response::bytes(std::string body, std::string content_type, int status) {
    return text(std::move(body), status, std::move(content_type));
}
Response Response::error(int status, std::string message) { return json(Json{{"error", std::move(message)}}, status); }

std::string Response::header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
}
void Response::set_header(std::string name, std::string value) {
    // Drops all entries that differ only in case, since emplace on a multimap would add a second
    // one. It must run before name is moved from.
    headers.erase(name);
    headers.emplace(std::move(name), std::move(value));
}

}  // namespace webui
