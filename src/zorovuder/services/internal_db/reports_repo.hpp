#pragma once
// Report store: per-user reports (ordered Markdown and image blocks) and an inbox of images, kept as
// JSON documents in the internal database's per-user storage.
//
// Every change to an index runs under a per-user lock inside one BEGIN IMMEDIATE transaction together
// with the document or record it belongs to, so concurrent saves of one user never lose an entry and a
// failure leaves nothing half-written. Storage errors (InternalDbError) reach the caller.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorovuder::services::internal_db::reports_repo {

inline constexpr std::string_view REPORTS_INDEX_KEY = "reports_index_v1";
inline constexpr std::string_view REPORT_KEY_PREFIX = "report_v1:";
inline constexpr std::string_view IMAGES_INDEX_KEY = "report_images_index_v1";
inline constexpr std::string_view IMAGE_KEY_PREFIX = "report_image_v1:";
inline constexpr std::size_t MAX_REPORTS = 100;
inline constexpr std::size_t MAX_IMAGES = 500;
inline constexpr std::string_view BUILTIN_LOGO_IMAGE_ID = "builtin:halvex_logo_name4";
// Bytes of per-user storage beyond which no further image is accepted (default; see set_user_storage_quota).
inline constexpr std::uint64_t MAX_USER_STORAGE_BYTES = 1024ull * 1024 * 1024;
// Process-wide quota in bytes; 0 restores MAX_USER_STORAGE_BYTES.
void set_user_storage_quota(std::uint64_t bytes);
std::uint64_t user_storage_quota();

// The Markdown of the text block of every new report.
const std::string& default_report_md();

struct ReportIndexEntry {
    std::string id;
    std::string title;
    std::int64_t updated_at = 0;
    bool operator==(const ReportIndexEntry&) const = default;
};

struct ImageIndexEntry {
    std::string id;
    std::string title;
    std::int64_t created_at = 0;
    std::string source;
    bool operator==(const ImageIndexEntry&) const = default;
};

nlohmann::json to_json(const ReportIndexEntry& e);
nlohmann::json to_json(const ImageIndexEntry& e);

// A save that would take the user's storage past MAX_USER_STORAGE_BYTES.
class StorageQuotaExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Newest updated_at first (stable), at most MAX_REPORTS.
std::vector<ReportIndexEntry> list_reports(std::string_view username, std::string_view db_path = {});
// A new report with the logo block and the default Markdown; returns its id.
std::string create_report(std::string_view username, std::string_view title = "New report",
                          std::string_view db_path = {});
// The stored document, or {id, title "Report", blocks [], updated_at 0} when none is stored.
nlohmann::json load_report(std::string_view username, std::string_view report_id, std::string_view db_path = {});
void save_report(std::string_view username, std::string_view report_id, const nlohmann::json& doc,
                 std::string_view db_path = {});
void rename_report(std::string_view username, std::string_view report_id, std::string_view title,
                   std::string_view db_path = {});
void delete_report(std::string_view username, std::string_view report_id, std::string_view db_path = {});

// Newest created_at first (stable), at most MAX_IMAGES.
std::vector<ImageIndexEntry> list_images(std::string_view username, std::string_view db_path = {});
std::optional<nlohmann::json> load_image(std::string_view username, std::string_view image_id,
                                         std::string_view db_path = {});
// Stores one image record and lists it first; returns its id. An entry that drops off the full index
// takes its record with it unless a report of the user shows it. Throws StorageQuotaExceeded.
std::string save_image_b64(std::string_view username, std::string_view title, std::string_view mime,
                           std::string_view b64, std::string_view source = "", std::string_view db_path = {});
// Renders the figure to PNG bytes (1400 x 800 layout pixels at scale 2 is what callers pass).
using FigurePngRenderer = std::function<std::string(const nlohmann::json& figure)>;
// Renders and stores the figure; when rendering fails, stores the figure's JSON instead
// ("application/plotly+json", title + " (figure)"). A value that is not a figure throws
// std::invalid_argument.
std::string save_plot_figure_as_png(std::string_view username, const nlohmann::json& figure,
                                    std::string_view title, std::string_view source,
                                    const FigurePngRenderer& render, std::string_view db_path = {});
void delete_image(std::string_view username, std::string_view image_id, std::string_view db_path = {});

// Ids: the first 12 (report, block) or 14 (image) hex digits of a random version-4 UUID.
std::string new_report_id();
std::string new_image_id();

}  // namespace zorovuder::services::internal_db::reports_repo
