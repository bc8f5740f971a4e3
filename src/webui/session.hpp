#pragma once
// The signed session: a small JSON object kept in an HttpOnly cookie, signed with HMAC-SHA256 over
// the app's session secret (constant-time check). The server keeps no session state.
#include <optional>
#include <string>
#include <string_view>

#include "webui/json.hpp"

namespace webui {

class Session {
public:
    Session() = default;
    explicit Session(Json data) : data_(data.is_object() ? std::move(data) : Json::object()) {}

    // Member value, or null when absent.
    Json get(std::string_view key) const;
    std::string get_string(std::string_view key) const;  // "" when absent or not text
    bool get_bool(std::string_view key) const;            // false when absent or not true
    bool contains(std::string_view key) const;
    void set(std::string_view key, Json value);
    void erase(std::string_view key);
    void clear();
    bool empty() const { return data_.empty(); }
    const Json& data() const { return data_; }
    // True once anything was written; the response then carries Set-Cookie.
    bool modified() const { return modified_; }

private:
    Json data_ = Json::object();
    bool modified_ = false;
};

struct CookieOptions {
    std::string name = "session";
    bool secure = false;  // Secure flag (serve behind TLS)
    std::string same_site = "Lax";
    std::string path = "/";
};

// Signs and verifies session cookie values: base64url(json) "." base64url(hmac).
class SessionCodec {
public:
    explicit SessionCodec(std::string secret);
    std::string encode(const Json& data) const;
    // The data when the signature checks, else nullopt (tampered, malformed, other secret).
    std::optional<Json> decode(std::string_view cookie_value) const;
    // A full Set-Cookie header value; an empty session expires the cookie.
    std::string set_cookie_header(const Session& s, const CookieOptions& o) const;

private:
    std::string secret_;
};

}  // namespace webui
