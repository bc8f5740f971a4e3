#pragma once
// A stored or browser value read as text the way the pages read titles and summaries: missing, null,
// false, zero, "" and empty containers count as absent; numbers and other values as their JSON text.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zorovuder::ui::shared_components {

inline std::optional<std::string> text_of(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) {
        if (v.get_ref<const std::string&>().empty()) return std::nullopt;
        return v.get<std::string>();
    }
    if (v.is_boolean()) return v.get<bool>() ? std::optional<std::string>("True") : std::nullopt;
    if (v.is_number()) {
        if (v.get<double>() == 0.0) return std::nullopt;
        return v.dump();
    }
    if (v.empty()) return std::nullopt;
    return v.dump();
}

inline std::optional<std::string> text_or_missing(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return text_of(*it);
}

}  // namespace zorovuder::ui::shared_components
