#pragma once
// PL camera images of a measurement: stored bytes or a file named by the row.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "zorovuder/services/db_service/value.hpp"

namespace zorovuder::services::db_service {

inline constexpr const char* PL_IMAGE_REPOSITORY_ROOT_ENV = "HALVEX_PL_IMAGE_REPOSITORY_ROOT";
inline constexpr const char* PL_IMAGE_REPOSITORY_ROOT_SETTING = "pl_image_repository_root";

inline constexpr const char* PL_IMAGE_OK = "OK";
inline constexpr const char* PL_IMAGE_NONE = "No PL image available";
inline constexpr const char* PL_IMAGE_INACCESSIBLE = "Image path exists but file is inaccessible";
inline constexpr const char* PL_IMAGE_NO_ROOT = "Relative image path provided but repository root is not configured";

// Image files larger than this are not served.
inline constexpr std::uintmax_t PL_IMAGE_MAX_FILE_BYTES = 100ull * 1024 * 1024;

struct PlImageLoadResult {
  std::optional<Bytes> data;
  std::string mime = "application/octet-stream";
  std::string source = "none";  // "blob", "path" or "none"
  std::string diagnostic = PL_IMAGE_NONE;
  std::optional<std::string> path;
  std::optional<std::string> image_path;
};

struct NormalizedImagePath {
  std::optional<std::string> path;
  std::optional<std::string> diagnostic;
};

PlImageLoadResult load_pl_image(const std::string& measurement_id);
// Throws what the query engine throws.
std::optional<Row> get_pl_image_row(const std::string& measurement_id);
std::optional<std::string> get_pl_image_repository_root();
NormalizedImagePath normalize_image_path(const std::optional<std::string>& raw_path,
                                         const std::optional<std::string>& repository_root);
PlImageLoadResult read_image_file(const std::optional<std::string>& raw_path,
                                  const std::optional<std::string>& repository_root);

// Media type recognised from the leading bytes (png, jpeg, gif, bmp, tiff, webp), or nullopt.
std::optional<std::string> sniff_image_mime(const std::uint8_t* data, size_t size);

// Whether an optional column of a lab table exists (a zero-row select through the engine succeeds).
bool probe_column(const std::string& table, const std::string& column);

}  // namespace zorovuder::services::db_service
