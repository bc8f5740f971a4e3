#pragma once
// Component identifiers: a plain string ("login-modal") or a pattern map of text/number/bool values
// ({type: "tpl-group", key: "S1"}). Pattern maps may hold the wildcards ALL or MATCH in dependency
// declarations. The canonical text of a map id is compact JSON with sorted keys; it is the DOM id.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "webui/json.hpp"

namespace webui {

struct Wildcard {
    enum Kind { All, Match } kind;
    constexpr bool operator==(const Wildcard&) const = default;
};
inline constexpr Wildcard ALL{Wildcard::All};
inline constexpr Wildcard MATCH{Wildcard::Match};

// One value of a pattern id: text, integer, boolean or a wildcard.
class IdPart {
public:
    IdPart(const char* s) : v_(Json(s)) {}
    IdPart(std::string s) : v_(Json(std::move(s))) {}
    IdPart(std::string_view s) : v_(Json(std::string(s))) {}
    IdPart(long long n) : v_(Json(n)) {}
    IdPart(int n) : v_(Json(n)) {}
    IdPart(bool b) : v_(Json(b)) {}
    IdPart(Wildcard w) : v_(w) {}
    const std::variant<Json, Wildcard>& raw() const { return v_; }

private:
    std::variant<Json, Wildcard> v_;
};

class Id {
public:
    Id() : j_("") {}
    Id(const char* s) : j_(s) {}
    Id(std::string s) : j_(std::move(s)) {}
    Id(std::string_view s) : j_(std::string(s)) {}
    // Pattern id: Id{{"type", "tpl-group"}, {"key", ALL}}.
    Id(std::initializer_list<std::pair<const std::string, IdPart>> parts);

    // From the wire: a string, or an object of text/number/bool values (wildcards as ["ALL"] / ["MATCH"]).
    // Throws std::invalid_argument for anything else.
    static Id from_json(const Json& j);

    bool is_pattern() const { return j_.is_object(); }
    bool has_wildcard() const;
    bool has_match() const;
    // String id text, or "" for a pattern id.
    const std::string& str() const;
    // Value of one key of a pattern id (null when absent or a string id).
    Json get(std::string_view key) const;
    // Pattern "type", or the string id itself.
    std::string type() const;

    // Canonical text: the string itself, or compact JSON with sorted keys (wildcards as ["ALL"]).
    std::string canonical() const;
    const Json& json() const { return j_; }

    // Pattern matching: `this` may hold wildcards, `concrete` may not. Same keys, equal values or a wildcard.
    bool matches(const Id& concrete) const;

    bool operator==(const Id& o) const { return j_ == o.j_; }
    bool operator<(const Id& o) const { return j_ < o.j_; }

private:
    Json j_;
};

void to_json(Json& j, const Id& id);

}  // namespace webui
