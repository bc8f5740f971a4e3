#include <charconv>

#include "zorovuder/core/utils/text.hpp"
#include "zorovuder/ui/app/app.hpp"

namespace zorovuder::ui::app {
namespace utils = zorovuder::core::utils;

namespace {
// The whole trimmed text must be a number: "8080x" gives nullopt. from_chars takes no leading plus
// sign, so one is stepped over.
std::optional<long long> parse_int(std::string_view text) {
    std::string t = utils::trim(text);
    long long v = 0;
    const char* b = t.data();
    if (!t.empty() && t[0] == '+') ++b;
    auto [p, ec] = std::from_chars(b, t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
}
}  // namespace

DevAddress resolve_dev_address(const std::function<std::optional<std::string>(const char*)>& setting,
                               const std::function<std::optional<std::string>(const char*)>& env) {
    DevAddress a;
    std::string bind_host = utils::trim(setting("external_db_bind_host").value_or(""));
    if (bind_host.empty()) bind_host = "127.0.0.1";
    long long http_port = parse_int(setting("external_db_port_http").value_or("")).value_or(8050);
    // A stored 0 becomes 8050 before HALVEX_PORT is read, so a 0 in HALVEX_PORT still reaches the
    // range check and its warning.
    if (http_port == 0) http_port = 8050;

    // An empty HALVEX_HOST would bind every interface: serve on loopback instead.
    a.host = utils::trim(env("HALVEX_HOST").value_or(bind_host));
    if (a.host.empty()) a.host = "127.0.0.1";

    long long port = http_port;
    if (auto e = env("HALVEX_PORT")) {
        if (auto p = parse_int(*e)) {
            port = *p;
        } else {
            a.warnings.push_back("Invalid HALVEX_PORT value, falling back to 8050.");
            port = 8050;
        }
    }
    if (port < 1 || port > 65535) {
        a.warnings.push_back("HTTP port " + std::to_string(port) +
                             " is outside 1-65535, falling back to 8050.");
        port = 8050;
    }
    a.port = static_cast<int>(port);
    a.debug = utils::is_truthy(env("HALVEX_DEBUG").value_or(""));
    return a;
}

}  // namespace zorovuder::ui::app
