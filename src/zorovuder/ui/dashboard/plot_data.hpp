#pragma once
// What the plot card reads from the lab database: the measurement of a template, the PL image geometry,
// the points that are on the maps, their metric rows and the spectra rows of the plots. Failures are
// thrown (db_service::DbError and friends); the callbacks turn them into their message figures.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorovuder/ui/dashboard/plot_builders.hpp"
#include "zorovuder/ui/dashboard/values.hpp"

namespace zorovuder::ui::dashboard {

inline constexpr double DEFAULT_ORIGIN_X_MM = 0.0;
inline constexpr double DEFAULT_ORIGIN_Y_MM = 0.0;
// Point ids bound per statement; above this the whole template is read and filtered here instead
// (SQL Server takes about 2 100 parameters per statement).
inline constexpr std::size_t POINT_ID_IN_LIST_MAX = 1000;

// The template's measurement id as text; nullopt when there is no row or the id is empty.
std::optional<std::string> fetch_template_measurement_id(const std::string& template_id);

// Image geometry of a measurement: calibration from its first Pl_Images row (defaults when absent or
// unreadable, logged as a warning), size from the pixel size of the image (200 mm when unreadable).
ImageGeometry get_pl_image_geom(const std::string& measurement_id);

// Width and height in pixels of an encoded image, or nullopt.
std::optional<PixelSize> image_pixel_size(const std::vector<std::uint8_t>& bytes);

// The points on the maps: store keys of the template that have at least one selected spectrum, sorted
// as text.
std::vector<std::string> selected_point_ids_from_stores(const std::string& template_id, const Json& single_store,
                                                        const Json& sweep_store);

// "subcell_area_real" when Measurement_Points has it, else "NULL AS subcell_area_real".
std::string subcell_area_select_sql();

// Metric rows of the points (point_id, measurement_no, x_coord, y_coord, the four results, laser_single,
// laser_sweep, subcell_area_real), ordered by measurement_no, as a JSON list of row objects.
Row fetch_metric_rows(const std::string& template_id, const std::vector<std::string>& point_ids);
// Centre rows for the image graph (point_id, measurement_no, x_coord, y_coord, the four results).
Row fetch_center_rows(const std::string& template_id, const std::vector<std::string>& point_ids);

// Spectra rows of one kind ("Spectra" or "Spectra_Sweep") for the plots, ordered and cut to `limit`.
Row spectra_rows_for_plot(std::string_view table, const std::string& template_id, const Json& store,
                          const std::vector<std::string>& point_ids, int limit, bool fallback);

}  // namespace zorovuder::ui::dashboard
