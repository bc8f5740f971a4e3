#pragma once
// Saving a plot to the report inbox: the messages, the toast records and their look, and the flow
// every page's save callback runs once it has found the figure (framework-free, so it is tested on
// its own; the page callbacks are thin adapters around run_save).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorovuder/services/render/figure_renderer.hpp"

namespace zorovuder::ui::shared_components {

// ---- messages ------------------------------------------------------------------------------
inline constexpr std::string_view MSG_SIGN_IN_REQUIRED = "Sign in required to save image.";
inline constexpr std::string_view MSG_ARTIFACT_NOT_FOUND = "Artifact not found.";
inline constexpr std::string_view MSG_NO_DATA_IN_GRAPH = "No data in graph to save.";
inline constexpr std::string_view MSG_ANALYTICS_NO_DATA_STATUS = "No data to save.";
inline constexpr std::string_view MSG_SAVING = "Saving image...";
inline constexpr std::string_view MSG_BUILDER_SAVED = "Saved to Inbox images.";
inline constexpr int TOAST_HIDE_INTERVAL_MS = 2200;

std::string save_failed_message(std::string_view error);    // "Save failed: " + error
std::string saved_message(std::string_view title);          // "Saved: " + title
std::string analytics_saved_status(std::string_view title); // "Saved to Inbox images: " + title

// ---- toasts --------------------------------------------------------------------------------
nlohmann::json toast_record(std::string_view kind, std::string_view message);  // {kind, message}
nlohmann::json progress_toast();  // {kind: "info", message: "Saving image..."}

// What the toast area shows: the progress record when it is an object, else the result record;
// nothing when that is not an object or its message is blank.
struct ToastView {
    std::string kind;  // "error", "info" or "success" (any other kind is shown as success)
    std::string message;
    nlohmann::json style;  // React style object
};
std::optional<ToastView> active_toast(const nlohmann::json& progress, const nlohmann::json& result);
nlohmann::json toast_style(std::string_view kind);

// Style of the round save button in the lower right corner of a graph tile; `overrides` entries
// replace or extend it.
nlohmann::json report_save_button_style(int icon_size = 17, const nlohmann::json& overrides = nullptr);

// ---- the save flow -------------------------------------------------------------------------
enum class SavePage {
    dashboard,      // scanner dashboard: common snapshot, layout images inlined, 1600 x 980
    pro_dashboard,  // empty check, common snapshot, 1600 x 980
    analytics,      // both analytics pages: empty check, filtered snapshot, 1920 x 1080, status text
    builder,        // both builder pages: the card with captions, snapshot falling back to the figure
};

struct SaveRequest {
    SavePage page = SavePage::dashboard;
    std::optional<std::string> username;  // session_or_guest_username; nullopt: nobody signed in
    nlohmann::json figure;                // the graph's figure (builder: unused, see artifact)
    nlohmann::json relayout;              // the graph's relayout data
    nlohmann::json artifact;              // builder: the card (id, title, figure, filters)
    std::string title;                    // inbox title
    std::string source;                   // origin tag
};

struct SaveResult {
    nlohmann::json toast;                // result toast record
    std::optional<std::string> status;   // analytics status text
    std::optional<std::string> image_id; // set when stored
    bool ok() const { return image_id.has_value(); }
};

struct SaveServices {
    // Figure (already prepared) to PNG bytes; throws with the text for "Save failed: ".
    std::function<std::string(const nlohmann::json& figure, const services::render::RenderSize& size)> render_png;
    // Scanner dashboard: inlines /image/ layout sources as data addresses.
    std::function<nlohmann::json(const nlohmann::json& figure)> inline_layout_images;
    // The report store's save_image_b64(username, title, mime, b64, source) -> id.
    std::function<std::string(const std::string& username, const std::string& title, const std::string& mime,
                              const std::string& b64, const std::string& source)>
        save_image_b64;
};

// The shared renderer and the report store on the process-wide internal database.
SaveServices default_save_services();

// Steps from the user check to the result toast; never throws.
SaveResult run_save(const SaveRequest& request, const SaveServices& services);

// Builder pages: the artifact whose id (as text) equals `artifact_id`, and the relayout data at the
// position of the first artifact graph with that id. nullopt when no artifact has the id.
struct ArtifactLookup {
    nlohmann::json artifact;
    nlohmann::json relayout;
};
std::optional<ArtifactLookup> find_artifact(const nlohmann::json& artifacts, const nlohmann::json& artifact_id,
                                            const nlohmann::json& graph_ids, const nlohmann::json& relayouts);
// The inbox title of a card: its title, else "Builder plot" (pro: "Orvy Pro Builder plot").
std::string builder_inbox_title(const nlohmann::json& artifact, bool pro);

}  // namespace zorovuder::ui::shared_components
