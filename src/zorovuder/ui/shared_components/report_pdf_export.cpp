#include "zorovuder/ui/shared_components/report_pdf_export.hpp"

#include <fstream>
#include <sstream>

#include "zorovuder/core/utils/encoding.hpp"
#include "zorovuder/services/internal_db/reports_repo.hpp"
#include "zorovuder/services/render/report_pdf.hpp"

namespace zorovuder::ui::shared_components {

namespace fs = std::filesystem;
namespace rr = services::internal_db::reports_repo;

namespace {
std::optional<std::string> read_asset(std::string_view asset_src, const fs::path& assets_dir) {
    const std::string src(asset_src);
    const std::string name = src.substr(src.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::error_code ec;
    for (const fs::path& dir : {assets_dir, fs::current_path(ec) / "assets"}) {
        if (dir.empty()) continue;
        const fs::path p = dir / name;
        if (!fs::is_regular_file(p, ec)) continue;
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        if (in) return ss.str();
    }
    return std::nullopt;
}
}  // namespace

std::string pdf_from_doc(const nlohmann::json& doc, std::string_view username, const fs::path& assets_dir,
                         std::string_view builtin_logo_asset_src) {
    const std::string user(username);
    return services::render::report_pdf(doc, [&](const std::string& id) -> std::optional<std::string> {
        if (id == rr::BUILTIN_LOGO_IMAGE_ID) return read_asset(builtin_logo_asset_src, assets_dir);
        auto rec = rr::load_image(user, id);
        if (!rec) return std::nullopt;
        const auto mime = rec->value("mime", nlohmann::json());
        const auto b64 = rec->value("b64", nlohmann::json());
        if (!mime.is_string() || !mime.get<std::string>().starts_with("image/") || !b64.is_string()) return std::nullopt;
        auto bytes = core::utils::base64_decode(b64.get<std::string>());
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    });
}

}  // namespace zorovuder::ui::shared_components
