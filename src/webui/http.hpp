#pragma once
// Transport-neutral requests and responses: the HTTP server and App::handle use the same types, so
// the launcher's preflight and tests run the real request pipeline without a socket.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webui/json.hpp"
#include "webui/session.hpp"

namespace webui {

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

class Request {
public:
    std::string method = "GET";
    std::string path = "/";                          // decoded path, no query part
    std::map<std::string, std::string> query;        // decoded query parameters
    Headers headers;
    std::string body;
    std::string remote_addr;
    std::map<std::string, std::string> path_params;  // filled for routes with <name> segments

    // A request as a same-origin browser would send it to http://127.0.0.1.
    static Request get(std::string path);
    static Request post_json(std::string path, std::string body);

    std::string header(std::string_view name) const;  // "" when absent
    bool has_header(std::string_view name) const;
    std::string param(std::string_view name) const;   // path param, then query param; "" when absent
    // The verified session of the request (empty when missing or badly signed).
    const Session& session() const { return session_; }
    Session& session() { return session_; }

private:
    Session session_;
    friend class App;
};

class Response {
public:
    int status = 200;
    Headers headers;
    std::string body;
    // Set to write the session cookie with this response (App routes: take req.session(), change it).
    std::optional<Session> session;

    static Response json(const Json& j, int status = 200);
    static Response text(std::string body, int status = 200, std::string content_type = "text/plain; charset=utf-8");
    static Response bytes(std::string body, std::string content_type, int status = 200);
    static Response error(int status, std::string message);  // {"error": message}

    std::string header(std::string_view name) const;
    void set_header(std::string name, std::string value);
};

}  // namespace webui
