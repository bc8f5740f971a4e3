/*
 * Turns a report document into PDF bytes by giving the layout code a callback that resolves image
 * ids. The built-in logo's id is served from the assets folder, and other ids are looked up among
 * the named user's stored images.
 */
#include "zorovuder/ui/shared_components/report_pdf_export.hpp"

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/services/internal_db/reports_repo.hpp"
#include "zorovuder/services/render/report_pdf.hpp"
#include "zorovuder/ui/shared_components/report_assets.hpp"

namespace zorovuder::ui::shared_components {

namespace fs = std::filesystem;
namespace rr = services::internal_db::reports_repo;

std::string pdf_from_doc(const nlohmann::json& doc, std::string_view username, const fs::path& assets_dir,
                         std::string_view builtin_logo_asset_src) {
    const std::string user(username);
    return services::render::report_pdf(doc, [&](const std::string& id) -> std::optional<std::string> {
        if (id == rr::BUILTIN_LOGO_IMAGE_ID) return read_report_asset(builtin_logo_asset_src, assets_dir);
        auto rec = rr::load_image(user, id);
        if (!rec) return std::nullopt;
        // With a null default, a record that lacks the key, or holds a number there, fails the
        // is_string tests below and the picture is left out.
        const auto mime = rec->value("mime", nlohmann::json());
        const auto b64 = rec->value("b64", nlohmann::json());
        if (!mime.is_string() || !mime.get<std::string>().starts_with("image/") || !b64.is_string()) return std::nullopt;
        auto bytes = core::utils::base64_decode(b64.get<std::string>());
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    });
}

}  // namespace zorovuder::ui::shared_components
