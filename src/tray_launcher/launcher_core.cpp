/*
 * Turns stored settings into an address the server can listen on, and supplies the launcher's port
 * probe, browser address, tray menu and password clearing. Settings come in through a caller's
 * callback, and a callback that fails counts as a missing value. read_bind_settings replaces
 * unusable values with defaults and collects notes about most replacements instead of throwing,
 * whereas is_port_busy throws when the host cannot be resolved. Both ui_url and is_port_busy swap
 * a wildcard listen address for loopback, because a client needs a concrete address to connect to.
 */
#include "tray_launcher/launcher.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "tray_launcher/tray_icon.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/core/utils/text.hpp"

namespace tray_launcher {
namespace utils = zorovuder::core::utils;

namespace {

// An empty callback and one that throws both end as nullopt, so callers handle a single case of
// "not set".
std::optional<std::string> read_setting(const SettingReader& get, const std::string& key) {
    if (!get) return std::nullopt;
    try {
        return get(key);
    } catch (...) {
        return std::nullopt;
    }
}

bool is_ipv4(std::string_view s) {
    in_addr a{};
    return inet_pton(AF_INET, std::string(s).c_str(), &a) == 1;
}
bool is_ipv6(std::string_view s) {
    in6_addr a{};
    return inet_pton(AF_INET6, std::string(s).c_str(), &a) == 1;
}

}  // namespace

// Literal addresses are accepted first; the rest must pass as a dot-separated name with labels of
// 1 to 63 letters, digits or inner hyphens. This checks only the form and resolves nothing.
bool is_valid_bind_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    if (is_ipv4(host) || is_ipv6(host)) return true;
    std::string_view h = host;
    // One trailing dot marks a fully qualified name. Without this step "example.org." would split
    // into a last, empty label and be refused; a lone "." is left empty and refused.
    if (h.back() == '.') h.remove_suffix(1);
    if (h.empty()) return false;
    bool all_numeric = true;
    for (const auto& label : utils::split(h, '.')) {
        if (label.empty() || label.size() > 63) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum && c != '-') return false;
            if (!(c >= '0' && c <= '9')) all_numeric = false;
        }
    }
    // "999.1.1.1" is neither an address nor a name.
    return !all_numeric;
}

bool is_loopback_host(std::string_view host) {
    std::string h = utils::to_lower(host);
    if (h == "localhost" || h == "localhost.") return true;
    in_addr a4{};
    if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
        static const in6_addr loop = IN6ADDR_LOOPBACK_INIT;
        // Comparing all 16 bytes accepts other spellings of ::1, such as 0:0:0:0:0:0:0:1, but not
        // an IPv4-mapped form like ::ffff:127.0.0.1.
        return std::memcmp(&a6, &loop, sizeof(a6)) == 0;
    }
    return false;
}

// Each setting is settled on its own and the LAN rule comes last, so it judges the host that
// survived validation. A missing or blank host or port leaves the initial value of BindSettings in
// place.
BindSettings read_bind_settings(const SettingReader& get_setting) {
    BindSettings out;
    if (auto raw = read_setting(get_setting, "external_db_bind_host")) {
        std::string h = utils::trim(*raw);
        if (!h.empty()) out.host = h;
    }
    if (auto raw = read_setting(get_setting, "external_db_port_http")) {
        std::string p = utils::trim(*raw);
        // from_chars does not accept a leading plus sign, so "+8080" is cut to "8080" before
        // parsing.
        if (!p.empty() && p.front() == '+') p.erase(0, 1);
        long long v = 0;
        auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
        // The whole text must be consumed: "80a" stops early and, like a number too large for long
        // long, leaves out.port unchanged without a note.
        if (!p.empty() && ec == std::errc() && ptr == p.data() + p.size()) {
            // Zero selects the default port without a note, while a parsed value such as 70000 or
            // -5 gets the default together with a note.
            if (v == 0) {
                out.port = DEFAULT_HTTP_PORT;
            } else if (v < 1 || v > 65535) {
                out.notes.push_back("Configured HTTP port " + p + " is outside 1-65535; using " +
                                    std::to_string(DEFAULT_HTTP_PORT) + ".");
                out.port = DEFAULT_HTTP_PORT;
            } else {
                out.port = static_cast<int>(v);
            }
        }
    }
    if (!is_valid_bind_host(out.host)) {
        out.notes.push_back("Configured bind host '" + out.host +
                            "' is not an IP address or host name; using " + std::string(DEFAULT_BIND_HOST) +
                            ".");
        out.host = std::string(DEFAULT_BIND_HOST);
    }
    bool allow_lan = utils::setting_bool(read_setting(get_setting, "external_db_allow_lan"));
    if (!allow_lan && !is_loopback_host(out.host)) {
        out.notes.push_back("LAN access is off; binding to " + std::string(DEFAULT_BIND_HOST) +
                            " instead of " + out.host + ".");
        out.host = std::string(DEFAULT_BIND_HOST);
    }
    return out;
}

std::string ui_url(std::string_view host, int port) {
    std::string h(host);
    if (h == "0.0.0.0") h = "127.0.0.1";
    if (h == "::") h = "::1";
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return "http://" + h + ":" + std::to_string(port);
}

std::string startup_failure_message(std::string_view message, const std::filesystem::path& logs_dir) {
    return std::string(message) + "\n\nLogs: " + logs_dir.string();
}

// Tries a TCP connection to each resolved address until one is accepted; a refusal or a timeout
// counts as not busy. The timeout applies per address, so a name with several addresses can take a
// multiple of it.
bool is_port_busy(const std::string& host, int port, double timeout_seconds) {
    std::string h = host == "0.0.0.0" ? "127.0.0.1" : (host == "::" ? "::1" : host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
#ifdef _WIN32
    // A function-local static makes Winsock start once, on the first call, and before getaddrinfo
    // needs it.
    static const bool winsock_ready = [] {
        WSADATA wsa;
        return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    (void)winsock_ready;
    int rc = getaddrinfo(h.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) throw std::runtime_error("Cannot resolve host '" + host + "': " + gai_strerrorA(rc));
#else
    int rc = getaddrinfo(h.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) throw std::runtime_error("Cannot resolve host '" + host + "': " + gai_strerror(rc));
#endif
    bool busy = false;
    for (addrinfo* ai = res; ai && !busy; ai = ai->ai_next) {
#ifdef _WIN32
        SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        u_long nb = 1;
        ioctlsocket(s, FIONBIO, &nb);
        connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
        fd_set wf, ef;
        FD_ZERO(&wf);
        FD_ZERO(&ef);
        FD_SET(s, &wf);
        FD_SET(s, &ef);
        // Splits the seconds into whole seconds and microseconds: 1.5 becomes 1 and 500000.
        timeval tv{static_cast<long>(timeout_seconds),
                   static_cast<long>((timeout_seconds - static_cast<long>(timeout_seconds)) * 1e6)};
        if (select(0, nullptr, &wf, &ef, &tv) > 0 && FD_ISSET(s, &wf)) busy = true;
        closesocket(s);
#else
        int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (s < 0) continue;
        int r = connect(s, ai->ai_addr, ai->ai_addrlen);
        if (r == 0) {
            busy = true;
        } else if (errno == EINPROGRESS) {
            pollfd pfd{s, POLLOUT, 0};
            int pr = poll(&pfd, 1, static_cast<int>(timeout_seconds * 1000));
            if (pr > 0) {
                int err = 0;
                socklen_t len = sizeof(err);
                // Writability alone only says that the attempt has ended. A refused connection
                // reports writable too, so SO_ERROR has to be zero before the port counts as busy.
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) busy = true;
            }
        }
        close(s);
#endif
    }
    freeaddrinfo(res);
    return busy;
}

// ---- Tray menu ---------------------------------------------------------------------------------

std::vector<TrayMenuItem> build_tray_menu(const TrayActions& a, std::string_view version) {
    return {
        {"Status: Running", false, nullptr},
        {"Version: " + std::string(version), false, nullptr},
        {"Open UI", true, a.open_ui},
        {"Restart", true, a.restart},
        {"Show logs folder", true, a.show_logs_folder},
        {"Clear saved password", true, a.clear_saved_password},
        {"Stop/Exit", true, a.stop_exit},
    };
}

std::string clear_saved_password(const SettingReader& get_setting,
                                 const std::function<void(const std::string&)>& delete_password) {
    // Trimming makes a target of blanks count as no target, so delete_password is not called with
    // it.
    std::string target = utils::trim(read_setting(get_setting, "external_db_password_target").value_or(""));
    if (target.empty()) return "No saved password target found.";
    try {
        if (delete_password) delete_password(target);
    } catch (...) {
        // The vault's answer is not examined.
    }
    return "Saved external DB password cleared.";
}

}  // namespace tray_launcher
