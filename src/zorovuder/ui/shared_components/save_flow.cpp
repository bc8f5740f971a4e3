/*
 * Carries out a save from user check to result toast, without touching the UI framework. run_save
 * rejects requests without a user or, on some pages, without traces, then applies the relayout
 * snapshot, whitens the background, renders a PNG and stores it as Base64. Rendering and storing
 * go through the functions in SaveServices, so they can be replaced. Failures come back as an
 * error toast in the SaveResult. The remaining functions build and style toast records and find
 * the builder card to be saved.
 */
#include "zorovuder/ui/shared_components/save_flow.hpp"

#include <exception>

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/services/internal_db/reports_repo.hpp"
#include "zorovuder/ui/shared_components/relayout_snapshot.hpp"
#include "zorovuder/ui/shared_components/report_png.hpp"
#include "zorovuder/ui/shared_components/text_value.hpp"

namespace zorovuder::ui::shared_components {

using nlohmann::json;

namespace {
std::shared_ptr<spdlog::logger> log() {
    static const auto l = core::utils::get_logger("zorovuder.ui.shared_components.save_flow");
    return l;
}

// Makes ids comparable across JSON types: the number 7 and the string "7" both give 7. Strings are
// returned directly because dump() would put quotes around them.
std::string id_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}
}  // namespace

std::string save_failed_message(std::string_view error) { return "Save failed: " + std::string(error); }
std::string saved_message(std::string_view title) { return "Saved: " + std::string(title); }
std::string analytics_saved_status(std::string_view title) { return "Saved to Inbox images: " + std::string(title); }

json toast_record(std::string_view kind, std::string_view message) {
    return json{{"kind", std::string(kind)}, {"message", std::string(message)}};
}
json progress_toast() { return toast_record("info", MSG_SAVING); }

json toast_style(std::string_view kind) {
    // The z-index of 5000 keeps the toast above the save buttons, which use 12.
    json s = {{"position", "fixed"},  {"top", "86px"},       {"right", "18px"},   {"zIndex", 5000},
              {"padding", "10px 14px"}, {"borderRadius", "10px"}, {"fontSize", "13px"}, {"fontWeight", 700},
              {"boxShadow", "0 8px 24px rgba(0,0,0,0.12)"}, {"maxWidth", "420px"}};
    if (kind == "error") {
        s["border"] = "1px solid #f5c2c7";
        s["background"] = "#fff4f4";
        s["color"] = "#7a271a";
    } else if (kind == "info") {
        s["border"] = "1px solid rgba(239,80,0,0.35)";
        s["background"] = "#fffaf2";
        s["color"] = "#7a3e00";
    } else {
        s["border"] = "1px solid rgba(239,80,0,0.45)";
        s["background"] = "#fff7f1";
        s["color"] = "#5a2a00";
    }
    return s;
}

std::optional<ToastView> active_toast(const json& progress, const json& result) {
    // A progress object wins even when its message is blank; the result is then not consulted and
    // nothing is shown. A null progress record, as left after a save, lets the result through.
    const json& active = progress.is_object() ? progress : result;
    if (!active.is_object()) return std::nullopt;
    std::string message = active.contains("message") && active["message"].is_string() ? active["message"].get<std::string>()
                                                                                        : text_or_missing(active, "message").value_or("");
    if (message.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
    std::string kind = active.contains("kind") && active["kind"].is_string() ? active["kind"].get<std::string>() : "";
    // The kind is normalised before styling, so the view's kind and its colours agree: a missing
    // kind or "warning" becomes "success" in both.
    if (kind != "error" && kind != "info") kind = "success";
    return ToastView{kind, message, toast_style(kind)};
}

json report_save_button_style(int icon_size, const json& overrides) {
    json s = {{"position", "absolute"},
              {"right", "10px"},
              {"bottom", "10px"},
              {"width", "36px"},
              {"height", "36px"},
              {"borderRadius", "999px"},
              {"border", "1px solid rgba(239,80,0,0.55)"},
              {"background", "rgba(255,255,255,0.72)"},
              {"backdropFilter", "blur(2px)"},
              {"color", "rgb(239,80,0)"},
              {"fontSize", std::to_string(icon_size) + "px"},
              {"cursor", "pointer"},
              {"display", "flex"},
              {"alignItems", "center"},
              {"justifyContent", "center"},
              {"boxShadow", "0 2px 10px rgba(0,0,0,0.12)"},
              {"padding", 0},
              {"zIndex", 12}};
    // Entries are merged key by key, so {"bottom": "50px"} moves the button and keeps everything
    // else. The default null skips the loop.
    if (overrides.is_object())
        for (auto it = overrides.begin(); it != overrides.end(); ++it) s[it.key()] = it.value();
    return s;
}

SaveServices default_save_services() {
    SaveServices s;
    s.render_png = [](const json& fig, const services::render::RenderSize& size) {
        // The shared renderer is fetched at each call, not when the services are built, so
        // creating them during page registration does not touch it.
        return services::render::shared_renderer().render_png(fig, size);
    };
    s.save_image_b64 = [](const std::string& user, const std::string& title, const std::string& mime,
                          const std::string& b64, const std::string& source) {
        return services::internal_db::reports_repo::save_image_b64(user, title, mime, b64, source);
    };
    return s;
}

SaveResult run_save(const SaveRequest& req, const SaveServices& svc) {
    SaveResult out;
    const bool analytics = req.page == SavePage::analytics;
    // Analytics pages also show a status line, which repeats the toast's message unless a separate
    // text is given. Other pages leave the status unset.
    auto fail = [&](const std::string& message, std::optional<std::string> status = std::nullopt) {
        out.toast = toast_record("error", message);
        if (analytics) out.status = status.value_or(message);
        return out;
    };

    // This comes first because the steps below, including the log line in the catch block,
    // dereference the username.
    if (!req.username || req.username->empty()) return fail(std::string(MSG_SIGN_IN_REQUIRED));

    if (req.page == SavePage::pro_dashboard || analytics) {
        bool has_trace = false;
        // One object in "data" is enough to count as a trace; its points are not examined.
        // {"data": []} and {"data": [null]} are both rejected.
        if (req.figure.is_object() && req.figure.contains("data") && req.figure["data"].is_array())
            for (const auto& t : req.figure["data"]) has_trace = has_trace || t.is_object();
        if (!has_trace) return fail(std::string(MSG_NO_DATA_IN_GRAPH), std::string(MSG_ANALYTICS_NO_DATA_STATUS));
    }

    json prepared;
    // Both dashboard pages keep this size; the builder and analytics cases replace it.
    services::render::RenderSize size = DASHBOARD_PNG_SIZE;
    try {
        switch (req.page) {
            case SavePage::builder: {
                json artifact = req.artifact.is_object() ? req.artifact : json::object();
                try {
                    // If the snapshot throws, the assignment never happens and the card keeps its
                    // figure, so a builder save goes on without the user's zoom. On the other
                    // pages the same exception ends the save with an error toast.
                    artifact["figure"] = apply_relayout_snapshot(artifact.value("figure", json()), req.relayout);
                } catch (const std::exception&) {
                    // the card's figure as it was
                }
                // Captions come after the snapshot, so the removed title and the widened margin
                // have the last word over anything in the relayout data.
                prepared = artifact_report_figure(artifact);
                size = BUILDER_CARD_PNG_SIZE;
                break;
            }
            case SavePage::analytics:
                prepared = apply_relayout_snapshot_filtered(req.figure, req.relayout);
                size = ANALYTICS_PNG_SIZE;
                break;
            case SavePage::dashboard:
                prepared = apply_relayout_snapshot(req.figure, req.relayout);
                // This service is optional and skipped when unset, unlike the two checked below.
                if (svc.inline_layout_images) prepared = svc.inline_layout_images(prepared);
                break;
            case SavePage::pro_dashboard:
                prepared = apply_relayout_snapshot(req.figure, req.relayout);
                break;
        }
        // A prepared figure that is neither an object nor null throws here and ends as a "Save
        // failed" toast.
        prepared = with_white_background(prepared);
        // An empty std::function would throw bad_function_call with an unhelpful text, so the
        // check supplies a readable one for the toast.
        if (!svc.render_png || !svc.save_image_b64) throw std::runtime_error("saving images is not set up");
        const std::string png = svc.render_png(prepared, size);
        out.image_id = svc.save_image_b64(*req.username, req.title, "image/png", core::utils::base64_encode(png),
                                          req.source);
    } catch (const std::exception& e) {
        log()->warn("saving {} for {} failed: {}", req.source, *req.username, e.what());
        // ok() looks only at image_id, so it has to be empty whenever the toast reports an error.
        out.image_id.reset();
        return fail(save_failed_message(e.what()));
    }

    if (req.page == SavePage::builder) {
        out.toast = toast_record("success", MSG_BUILDER_SAVED);
    } else {
        out.toast = toast_record("success", saved_message(req.title));
        if (analytics) out.status = analytics_saved_status(req.title);
    }
    return out;
}

std::optional<ArtifactLookup> find_artifact(const json& artifacts, const json& artifact_id, const json& graph_ids,
                                            const json& relayouts) {
    if (!artifacts.is_array()) return std::nullopt;
    // Ids are compared as text because the card's id and the id in the button or graph may differ
    // in JSON type.
    const std::string wanted = id_text(artifact_id);
    std::optional<ArtifactLookup> found;
    for (const auto& a : artifacts) {
        if (a.is_object() && a.contains("id") && id_text(a["id"]) == wanted) {
            // The first card with the id wins, and its relayout starts as null. It stays null when
            // no graph has the id or the relayout list is too short, and the card is still
            // returned.
            found = ArtifactLookup{a, json()};
            break;
        }
    }
    if (!found) return std::nullopt;
    if (graph_ids.is_array()) {
        for (std::size_t i = 0; i < graph_ids.size(); ++i) {
            const json& gid = graph_ids[i];
            if (gid.is_object() && gid.contains("id") && id_text(gid["id"]) == wanted) {
                // The two lists run in parallel: if the wanted id is in graph_ids[1], relayouts[1]
                // is its data.
                if (relayouts.is_array() && i < relayouts.size()) found->relayout = relayouts[i];
                break;
            }
        }
    }
    return found;
}

std::string builder_inbox_title(const json& artifact, bool pro) {
    // This fallback differs from the caption inside the image, where an untitled card is called
    // "Plot".
    return text_or_missing(artifact, "title").value_or(pro ? "Orvy Pro Builder plot" : "Builder plot");
}

}  // namespace zorovuder::ui::shared_components
