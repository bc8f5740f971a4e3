/*
 * Builds Plotly figures as JSON from measurement rows: a photo in the background, a heat map of
 * spot values and markers at the spot centres. build_image_value_graph checks each row, gathers
 * spots, markers and the covered extent, then rasterizes the spots to a grid of means, prepares
 * the colour limits and adds the traces. All coordinates are in millimetres, with y growing
 * downwards like the image. Rows that cannot be drawn are logged and skipped, so one bad row does
 * not cost the figure. Image addresses are built and read back here as well, and the two
 * directions must agree.
 */
#include "zorovuder/ui/dashboard/plot_builders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "webui/typed_array.hpp"
#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/ui/dashboard/colorscales.hpp"
#include "zorovuder/ui/dashboard/laser_spot.hpp"

namespace zorovuder::ui::dashboard {

namespace {

// The logger is fetched on the first call, not during static initialisation, so it does not depend
// on the start-up order of other files.
const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = core::utils::get_logger("zorovuder.ui.dashboard.plot_builders");
    return log;
}

// Marks grid nodes that have no value; the heat map shows them as gaps.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The customdata numbers are positions in the array made by hover_data, so both must change
// together. Position 0, the point_id, travels along without being shown. The empty extra tag
// removes Plotly's trace name box.
const char* kCenterHover =
    "meas=%{customdata[1]}<br>x=%{x:.2f}<br>y=%{y:.2f}<br>plqy=%{customdata[2]:.4f}%<br>"
    "qfls=%{customdata[3]:.4f}<br>peak=%{customdata[4]:.4f}<br>n_id=%{customdata[5]:.4f}<extra></extra>";

Json margins10() { return Json{{"l", 10}, {"r", 10}, {"t", 10}, {"b", 10}}; }

Json hover_data(const Row& row) {
    Json out = Json::array();
    for (const char* k : {"point_id", "measurement_no", "results_plqy", "results_qfls", "results_peak", "results_nid"})
        out.push_back(Json(row_field(row, k)));
    return out;
}

// Reads x_coord and y_coord; on failure fills `detail` and returns false.
bool read_coordinates(const Row& row, double& x, double& y, std::string& detail) {
    std::string err;
    const auto rx = read_number(row_field(row, "x_coord"), &err);
    // The comma operator stores the reason first; the value returned is false.
    if (!rx) return detail = "x_coord: " + err, false;
    const auto ry = read_number(row_field(row, "y_coord"), &err);
    if (!ry) return detail = "y_coord: " + err, false;
    if (!std::isfinite(*rx) || !std::isfinite(*ry)) return detail = "coordinates are not finite", false;
    // The outputs are written only after both values have passed, so a failed call leaves x and y
    // as they were.
    x = *rx, y = *ry;
    return true;
}

// These are the characters RFC 3986 lets a URL carry unescaped. Explicit ranges keep the test
// independent of the locale.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Null, unreadable and non-finite input all mean "no limit set", so a half-typed limit does not
// break the figure.
std::optional<double> read_bound(const Json& v) {
    if (v.is_null()) return std::nullopt;
    const auto d = read_number(v);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

// sums[lo..hi] += v, counts[lo..hi] += 1: the hot loop of the raster (same float additions either way).
inline void add_run(float* sums, std::uint32_t* counts, long lo, long hi, float v) {
    long i = lo;
#if defined(__SSE2__)
    const __m128 vv = _mm_set1_ps(v);
    const __m128i one = _mm_set1_epi32(1);
    // Both ends of the run are included, and the condition keeps the fourth lane at or below hi.
    // For lo 3 and hi 9 one step covers 3 to 6 and the loop below does 7, 8 and 9. Loads are
    // unaligned because a run can start at any column.
    for (; i + 4 <= hi + 1; i += 4) {
        _mm_storeu_ps(sums + i, _mm_add_ps(_mm_loadu_ps(sums + i), vv));
        __m128i* cp = reinterpret_cast<__m128i*>(counts + i);
        _mm_storeu_si128(cp, _mm_add_epi32(_mm_loadu_si128(cp), one));
    }
#endif
    for (; i <= hi; ++i) {
        sums[i] += v;
        counts[i] += 1u;
    }
}

// dst[k] = sums[k] / counts[k], NaN where counts[k] == 0.
inline void mean_or_nan(float* dst, const float* sums, const std::uint32_t* counts, std::size_t n) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128 nan = _mm_set1_ps(kNaN);
    const __m128i zero = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + k));
        // The mask has all bits set in lanes with a zero count. The blend below puts kNaN there
        // and the mean elsewhere, so 0/0 never reaches the result and both code paths store the
        // same NaN.
        const __m128 empty = _mm_castsi128_ps(_mm_cmpeq_epi32(c, zero));
        // counts stay far below 2^31, so the signed conversion is exact
        const __m128 mean = _mm_div_ps(_mm_loadu_ps(sums + k), _mm_cvtepi32_ps(c));
        _mm_storeu_ps(dst + k, _mm_or_ps(_mm_and_ps(empty, nan), _mm_andnot_ps(empty, mean)));
    }
#endif
    // Handles the last nodes that do not fill a group of four, or the whole range without SSE2.
    for (; k < n; ++k) dst[k] = counts[k] ? sums[k] / float(counts[k]) : kNaN;
}

}  // namespace

// The y range is stored from high to low, which turns the axis so that y0 is at the top. With y0 =
// 2 and sizey = 10 it is [12, 2].
ImageGeometry make_image_geometry(std::string image_src, double px_per_mm, double x0, double y0, double sizex,
                                  double sizey) {
    ImageGeometry g;
    g.image_src = std::move(image_src);
    g.px_per_mm = px_per_mm;
    g.x0 = x0, g.y0 = y0, g.sizex = sizex, g.sizey = sizey;
    g.x_range = {x0, x0 + sizex};
    g.y_range = {y0 + sizey, y0};
    return g;
}

Json geometry_to_json(const ImageGeometry& g) {
    return Json{{"image_src", g.image_src}, {"px_per_mm", g.px_per_mm}, {"x0", g.x0},
                {"y0", g.y0},               {"sizex", g.sizex},         {"sizey", g.sizey},
                {"x_range", g.x_range},     {"y_range", g.y_range}};
}

ImageGeometry pl_image_geometry(std::string_view measurement_id, const Row& px_per_mm, const Row& origin_x_mm,
                                const Row& origin_y_mm, std::optional<PixelSize> pixels) {
    auto value_or = [](const Row& v, double fallback) {
        const auto d = read_number(v);
        return d && std::isfinite(*d) ? *d : fallback;
    };
    // The scale is used as a divisor below, so zero and negative values are replaced by the
    // default just like missing ones.
    double scale = value_or(px_per_mm, DEFAULT_PX_PER_MM);
    if (!(scale > 0)) scale = DEFAULT_PX_PER_MM;
    const double x0 = value_or(origin_x_mm, 0.0), y0 = value_or(origin_y_mm, 0.0);
    double sx = PL_RASTER_SIZE_FALLBACK_MM, sy = PL_RASTER_SIZE_FALLBACK_MM;
    // Both dimensions must be positive, otherwise both sides keep the fallback size. An image of
    // 1000 pixels at 50 pixels per millimetre is 20 mm wide.
    if (pixels && pixels->width > 0 && pixels->height > 0) sx = double(pixels->width) / scale, sy = double(pixels->height) / scale;
    return make_image_geometry(pl_image_src(measurement_id), scale, x0, y0, sx, sy);
}

std::string pl_image_src(std::string_view measurement_id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "/image/";
    // Works byte by byte, so "a b/1" becomes "/image/a%20b%2F1" and a UTF-8 letter becomes several
    // escapes. The unsigned type matters: with a negative char the shift would index outside the
    // hex table.
    for (unsigned char c : measurement_id) {
        if (is_unreserved(c)) out += char(c);
        else out += '%', out += hex[c >> 4], out += hex[c & 15];
    }
    return out;
}

std::optional<std::string> measurement_id_from_image_src(std::string_view src) {
    // The last "/image/" is used, so a host or path prefix in front does no harm; 7 is the length
    // of that marker.
    const auto pos = src.rfind("/image/");
    if (pos == std::string_view::npos) return std::nullopt;
    std::string_view rest = src.substr(pos + 7);
    // Cuts off a query string. A question mark inside the id is not affected, since pl_image_src
    // writes it as %3F. Without a query, find returns npos and the whole text is kept.
    rest = rest.substr(0, rest.find('?'));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    std::string out;
    // Decoding comes after the trimming, so a space escaped as %20 at either end of the id
    // survives. A percent sign without two hex digits behind it is copied as it stands: "50%"
    // stays "50%".
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
            out += char(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

void add_pl_layout_image(Json& figure, const ImageGeometry& g) {
    auto& images = figure["layout"]["images"];
    // Indexing creates missing keys as null, so the list has to be made before the first push.
    // Images are appended, so a second call adds a second image.
    if (!images.is_array()) images = Json::array();
    images.push_back(Json{{"source", g.image_src}, {"xref", "x"},        {"yref", "y"},
                          {"x", g.x0},             {"y", g.y0},          {"sizex", g.sizex},
                          {"sizey", g.sizey},      {"xanchor", "left"},  {"yanchor", "top"},
                          {"sizing", "stretch"},   {"layer", "below"}});
}

// update overwrites the keys named here and leaves other axis settings alone. Both ranges are
// fixed to the image box, and the y axis is tied to x so that a millimetre has the same length on
// both and discs look round.
void apply_pl_axes(Json& figure, const ImageGeometry& g) {
    auto& layout = figure["layout"];
    // automargin: the 10-pixel margins would clip the tick labels otherwise.
    // constrain "domain": the 1:1 ratio shrinks the plot area instead of widening the ranges; with
    // widened ranges the browser cannot tell a user's zoom from a new figure and drops the zoom
    // although the view key (uirevision) is unchanged.
    layout["xaxis"].update(Json{{"title", {{"text", "X (mm)"}}},
                                {"automargin", true},
                                {"zeroline", false},
                                {"range", g.x_range},
                                {"autorange", false},
                                {"constrain", "domain"}});
    layout["yaxis"].update(Json{{"title", {{"text", "Y (mm)"}}},
                                {"automargin", true},
                                {"zeroline", false},
                                {"range", g.y_range},
                                {"autorange", false},
                                {"scaleanchor", "x"},
                                {"scaleratio", 1},
                                {"constrain", "domain"}});
}

// Paper coordinates run from 0 to 1 over the plot area, so 0.5 and 0.5 centre the message without
// any data or axis range.
Json empty_points_fig(std::string_view message) {
    return Json{{"data", Json::array()},
                {"layout",
                 {{"margin", margins10()},
                  {"autosize", true},
                  {"xaxis", {{"visible", false}}},
                  {"yaxis", {{"visible", false}}},
                  {"annotations",
                   Json::array({{{"text", std::string(message)},
                                 {"x", 0.5},
                                 {"y", 0.5},
                                 {"xref", "paper"},
                                 {"yref", "paper"},
                                 {"showarrow", false},
                                 {"font", {{"color", "gray"}}}}})}}}};
}

// Also called for rows that are not objects, so the field lookups have to cope with those.
// row_index is the position in the input list, with skipped rows counted.
void warn_skipped_plot_row(std::string_view reason, const Row& row, std::size_t row_index,
                           std::string_view value_field, std::string_view detail) {
    const std::string det = detail.empty() ? std::string() : " (" + std::string(detail) + ")";
    logger()->warn(
        "Skipping dashboard plot row: {}{} row_index={} point_id={} measurement_no={} value_field={} x_coord={} "
        "y_coord={}",
        reason, det, row_index, repr_of(row_field(row, "point_id")), repr_of(row_field(row, "measurement_no")),
        value_field, repr_of(row_field(row, "x_coord")), repr_of(row_field(row, "y_coord")));
}

double heatmap_opacity(const Json& option) {
    if (option.is_null()) return DEFAULT_HEATMAP_OPACITY;
    const auto d = read_number(option);
    // NaN has to be caught before the clamp, which would pass it through. Other values are
    // limited: 1.5 becomes 1 and -0.2 becomes 0.
    if (!d || std::isnan(*d)) return DEFAULT_HEATMAP_OPACITY;
    return std::clamp(*d, 0.0, 1.0);
}

// Bounds of the centres and the largest radius are kept apart, and the padding is applied later on
// every side. Centres at x = 0 and 10 with radii 1 and 3 therefore give a raster from -3 to 13.
void RasterExtent::add(double x, double y, double r) {
    if (empty) {
        x_lo = x_hi = x, y_lo = y_hi = y, pad = r;
        empty = false;
        return;
    }
    x_lo = std::min(x_lo, x), x_hi = std::max(x_hi, x);
    y_lo = std::min(y_lo, y), y_hi = std::max(y_hi, y);
    pad = std::max(pad, r);
}

Raster rasterize_heat_items(std::span<const HeatItem> items, const RasterExtent& ext, std::size_t max_nodes) {
    constexpr double step = PLQY_HEATMAP_STEP;
    Raster out;
    if (ext.empty) return out;
    const double pad = std::max(ext.pad, 0.0);
    const double x_min = ext.x_lo - pad, x_max = ext.x_hi + pad;
    const double y_min = ext.y_lo - pad, y_max = ext.y_hi + pad;
    // The extra step makes the far edge part of the grid: a span of 2 with a step of 0.5 gives 2.5
    // / 0.5 = 5 nodes.
    const double nxd = std::ceil((x_max + step - x_min) / step);
    const double nyd = std::ceil((y_max + step - y_min) / step);
    // The size is tested as double before any cast, because converting a huge or NaN value to an
    // integer is undefined. The negated comparisons make NaN fail as well.
    if (!(nxd >= 1 && nyd >= 1) || !(nxd * nyd <= double(max_nodes)))
    {
        char msg[160];
        std::snprintf(msg, sizeof msg, "heat-map raster of %.0f x %.0f nodes exceeds the limit of %zu nodes", nxd, nyd,
                      max_nodes);
        throw RasterTooLarge(msg);
    }
    const std::size_t nx = std::size_t(nxd), ny = std::size_t(nyd);
    out.nx = nx, out.ny = ny;
    out.xs.resize(nx);
    out.ys.resize(ny);
    for (std::size_t i = 0; i < nx; ++i) out.xs[i] = float(x_min + double(i) * step);
    for (std::size_t j = 0; j < ny; ++j) out.ys[j] = float(y_min + double(j) * step);

    const float* xs = out.xs.data();
    const float* ys = out.ys.data();
    // Column and row estimates start from the stored float coordinate, not from x_min, so they
    // refer to the nodes that are really tested.
    const double xs0 = xs[0], ys0 = ys[0];
    const long last_col = long(nx) - 1, last_row = long(ny) - 1;

    // A disc prepared for painting: c0 to c1 and r0 to r1 are its inclusive column and row limits,
    // cb the column nearest the centre and best_dx2 the squared distance to that column. The float
    // members serve the inside test, and the double x serves the estimate of a run's ends.
    struct Spot {
        double x;
        long c0, c1, r0, r1, cb;
        float fx, fy, fv, r2, best_dx2;
    };
    // Column distances all come from this one float formula, so the choice of cb, the row check
    // and the inside test cannot disagree through rounding.
    auto dx2 = [xs](long i, float fx) {
        const float d = xs[i] - fx;
        return d * d;
    };
    std::vector<Spot> spots;
    spots.reserve(items.size());
    for (const HeatItem& it : items) {
        // Only the geometry is checked here. A non-finite value would spread into the mean of
        // every node it touches, so the caller has to filter values.
        if (!std::isfinite(it.x) || !std::isfinite(it.y) || !std::isfinite(it.r) || it.r < 0) continue;
        const double r = it.r;
        Spot sp{};
        sp.x = it.x;
        // Rounding outwards gives a box that may hold nodes outside the disc but should not miss
        // one inside; the exact test follows per row.
        sp.c0 = std::max(long(std::floor((it.x - r - xs0) / step)), 0L);
        sp.c1 = std::min(long(std::ceil((it.x + r - xs0) / step)), last_col);
        sp.r0 = std::max(long(std::floor((it.y - r - ys0) / step)), 0L);
        sp.r1 = std::min(long(std::ceil((it.y + r - ys0) / step)), last_row);
        // Drops discs that lie off the grid. It also guarantees the ordered limits that std::clamp
        // requires below.
        if (sp.c0 > sp.c1 || sp.r0 > sp.r1) continue;
        sp.fx = float(it.x), sp.fy = float(it.y), sp.fv = float(it.v);
        sp.r2 = float(r * r);
        // The node nearest the centre minimises the distance on every row; the disc's nodes on a row are a
        // contiguous run around it (the float distance is monotone in the node coordinate).
        long cb = std::clamp(long(std::lround((it.x - xs0) / step)), sp.c0, sp.c1);
        // The rounded guess is computed in double, while the stored coordinates are floats, so a
        // neighbour can turn out nearer. Both candidates are fixed before cb can change.
        for (long k : {cb - 1, cb + 1})
            if (k >= sp.c0 && k <= sp.c1 && dx2(k, sp.fx) < dx2(cb, sp.fx)) cb = k;
        sp.cb = cb;
        sp.best_dx2 = dx2(cb, sp.fx);
        spots.push_back(sp);
    }

    // Paint band by band (rows whose sums and counts fit in L2 together), each band's spots in row order:
    // every node still receives its values in row order, so the sums are those of painting spot by spot.
    // Only the band is held in scratch; its means go straight into the result.
    const long band_rows = std::max(1L, long((std::size_t(1) << 15) / nx));
    // Rounds up so that a shorter last band is counted. With 1000 columns a band has 32768 / 1000
    // = 32 rows, and 100 rows need 4 bands.
    const std::size_t n_bands = std::size_t((long(ny) + band_rows - 1) / band_rows);
    // Spots per band are counted one slot to the right, and the running sum then turns the counts
    // into start offsets. If spot 0 touches bands 0 and 1 and spot 1 touches band 1 of three, the
    // counts 0, 1, 2, 0 become 0, 1, 3, 3. Band b owns the entries from band_start[b] up to, but
    // not including, band_start[b + 1].
    std::vector<std::uint32_t> band_start(n_bands + 1, 0);
    for (const Spot& sp : spots)
        for (long b = sp.r0 / band_rows; b <= sp.r1 / band_rows; ++b) ++band_start[std::size_t(b) + 1];
    for (std::size_t b = 0; b < n_bands; ++b) band_start[b + 1] += band_start[b];
    std::vector<std::uint32_t> band_spots(band_start[n_bands]);
    {
        // A separate copy serves as write positions, so band_start keeps the offsets for the
        // painting loop. Going through the spots in ascending order keeps each band's list in row
        // order.
        std::vector<std::uint32_t> fill(band_start.begin(), band_start.end() - 1);
        for (std::uint32_t k = 0; k < spots.size(); ++k)
            for (long b = spots[k].r0 / band_rows; b <= spots[k].r1 / band_rows; ++b) band_spots[fill[std::size_t(b)]++] = k;
    }
    out.values.resize(nx * ny);
    // One buffer for a full band is reused for all bands; the last band may use just its first
    // part.
    std::vector<float> sums(std::size_t(band_rows) * nx);
    std::vector<std::uint32_t> counts(std::size_t(band_rows) * nx);
    for (std::size_t b = 0; b < n_bands; ++b) {
        const long band_lo = long(b) * band_rows, band_hi = std::min(band_lo + band_rows - 1, last_row);
        const std::size_t band_nodes = std::size_t(band_hi - band_lo + 1) * nx;
        // The previous band's sums and counts must be cleared, or they would leak into this band's
        // means.
        std::fill_n(sums.data(), band_nodes, 0.0f);
        std::fill_n(counts.data(), band_nodes, 0u);
        for (std::uint32_t idx = band_start[b]; idx < band_start[b + 1]; ++idx) {
            const Spot& sp = spots[band_spots[idx]];
            // A spot that crosses a band border is listed in both bands, and each paints only its
            // own rows.
            const long j_end = std::min(sp.r1, band_hi);
            for (long j = std::max(sp.r0, band_lo); j <= j_end; ++j) {
                const float dy = ys[j] - sp.fy;
                const float dy2 = dy * dy;
                // If even the nearest column is outside, the row has no node to paint. Passing
                // this check also guarantees that cb is inside, which is what ends the inward
                // searches below.
                if (!(sp.best_dx2 + dy2 <= sp.r2)) continue;
                auto inside = [&](long i) { return dx2(i, sp.fx) + dy2 <= sp.r2; };
                // Half the width of the disc on this row: radius 5 at a distance of 3 gives 4.
                const double hw = std::sqrt(std::max(0.0, double(sp.r2) - double(dy2)));
                // The computed end is only an estimate and can be a node off from the float test.
                // It is moved outwards while the next node is still inside, or inwards until the
                // test holds, and never passes cb.
                long lo = std::clamp(long(std::ceil((sp.x - hw - xs0) / step)), sp.c0, sp.cb);
                if (inside(lo)) {
                    while (lo > sp.c0 && inside(lo - 1)) --lo;
                } else {
                    while (!inside(lo)) ++lo;
                }
                // The right end is found the same way, mirrored, between cb and c1.
                long hi = std::clamp(long(std::floor((sp.x + hw - xs0) / step)), sp.cb, sp.c1);
                if (inside(hi)) {
                    while (hi < sp.c1 && inside(hi + 1)) ++hi;
                } else {
                    while (!inside(hi)) --hi;
                }
                // Scratch rows count from the start of the band, whereas the result below is
                // addressed by the full raster row.
                const std::size_t row = std::size_t(j - band_lo) * nx;
                add_run(sums.data() + row, counts.data() + row, lo, hi, sp.fv);
            }
        }
        // Where discs overlap, the node gets the plain mean: values 2 and 4 give 3. Nodes no disc
        // reached become NaN.
        mean_or_nan(out.values.data() + std::size_t(band_lo) * nx, sums.data(), counts.data(), band_nodes);
    }
    return out;
}

HeatmapDisplay heatmap_display_values(std::vector<float> values, const Json& zmin_value, const Json& zmax_value,
                                      bool log_scale) {
    HeatmapDisplay d;
    d.z = std::move(values);
    std::optional<double> lo = read_bound(zmin_value), hi = read_bound(zmax_value);
    if (log_scale) {
        // Zero and negative values have no logarithm, so they turn into gaps.
        for (float& v : d.z) v = (std::isfinite(v) && v > 0.0f) ? std::log10(v) : kNaN;
        // Limits are entered in the original unit and must follow the values onto the log scale:
        // 100 becomes 2. A limit at or below zero is dropped as if it were not set.
        lo = (lo && *lo > 0) ? std::optional<double>(std::log10(*lo)) : std::nullopt;
        hi = (hi && *hi > 0) ? std::optional<double>(std::log10(*hi)) : std::nullopt;
        d.label_prefix = "log10 avg";
    }
    // Plotly expects zmin and zmax together, so a single limit is completed from the data. With
    // zmin 5 and values from 2 to 9 the scale runs from 5 to 9. This must come after the log step
    // so that both limits share one scale.
    if (lo.has_value() != hi.has_value()) {
        float mn = std::numeric_limits<float>::infinity(), mx = -std::numeric_limits<float>::infinity();
        bool any = false;
        for (float v : d.z)
            if (std::isfinite(v)) mn = std::min(mn, v), mx = std::max(mx, v), any = true;
        if (any) {
            if (!lo) lo = double(mn);
            if (!hi) hi = double(mx);
        }
    }
    // Covers limits entered in reverse, and a single limit beyond the data: zmin 12 with a data
    // maximum of 9 gives 9 to 12.
    if (lo && hi && *hi < *lo) std::swap(lo, hi);
    d.zmin = lo, d.zmax = hi;
    d.zauto = !lo && !hi;
    return d;
}

// The matrix is taken from display.z and must hold ny × nx values, row by row. raster supplies the
// sizes and axes only; its own values are not read, and the caller here has already moved them
// out.
void add_heatmap_trace(Json& figure, const Raster& raster, HeatmapDisplay display, std::string_view value_label,
                       const std::optional<std::string>& colorscale, bool reverse_colors,
                       std::optional<double> opacity) {
    Json trace{{"type", "heatmap"},
               {"z", webui::typed_matrix(display.z, raster.ny, raster.nx)},
               {"x", webui::typed_array(raster.xs)},
               {"y", webui::typed_array(raster.ys)},
               {"colorscale", colorscale_value(colorscale.value_or(std::string(DEFAULT_HEATMAP_COLORSCALE)))},
               {"reversescale", reverse_colors},
               {"zauto", display.zauto},
               {"zsmooth", false},
               {"showscale", true},
               {"hoverongaps", false},
               {"hovertemplate", "x=%{x:.2f}<br>y=%{y:.2f}<br>" + display.label_prefix + " " +
                                     std::string(value_label) + "=%{z:.4f}<extra></extra>"}};
    // Unset options are left out of the trace instead of being sent as null, so Plotly applies its
    // own defaults.
    if (display.zmin) trace["zmin"] = *display.zmin;
    if (display.zmax) trace["zmax"] = *display.zmax;
    if (opacity) trace["opacity"] = *opacity;
    figure["data"].push_back(std::move(trace));
}

// x, y and customdata are parallel lists, so entry k of each must belong to the same point. A
// selection on the page changes the size and colour through the selected and unselected styles,
// without a new figure.
void add_center_trace(Json& figure, const CenterMarkers& m, double size, double selected_size,
                      double unselected_size) {
    // SVG markers, not WebGL: Plotly's WebGL traces compile code at run time, which the page's
    // Content-Security-Policy (no eval) refuses, and they render several times slower to PNG.
    figure["data"].push_back(Json{
        {"type", "scatter"},
        {"mode", "markers"},
        {"x", webui::typed_array(m.x)},
        {"y", webui::typed_array(m.y)},
        {"customdata", m.customdata},
        {"marker",
         {{"size", size}, {"color", "darkorange"}, {"opacity", 0.9},
          {"line", {{"width", 1.5}, {"color", "rgba(0,0,0,0.85)"}}}}},
        {"selected", {{"marker", {{"color", "orange"}, {"opacity", 1.0}, {"size", selected_size}}}}},
        {"unselected", {{"marker", {{"color", "darkorange"}, {"opacity", 0.7}, {"size", unselected_size}}}}},
        {"showlegend", false},
        {"hovertemplate", kCenterHover}});
}

// A RasterTooLarge thrown by the rasterizer is not caught here and reaches the caller. If rows is
// not an array the result is still a valid figure, with the axes and, if asked for, the image.
Json build_image_value_graph(const Row& rows, const ImageValueGraphConfig& cfg) {
    Json fig{{"data", Json::array()}, {"layout", Json::object()}};
    if (cfg.show_image) add_pl_layout_image(fig, cfg.geom);
    const double opacity = heatmap_opacity(cfg.opacity);

    std::vector<HeatItem> heat;
    RasterExtent extent;
    CenterMarkers markers;
    if (rows.is_array()) {
        heat.reserve(rows.size());
        markers.x.reserve(rows.size());
        markers.y.reserve(rows.size());
        std::size_t index = 0;
        for (const Row& row : rows) {
            // Counted before any check can skip the row, so the logged index matches the input
            // position.
            const std::size_t row_index = index++;
            if (!row.is_object()) {
                warn_skipped_plot_row("row is not a dictionary", row, row_index, cfg.value_field);
                continue;
            }
            double x = 0, y = 0;
            std::string detail;
            if (!read_coordinates(row, x, y, detail)) {
                warn_skipped_plot_row("invalid coordinates", row, row_index, cfg.value_field, detail);
                continue;
            }
            const auto r = radius_mm_from_laser(row_field(row, "laser_single"), row_field(row, "laser_sweep"),
                                                row_field(row, "subcell_area_real"));
            if (!r || *r == 0.0) {
                warn_skipped_plot_row("missing spot radius", row, row_index, cfg.value_field);
                continue;
            }
            if (!std::isfinite(*r) || *r < 0) {
                warn_skipped_plot_row("invalid coordinates", row, row_index, cfg.value_field,
                                      "spot radius is not a finite positive number");
                continue;
            }
            // The extent and the marker are recorded before the value is looked at. A point
            // without a value therefore keeps its centre marker, and the raster covers the same
            // area whichever field is shown.
            extent.add(x, y, *r);
            markers.x.push_back(x);
            markers.y.push_back(y);
            markers.customdata.push_back(hover_data(row));

            const Row& raw = row_field(row, cfg.value_field);
            if (raw.is_null()) {
                warn_skipped_plot_row("missing value", row, row_index, cfg.value_field);
                continue;
            }
            std::string err;
            const auto v = read_number(raw, &err);
            if (!v || !std::isfinite(*v)) {
                warn_skipped_plot_row("invalid value", row, row_index, cfg.value_field,
                                      v ? std::string("value is not finite") : err);
                continue;
            }
            heat.push_back({x, y, *r, *v});
        }
    }
    // At opacity 0 the heat map would be invisible, so the costly raster is not built.
    if (!heat.empty() && opacity > 0) {
        Raster raster = rasterize_heat_items(heat, extent);
        HeatmapDisplay display =
            heatmap_display_values(std::move(raster.values), cfg.zmin_value, cfg.zmax_value, cfg.log_scale);
        // After the move the vector's content is unspecified; clearing it makes it definitely
        // empty. The sizes and axes in raster are still needed for the trace.
        raster.values.clear();
        add_heatmap_trace(fig, raster, std::move(display), cfg.value_label, cfg.colorscale, cfg.reverse_colors,
                          opacity);
    }
    if (cfg.show_centers && !markers.x.empty()) add_center_trace(fig, markers);

    fig["layout"]["margin"] = margins10();
    fig["layout"]["autosize"] = true;
    // The axes are set whether or not any trace was added, so the ranges follow the image and not
    // the data.
    apply_pl_axes(fig, cfg.geom);
    return fig;
}

// Adds centres to a figure that already exists and leaves its layout alone. Unlike
// build_image_value_graph it needs no spot radius, so points without laser settings are marked
// too.
void add_image_center_points(Json& figure, const Row& rows) {
    if (!rows.is_array()) return;
    CenterMarkers markers;
    std::size_t index = 0;
    for (const Row& row : rows) {
        const std::size_t row_index = index++;
        if (!row.is_object()) {
            // There is no value field in this case, so a fixed label takes its place in the log
            // line.
            warn_skipped_plot_row("row is not a dictionary", row, row_index, "image-centers");
            continue;
        }
        double x = 0, y = 0;
        std::string detail;
        if (!read_coordinates(row, x, y, detail)) {
            warn_skipped_plot_row("invalid coordinates", row, row_index, "image-centers", detail);
            continue;
        }
        markers.x.push_back(x);
        markers.y.push_back(y);
        markers.customdata.push_back(hover_data(row));
    }
    // The trace is appended with push_back, so data must be an array first. This is done even when
    // no marker is left, so the figure ends up with a data list either way.
    if (!figure["data"].is_array()) figure["data"] = Json::array();
    if (!markers.x.empty()) add_center_trace(figure, markers, 10, 10, 8);
}

}  // namespace zorovuder::ui::dashboard
