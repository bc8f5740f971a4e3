#pragma once
// The browser's view state (zoom, pan, 3D camera) applied to a figure, so that a saved image shows
// what the user sees.
#include <nlohmann/json.hpp>

namespace zorovuder::ui::shared_components {

// A new figure with the relayout data applied to its layout: `<path>.range[0]`/`[1]` pairs become
// `<path>.range` = [a, b] (a range with one end is dropped), every other key is written at its dotted
// layout path, and the patch is merged into the layout. An absent figure counts as {}; a figure that
// is not an object throws std::invalid_argument. The inputs are not modified.
nlohmann::json apply_relayout_snapshot(const nlohmann::json& figure, const nlohmann::json& relayout);

// The Analytics variant: only booleans, finite numbers and non-blank text are applied; null, lists,
// objects (a 3D camera) and non-finite numbers are skipped, range ends included.
nlohmann::json apply_relayout_snapshot_filtered(const nlohmann::json& figure, const nlohmann::json& relayout);

}  // namespace zorovuder::ui::shared_components
