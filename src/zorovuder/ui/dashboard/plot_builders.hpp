#pragma once
// Metric maps over the PL image: point rows → a Plotly figure. Every point is a laser spot (centre and
// radius); the map is a 0.05 mm raster whose nodes carry the mean value of the spots covering them.
// Pure functions: no database, no state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zorovuder/ui/dashboard/values.hpp"

namespace zorovuder::ui::dashboard {

inline constexpr double PLQY_HEATMAP_STEP = 0.05;  // mm, both axes
// Largest raster built (nodes). 4e6 nodes at 0.05 mm cover 100 × 100 mm; above it the map is refused
// instead of letting one absurd coordinate allocate gigabytes.
inline constexpr std::size_t MAX_HEATMAP_NODES = 4'000'000;
inline constexpr double DEFAULT_HEATMAP_OPACITY = 0.45;
inline constexpr std::string_view DEFAULT_POINTS_MESSAGE = "Select a template to see points.";

// Where the PL image lies in sample coordinates (millimetres).
struct ImageGeometry {
    std::string image_src;        // address the browser loads the image from (pl_image_src)
    double px_per_mm = 14.5;
    double x0 = 0, y0 = 0;        // top-left corner
    double sizex = 0, sizey = 0;  // width, height
    std::array<double, 2> x_range{0, 0};  // [x0, x0 + sizex]
    std::array<double, 2> y_range{0, 0};  // [y0 + sizey, y0]: reversed, y grows downwards as in the image
};
ImageGeometry make_image_geometry(std::string image_src, double px_per_mm, double x0, double y0, double sizex,
                                  double sizey);
Json geometry_to_json(const ImageGeometry& g);

inline constexpr double DEFAULT_PX_PER_MM = 14.5;
inline constexpr double PL_RASTER_SIZE_FALLBACK_MM = 200.0;
struct PixelSize {
    long width = 0, height = 0;
};
// Geometry of a measurement's PL image from its calibration values (each replaces its default 14.5 / 0 / 0
// when it reads as a finite number; a scale not above 0 becomes 14.5) and the image's pixel size (nullopt
// or not positive: 200 × 200 mm).
ImageGeometry pl_image_geometry(std::string_view measurement_id, const Row& px_per_mm, const Row& origin_x_mm,
                                const Row& origin_y_mm, std::optional<PixelSize> pixels);

// "/image/<id>" with the id percent-encoded as one path segment (ids are text and may hold / ? # % or blanks).
std::string pl_image_src(std::string_view measurement_id);
// The measurement id of an image address: the text after the last "/image/", cut at "?", trimmed and
// percent-decoded; nullopt when there is no "/image/" or nothing after it.
std::optional<std::string> measurement_id_from_image_src(std::string_view src);

struct ImageValueGraphConfig {
    std::string value_field;  // results_plqy, results_peak, results_qfls or results_nid
    std::string value_label;  // PLQY, Peak, QFLS, n_id
    ImageGeometry geom;
    bool show_centers = true;
    Json opacity = DEFAULT_HEATMAP_OPACITY;  // number, text or null
    bool show_image = true;
    std::optional<std::string> colorscale{};
    bool reverse_colors = false;
    Json zmin_value{};  // number, text or null
    Json zmax_value{};
    bool log_scale = false;
};

// Thrown by build_image_value_graph / rasterize_heat_items when the raster would exceed MAX_HEATMAP_NODES;
// the page shows its "Could not render …" message figure.
class RasterTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The map of one value field over the PL image. `rows` is a list of point rows (point_id, measurement_no,
// x_coord, y_coord, the four results, laser_single, laser_sweep, subcell_area_real). Rows that cannot be
// drawn are skipped and logged (logger zorovuder.ui.dashboard.plot_builders); skipping never fails.
Json build_image_value_graph(const Row& rows, const ImageValueGraphConfig& config);

// The PL image as a layout image below the traces, stretched over its geometry.
void add_pl_layout_image(Json& figure, const ImageGeometry& geom);
// Axes "X (mm)" and "Y (mm)" on the image's ranges, fixed, y tied to x at ratio 1.
void apply_pl_axes(Json& figure, const ImageGeometry& geom);
// A figure holding only a centred grey message, both axes hidden.
Json empty_points_fig(std::string_view message = DEFAULT_POINTS_MESSAGE);
// One warning line for a skipped row; `detail` empty for none.
void warn_skipped_plot_row(std::string_view reason, const Row& row, std::size_t row_index,
                           std::string_view value_field, std::string_view detail = {});

// Opacity option: 0.45 for null or unreadable values, else the number clamped to 0…1.
double heatmap_opacity(const Json& option);

// The image graph's centre markers (rows with point_id, measurement_no, x_coord, y_coord and the four
// results): rows that are not maps or lack readable, finite coordinates are skipped and logged with the
// value field "image-centers". Adds one marker trace (size 10; 8 while unselected) when any remain.
void add_image_center_points(Json& figure, const Row& rows);

// ---- building blocks, exposed for tests and benchmarks ----

struct HeatItem {
    double x, y, r, v;
};

// Extent of every point that got a radius (with or without a usable value).
struct RasterExtent {
    double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0, pad = 0;
    bool empty = true;
    void add(double x, double y, double r);
};

struct Raster {
    std::vector<float> xs;      // nx node x coordinates
    std::vector<float> ys;      // ny node y coordinates
    std::vector<float> values;  // ny × nx, row-major; NaN where no spot covers the node
    std::size_t nx = 0, ny = 0;
};

// Mean of the covering spots per node (single-precision sums, disc test in single precision, boundary
// included). Throws RasterTooLarge when nx × ny exceeds max_nodes.
Raster rasterize_heat_items(std::span<const HeatItem> items, const RasterExtent& extent,
                            std::size_t max_nodes = MAX_HEATMAP_NODES);

struct HeatmapDisplay {
    std::vector<float> z;
    std::optional<double> zmin, zmax;
    bool zauto = true;
    std::string label_prefix = "avg";
};
// Values as coloured (log10 of the positive ones when log_scale) and the colour range from the user's
// bounds (null, empty or unreadable = no bound; a missing bound filled from the data; swapped when reversed).
HeatmapDisplay heatmap_display_values(std::vector<float> values, const Json& zmin_value, const Json& zmax_value,
                                      bool log_scale);

void add_heatmap_trace(Json& figure, const Raster& raster, HeatmapDisplay display, std::string_view value_label,
                       const std::optional<std::string>& colorscale, bool reverse_colors,
                       std::optional<double> opacity);

// Centre markers: x, y, and per marker [point_id, measurement_no, plqy, qfls, peak, nid].
struct CenterMarkers {
    std::vector<double> x, y;
    Json customdata = Json::array();
};
void add_center_trace(Json& figure, const CenterMarkers& markers, double size = 12, double selected_size = 12,
                      double unselected_size = 10);

}  // namespace zorovuder::ui::dashboard
