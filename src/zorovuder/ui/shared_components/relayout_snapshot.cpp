/*
 * Applies flat view-state keys such as "xaxis.range[0]" to the nested layout of a copied figure.
 * Both public functions share one routine and differ only in whether values are filtered first.
 * That routine collects everything in a separate patch, adds the completed ranges, and then merges
 * the patch into the layout.
 */
#include "zorovuder/ui/shared_components/relayout_snapshot.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorovuder::ui::shared_components {

using nlohmann::json;

namespace {

// "scene.camera" gives "scene" and "camera". Empty pieces are dropped, so an empty key gives no
// parts and set_path then writes nothing.
std::vector<std::string> split_path(const std::string& key) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= key.size()) {
        std::size_t dot = key.find('.', pos);
        if (dot == std::string::npos) dot = key.size();
        if (dot > pos) parts.push_back(key.substr(pos, dot - pos));
        pos = dot + 1;
    }
    return parts;
}

void set_path(json& root, const std::vector<std::string>& parts, const json& value) {
    if (parts.empty()) return;
    json* cur = &root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        json& next = (*cur)[parts[i]];
        // A plain value in the middle of the path is replaced by an object, since a key cannot be
        // looked up inside it.
        if (!next.is_object()) next = json::object();
        cur = &next;
    }
    (*cur)[parts.back()] = value;
}

// Objects merge key by key, so layout settings the patch does not name survive. Lists and plain
// values replace the old value whole, and dst must already be an object.
void deep_merge(json& dst, const json& patch) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().is_object()) {
            json& d = dst[it.key()];
            if (!d.is_object()) d = json::object();
            deep_merge(d, it.value());
        } else {
            dst[it.key()] = it.value();
        }
    }
}

bool safe_value(const json& v) {
    if (v.is_boolean()) return true;
    if (v.is_number()) return std::isfinite(v.get<double>());
    if (v.is_string()) return v.get_ref<const std::string&>().find_first_not_of(" \t\r\n\v\f") != std::string::npos;
    return false;
}

json apply(const json& figure, const json& relayout, bool filtered) {
    if (!figure.is_null() && !figure.is_object()) throw std::invalid_argument("The figure is not an object.");
    json fig = figure.is_null() ? json::object() : figure;
    // With nothing to apply, the copy is returned as it is, without a layout being added.
    if (!relayout.is_object() || relayout.empty()) return fig;

    json patch = json::object();
    struct Ends {
        std::optional<json> first, second;
    };
    // The two ends of a range arrive as separate keys, so they wait here until all keys have been
    // seen. The vector keeps the order in which the ranges were first met.
    std::vector<std::string> range_order;
    std::map<std::string, Ends> ranges;
    for (auto it = relayout.begin(); it != relayout.end(); ++it) {
        const std::string& key = it.key();
        const json& value = it.value();
        if (filtered && !safe_value(value)) continue;
        const bool end0 = key.ends_with(".range[0]"), end1 = key.ends_with(".range[1]");
        if (end0 || end1) {
            // Cutting the three characters of "[0]" or "[1]" turns "xaxis.range[0]" into
            // "xaxis.range", the key both ends share.
            std::string base = key.substr(0, key.size() - 3);
            if (!ranges.count(base)) range_order.push_back(base);
            (end0 ? ranges[base].first : ranges[base].second) = value;
        } else {
            set_path(patch, split_path(key), value);
        }
    }
    // Ranges are written after the other keys, so a complete pair replaces a value given directly
    // for the same range. A null end counts as missing, even without the filter.
    for (const auto& base : range_order) {
        const Ends& e = ranges[base];
        if (e.first && e.second && !e.first->is_null() && !e.second->is_null())
            set_path(patch, split_path(base), json::array({*e.first, *e.second}));
    }
    // deep_merge indexes its target by key, which throws on a list or text, so any other layout is
    // replaced by an empty object first.
    if (!fig.contains("layout") || !fig["layout"].is_object()) fig["layout"] = json::object();
    deep_merge(fig["layout"], patch);
    return fig;
}

}  // namespace

json apply_relayout_snapshot(const json& figure, const json& relayout) { return apply(figure, relayout, false); }

json apply_relayout_snapshot_filtered(const json& figure, const json& relayout) {
    return apply(figure, relayout, true);
}

}  // namespace zorovuder::ui::shared_components
