/*
 * Holds a component id as one JSON value, a string or an object, and answers questions about it by
 * checking which of the two it is. Wildcards sit in that same value as one-element arrays, so ids
 * built in code and ids parsed from the wire have the same form, and comparison, canonical text
 * and matching work on it directly.
 */
#include "webui/id.hpp"

#include <stdexcept>

namespace webui {

namespace {
// Ordinary pattern values are scalars, so an array cannot be mistaken for one: the text "ALL"
// stays a literal value.
const Json kAll = Json::array({"ALL"});
const Json kMatch = Json::array({"MATCH"});

bool is_wildcard(const Json& v) { return v == kAll || v == kMatch; }
}  // namespace

Id::Id(std::initializer_list<std::pair<const std::string, IdPart>> parts) : j_(Json::object()) {
    for (const auto& [k, part] : parts) {
        if (const auto* w = std::get_if<Wildcard>(&part.raw())) {
            j_[k] = w->kind == Wildcard::All ? kAll : kMatch;
        } else {
            j_[k] = std::get<Json>(part.raw());
        }
    }
}

Id Id::from_json(const Json& j) {
    Id id;
    if (j.is_string()) {
        id.j_ = j;
        return id;
    }
    if (!j.is_object() || j.empty()) throw std::invalid_argument("an id is a string or a non-empty object");
    for (const auto& [k, v] : j.items()) {
        if (!(v.is_string() || v.is_number_integer() || v.is_boolean() || v.is_number() || is_wildcard(v)))
            throw std::invalid_argument("pattern id values are text, numbers or booleans: " + k);
    }
    id.j_ = j;
    return id;
}

bool Id::has_wildcard() const {
    if (!j_.is_object()) return false;
    for (const auto& [k, v] : j_.items())
        if (is_wildcard(v)) return true;
    return false;
}

bool Id::has_match() const {
    if (!j_.is_object()) return false;
    for (const auto& [k, v] : j_.items())
        if (v == kMatch) return true;
    return false;
}

const std::string& Id::str() const {
    // Static, so the returned reference stays valid for a pattern id as well.
    static const std::string empty;
    return j_.is_string() ? j_.get_ref<const std::string&>() : empty;
}

Json Id::get(std::string_view key) const {
    if (!j_.is_object()) return nullptr;
    auto it = j_.find(std::string(key));
    return it == j_.end() ? Json(nullptr) : *it;
}

std::string Id::type() const {
    if (j_.is_string()) return j_.get<std::string>();
    auto t = get("type");
    return t.is_string() ? t.get<std::string>() : std::string();
}

// nlohmann objects are std::map-ordered, so dump() already sorts keys; compact, UTF-8 kept as is
// (the browser's JSON.stringify over sorted keys gives the same text).
std::string Id::canonical() const { return j_.is_string() ? j_.get<std::string>() : j_.dump(); }

bool Id::matches(const Id& concrete) const {
    if (!j_.is_object()) return concrete.j_.is_string() && j_ == concrete.j_;
    // With equal sizes, finding each key of this id in the other proves that the key sets are the
    // same; no reverse check is needed.
    if (!concrete.j_.is_object() || concrete.j_.size() != j_.size()) return false;
    for (const auto& [k, v] : j_.items()) {
        auto it = concrete.j_.find(k);
        if (it == concrete.j_.end()) return false;
        // ALL and MATCH behave alike here: {"key":["ALL"],"type":"a"} accepts
        // {"key":"S1","type":"a"}, but not an id with a third key.
        if (is_wildcard(v)) continue;
        if (*it != v) return false;
    }
    return true;
}

void to_json(Json& j, const Id& id) { j = id.json(); }

}  // namespace webui
