/*
 * Checks the dashboard's heatmap drawing from spot painting up to the finished figure JSON. The
 * rasteriser is compared with a slow reference painter that works in the same float arithmetic, so
 * results can be required to match exactly. Figure tests build rows with one helper, run the graph
 * builder, find a trace by its type and decode its base64 arrays back into numbers. Rows that
 * cannot be drawn are followed through the log lines they cause, which a capture object collects
 * while it is alive. The last tests cover image addresses and the geometry worked out from
 * calibration values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "zorovuder/core/utils/logging.hpp"
#include "zorovuder/ui/dashboard/colorscales.hpp"
#include "zorovuder/ui/dashboard/plot_builders.hpp"

using namespace zorovuder::ui::dashboard;

namespace {

std::vector<unsigned char> b64decode(const std::string& s) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::vector<unsigned char> out;
    int buf = 0, bits = 0;
    for (char c : s) {
        const int v = val(c);
        if (v < 0) continue;
        buf = (buf << 6) | v, bits += 6;
        if (bits >= 8) bits -= 8, out.push_back(static_cast<unsigned char>((buf >> bits) & 0xFF));
    }
    return out;
}
// Reads the bdata of an encoded array as elements of T in the machine's own byte order. T has to
// match the type the builder wrote, because nothing here compares the two: doubles read as floats
// would give twice as many meaningless numbers. Bytes that do not fill a whole T at the end are
// left off.
template <class T>
std::vector<T> typed(const Json& j) {
    const auto bytes = b64decode(j.at("bdata").get<std::string>());
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

// Extent and items are passed separately to the painters, so a comparison between two painters
// must hand both the same extent or their grids will not line up.
RasterExtent extent_of(const std::vector<HeatItem>& items) {
    RasterExtent e;
    for (const auto& it : items) e.add(it.x, it.y, it.r);
    return e;
}

// The plain windowed disc painting, node by node.
Raster naive_raster(const std::vector<HeatItem>& items, const RasterExtent& e) {
    const double step = PLQY_HEATMAP_STEP;
    Raster out;
    const double x_min = e.x_lo - e.pad, x_max = e.x_hi + e.pad, y_min = e.y_lo - e.pad, y_max = e.y_hi + e.pad;
    // One extra step is added before dividing so that the last node reaches the upper edge. With a
    // step of 0.05, a range from -0.5 to 1.0 gives 1.55 / 0.05 = 31 nodes.
    out.nx = std::size_t(std::ceil((x_max + step - x_min) / step));
    out.ny = std::size_t(std::ceil((y_max + step - y_min) / step));
    // Positions are computed in double from the index and narrowed once. Adding up a float step
    // instead would drift and break the bytewise comparison of the axes.
    for (std::size_t i = 0; i < out.nx; ++i) out.xs.push_back(float(x_min + double(i) * step));
    for (std::size_t j = 0; j < out.ny; ++j) out.ys.push_back(float(y_min + double(j) * step));
    std::vector<float> s(out.nx * out.ny, 0.f);
    std::vector<unsigned> c(out.nx * out.ny, 0);
    for (const auto& it : items) {
        // The window is a generous box around the disc, rounded outwards and clamped to the raster
        // so that no index leaves the arrays. For x = 0.5, r = 0.5 and a first node at -0.5 it
        // covers columns 10 to 30; the distance test below then decides which nodes really belong.
        long c0 = std::max(0L, long(std::floor((it.x - it.r - out.xs[0]) / step)));
        long c1 = std::min(long(out.nx) - 1, long(std::ceil((it.x + it.r - out.xs[0]) / step)));
        long r0 = std::max(0L, long(std::floor((it.y - it.r - out.ys[0]) / step)));
        long r1 = std::min(long(out.ny) - 1, long(std::ceil((it.y + it.r - out.ys[0]) / step)));
        for (long j = r0; j <= r1; ++j)
            for (long i = c0; i <= c1; ++i) {
                const float dx = out.xs[i] - float(it.x), dy = out.ys[j] - float(it.y);
                // The radius is squared in double and then narrowed, while the distances are float
                // throughout. Values are summed in item order. Changing either the precision or
                // the order can alter the last bits, and the random-spot test accepts no
                // difference at all.
                if (dx * dx + dy * dy <= float(it.r * it.r)) s[j * out.nx + i] += float(it.v), c[j * out.nx + i]++;
            }
    }
    // NaN marks a node that no spot touched, which keeps it distinct from a node whose average is
    // zero.
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = c[k] ? s[k] / float(c[k]) : NAN;
    out.values = s;
    return out;
}

// Looks up the value at the node closest to (x, y). The strict comparison keeps the lower index on
// a tie, and values are stored row by row, so y picks the row and x the position in it.
float at(const Raster& r, double x, double y) {
    std::size_t i = 0, j = 0;
    for (std::size_t k = 0; k < r.nx; ++k)
        if (std::fabs(r.xs[k] - x) < std::fabs(r.xs[i] - x)) i = k;
    for (std::size_t k = 0; k < r.ny; ++k)
        if (std::fabs(r.ys[k] - y) < std::fabs(r.ys[j] - y)) j = k;
    return r.values[j * r.nx + i];
}

// With these numbers the axes run from 0 to 200 in x and from 150 down to 0 in y, which the layout
// tests expect.
ImageGeometry geom() { return make_image_geometry("/image/m1", 14.5, 0, 0, 200, 150); }

// The id also serves as the measurement number, so it appears twice in marker data and log lines.
// The default laser text "0.01" leads to a spot radius of 0.399, while "0.5" leads to none.
Row point(Json pid, Json x, Json y, Json plqy, Json single = "0.01") {
    return Row{{"point_id", pid},           {"measurement_no", pid}, {"x_coord", x},      {"y_coord", y},
               {"results_plqy", plqy},      {"results_qfls", 1.1},   {"results_peak", 1.5}, {"results_nid", 1.2},
               {"laser_single", single},    {"laser_sweep", nullptr}, {"subcell_area_real", nullptr}};
}

// The pointer refers into the figure passed in, so it must not be used after that figure is
// reassigned or destroyed. With a temporary figure it holds only until the end of the full
// expression.
const Json* trace_of(const Json& fig, const std::string& type) {
    for (const auto& t : fig["data"])
        if (t["type"] == type) return &t;
    return nullptr;
}

// Hooks a ring buffer onto the plot builder's logger, looked up by name. It has to exist before
// the builder runs, and it keeps the latest 64 messages, so a test that logs more would lose the
// earliest.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        logger_ = zorovuder::core::utils::get_logger("zorovuder.ui.dashboard.plot_builders");
        logger_->sinks().push_back(sink_);
    }
    // Removes whichever sink is last in the list. That is this object's own sink as long as
    // captures end in the reverse order of their creation and nothing else is appended meanwhile.
    ~LogCapture() { logger_->sinks().pop_back(); }
    std::vector<std::string> lines() { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace

TEST(Rasterize, OverlappingSpotsAverage) {
    // The node at x = 0.25 lies 0.25 from both centres and gets (1 + 3) / 2 = 2. At -0.25 the
    // second centre is 0.75 away, outside its radius. The corner (-0.5, -0.5) is about 0.71 from
    // the nearer centre, so it stays NaN.
    const std::vector<HeatItem> items{{0, 0, 0.5, 1.0}, {0.5, 0, 0.5, 3.0}};
    const Raster r = rasterize_heat_items(items, extent_of(items));
    EXPECT_FLOAT_EQ(at(r, 0.25, 0), 2.0f);   // both
    EXPECT_FLOAT_EQ(at(r, -0.25, 0), 1.0f);  // first only
    EXPECT_FLOAT_EQ(at(r, 0.75, 0), 3.0f);   // second only
    EXPECT_TRUE(std::isnan(at(r, -0.5, -0.5)));
    EXPECT_EQ(r.nx, 31u);  // -0.5 … 1.0
    EXPECT_EQ(r.ny, 21u);
}

TEST(Rasterize, NodeAtExactlyTheRadiusBelongsToTheSpot) {
    const std::vector<HeatItem> items{{0, 0, 0.5, 7.0}};
    const Raster r = rasterize_heat_items(items, extent_of(items));
    // The node positions are asserted first, because the checks below address values by raw index
    // and mean nothing if the grid starts elsewhere.
    ASSERT_EQ(r.xs[0], -0.5f);
    ASSERT_EQ(r.ys[10], 0.0f);
    EXPECT_EQ(r.values[10 * r.nx + 0], 7.0f);           // (-0.5, 0): distance 0.5
    EXPECT_TRUE(std::isnan(r.values[9 * r.nx + 0]));   // (-0.5, -0.05): outside
    EXPECT_EQ(r.values[0 * r.nx + 10], 7.0f);           // (0, -0.5)
}

TEST(Rasterize, SameAsNodeByNodePaintingOnRandomSpots) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-3.0, 12.0), val(-1.0, 100.0);
    // The radii include one equal to the 0.05 step and one of 0.0251, barely over half of it,
    // which can fall between nodes and paint nothing.
    const double radii[] = {0.399, 2.081, 2.904, 3.27, 4.938, 5.027, 0.7071, 0.05, 0.0251};
    for (int round = 0; round < 4; ++round) {
        std::vector<HeatItem> items;
        // Elements in a braced list are evaluated from left to right, so the generator is drawn
        // from in a fixed order: x, y, radius, value.
        for (int k = 0; k < 120; ++k) items.push_back({pos(rng), pos(rng), radii[rng() % 9], val(rng)});
        const RasterExtent e = extent_of(items);
        const Raster fast = rasterize_heat_items(items, e), slow = naive_raster(items, e);
        ASSERT_EQ(fast.nx, slow.nx);
        ASSERT_EQ(fast.ny, slow.ny);
        ASSERT_EQ(0, std::memcmp(fast.xs.data(), slow.xs.data(), fast.nx * sizeof(float)));
        std::size_t diff = 0;
        for (std::size_t k = 0; k < fast.values.size(); ++k) {
            const float a = fast.values[k], b = slow.values[k];
            // NaN never equals itself, so two unpainted nodes have to be accepted explicitly. A
            // NaN on one side alone still counts as a difference.
            if (!((std::isnan(a) && std::isnan(b)) || a == b)) ++diff;
        }
        EXPECT_EQ(diff, 0u) << "round " << round;
    }
}

// A spot at 1e9 would need about 2e10 nodes per row. The small pair spans -1 to 6, or 141 nodes a
// side, which exceeds an explicit cap of 100 but fits the default one.
TEST(Rasterize, RefusesRastersAboveTheNodeCap) {
    const std::vector<HeatItem> items{{0, 0, 1, 1}, {1e9, 0, 1, 1}};
    EXPECT_THROW(rasterize_heat_items(items, extent_of(items)), RasterTooLarge);
    const std::vector<HeatItem> small{{0, 0, 1, 1}, {5, 5, 1, 1}};
    EXPECT_THROW(rasterize_heat_items(small, extent_of(small), 100), RasterTooLarge);
    EXPECT_NO_THROW(rasterize_heat_items(small, extent_of(small)));
}

TEST(Rasterize, CountsBeyondSixteenBitsStayExact) {
    // With 70001 spots on one node, a 16-bit counter would wrap to 4465 and turn the sum of 140002
    // into an average near 31 instead of 2.
    std::vector<HeatItem> items(70000, HeatItem{0, 0, 0.05, 2.0});
    items.push_back({0, 0, 0.05, 2.0});
    const Raster r = rasterize_heat_items(items, extent_of(items));
    EXPECT_FLOAT_EQ(at(r, 0, 0), 2.0f);
}

TEST(DisplayValues, BoundsAndLogColouring) {
    const std::vector<float> v{0.5f, 10.f, NAN, 100.f, -2.f, 0.f};
    // Bounds given the wrong way round are swapped rather than rejected.
    auto d = heatmap_display_values(v, 5, 2, false);
    EXPECT_EQ(d.zmin, 2.0);
    EXPECT_EQ(d.zmax, 5.0);
    EXPECT_FALSE(d.zauto);
    EXPECT_EQ(d.label_prefix, "avg");

    d = heatmap_display_values(v, nullptr, "3", false);
    EXPECT_EQ(d.zmin, -2.0);  // smallest finite value
    EXPECT_EQ(d.zmax, 3.0);

    // Neither text can be read as a number, so both bounds stay unset and scaling is left
    // automatic.
    d = heatmap_display_values(v, "", "abc", false);
    EXPECT_TRUE(d.zauto);
    EXPECT_FALSE(d.zmin || d.zmax);

    // A lower bound of 0 has no logarithm, so the smallest positive value, 0.5, takes its place
    // and gives about -0.301. The upper bound 1000 becomes 3. Zero and negative values turn into
    // NaN along with the value that was NaN already.
    d = heatmap_display_values(v, 0, 1000, true);
    EXPECT_EQ(d.label_prefix, "log10 avg");
    EXPECT_NEAR(*d.zmin, std::log10(0.5), 1e-6);  // from the data
    EXPECT_NEAR(*d.zmax, 3.0, 1e-12);
    EXPECT_FLOAT_EQ(d.z[1], 1.0f);
    EXPECT_TRUE(std::isnan(d.z[4]) && std::isnan(d.z[5]) && std::isnan(d.z[2]));
}

TEST(ImageValueGraph, PointsWithoutValueOrRadius) {
    LogCapture logs;
    Row rows = Row::array();
    rows.push_back(point("p1", 10, 10, 0.5));
    rows.push_back(point("p2", 20, 10, nullptr));         // no value: marker, extent
    rows.push_back(point("p3", 30, 10, 0.7, "0.5"));      // no spot size: left out
    rows.push_back(point("p4", "x", 10, 0.7));            // invalid coordinates
    rows.push_back(point("p5", std::nan(""), 10, 0.7));   // non-finite coordinates
    rows.push_back(point("p6", 15, 10, "abc"));           // invalid value: marker only
    rows.push_back(Row("not a row"));
    ImageValueGraphConfig cfg{"results_plqy", "PLQY", geom()};
    const Json fig = build_image_value_graph(rows, cfg);

    const Json* heat = trace_of(fig, "heatmap");
    const Json* centers = trace_of(fig, "scatter");
    ASSERT_TRUE(heat && centers);
    const auto xs = typed<double>(centers->at("x"));
    // Markers remain for p1, p2 and p6. A point without a usable value is still marked, but p3
    // loses its marker too because its spot has no radius.
    EXPECT_EQ(xs, (std::vector<double>{10, 20, 15}));
    EXPECT_EQ(centers->at("customdata")[1], Json::array({"p2", "p2", nullptr, 1.1, 1.5, 1.2}));
    // raster spans p1 … p2 plus the radius 0.399
    const auto hx = typed<float>(heat->at("x"));
    EXPECT_NEAR(hx.front(), 10 - 0.399, 1e-5);
    EXPECT_GE(hx.back(), 20 + 0.399 - 1e-5);
    const auto z = typed<float>(heat->at("z"));
    const auto hy = typed<float>(heat->at("y"));
    // The shape names rows before columns, so the y count comes first.
    EXPECT_EQ(heat->at("z").at("shape"), std::to_string(hy.size()) + "," + std::to_string(hx.size()));
    std::size_t finite = 0;
    for (float v : z) {
        if (!std::isfinite(v)) continue;
        ++finite;
        EXPECT_FLOAT_EQ(v, 0.5f);
    }
    // A disc of radius 0.399 covers about 0.5 square units, roughly 200 nodes at 0.0025 each, so
    // the limit leaves room for edge effects.
    EXPECT_GT(finite, 100u);  // only p1 paints
    EXPECT_EQ(heat->at("hovertemplate"), "x=%{x:.2f}<br>y=%{y:.2f}<br>avg PLQY=%{z:.4f}<extra></extra>");
    EXPECT_EQ(heat->at("opacity"), 0.45);

    const auto lines = logs.lines();
    // Searches for a part of the line, since formatted log lines also carry whatever the logger's
    // pattern adds around the message.
    auto has = [&](const std::string& s) {
        for (const auto& l : lines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("Skipping dashboard plot row: missing value row_index=1 point_id='p2' measurement_no='p2' "
                    "value_field=results_plqy x_coord=20 y_coord=10"));
    EXPECT_TRUE(has("Skipping dashboard plot row: missing spot radius row_index=2 point_id='p3'"));
    EXPECT_TRUE(has("Skipping dashboard plot row: invalid coordinates (x_coord: could not convert string to float: "
                    "'x') row_index=3"));
    EXPECT_TRUE(has("invalid coordinates (coordinates are not finite) row_index=4"));
    EXPECT_TRUE(has("invalid value (could not convert string to float: 'abc') row_index=5"));
    EXPECT_TRUE(has("row is not a dictionary row_index=6 point_id=None measurement_no=None value_field=results_plqy "
                    "x_coord=None y_coord=None"));
}

TEST(ImageValueGraph, OpacityAndLayout) {
    Row rows = Row::array({point("p1", 10, 10, 0.5)});
    ImageValueGraphConfig cfg{"results_plqy", "PLQY", geom()};
    // Zero opacity drops the heatmap trace altogether, whereas 1.7 is limited to 1 and unreadable
    // text falls back to 0.45.
    cfg.opacity = 0;
    Json fig = build_image_value_graph(rows, cfg);
    EXPECT_EQ(trace_of(fig, "heatmap"), nullptr);
    EXPECT_NE(trace_of(fig, "scatter"), nullptr);
    EXPECT_EQ(fig["layout"]["images"][0]["source"], "/image/m1");

    cfg.opacity = "1.7";
    fig = build_image_value_graph(rows, cfg);
    EXPECT_EQ(trace_of(fig, "heatmap")->at("opacity"), 1.0);
    cfg.opacity = "loud";
    EXPECT_EQ(trace_of(build_image_value_graph(rows, cfg), "heatmap")->at("opacity"), 0.45);

    cfg.opacity = nullptr;
    cfg.show_image = false;
    cfg.show_centers = false;
    fig = build_image_value_graph(rows, cfg);
    EXPECT_FALSE(fig["layout"].contains("images"));
    EXPECT_EQ(trace_of(fig, "scatter"), nullptr);
    const Json& layout = fig["layout"];
    EXPECT_EQ(layout["xaxis"]["range"], Json::array({0.0, 200.0}));
    // The range runs from high to low, so y grows downwards as in an image. The scale anchor ties
    // it to x, which keeps one unit equally long on both axes.
    EXPECT_EQ(layout["yaxis"]["range"], Json::array({150.0, 0.0}));
    EXPECT_EQ(layout["yaxis"]["scaleanchor"], "x");
    EXPECT_EQ(layout["xaxis"]["autorange"], false);
    EXPECT_EQ(layout["margin"]["l"], 10);
}

TEST(ImageValueGraph, NoValuesKeepsImageMarkersAndAxes) {
    Row rows = Row::array({point("p1", 10, 10, nullptr), point("p2", 12, 10, nullptr)});
    const Json fig = build_image_value_graph(rows, {"results_plqy", "PLQY", geom()});
    EXPECT_EQ(trace_of(fig, "heatmap"), nullptr);
    EXPECT_NE(trace_of(fig, "scatter"), nullptr);
    EXPECT_EQ(fig["layout"]["images"].size(), 1u);
    EXPECT_EQ(fig["layout"]["xaxis"]["range"], Json::array({0.0, 200.0}));
}

TEST(ImageValueGraph, AbsurdCoordinateIsRefusedNotAllocated) {
    Row rows = Row::array({point("p1", 10, 10, 0.5), point("p2", 1e9, 10, 0.5)});
    // The size error passes through the figure builder to the caller; the far point is not quietly
    // dropped to make the rest fit.
    EXPECT_THROW(build_image_value_graph(rows, {"results_plqy", "PLQY", geom()}), RasterTooLarge);
}

TEST(ImageValueGraph, ColourScales) {
    Row rows = Row::array({point("p1", 10, 10, 0.5)});
    ImageValueGraphConfig cfg{"results_plqy", "PLQY", geom()};
    // Returns the colour scale by value. The figure is a temporary, so a reference into it would
    // dangle once the lambda returns.
    auto scale = [&](std::optional<std::string> name) {
        cfg.colorscale = std::move(name);
        return trace_of(build_image_value_graph(rows, cfg), "heatmap")->at("colorscale");
    };
    EXPECT_EQ(scale("Viridis"), "Viridis");
    EXPECT_EQ(scale("Cividis"), "Cividis");
    const Json inferno = scale("Inferno");
    ASSERT_TRUE(inferno.is_array());
    EXPECT_EQ(inferno.front(), Json::array({0.0, "#000004"}));
    EXPECT_EQ(inferno.back(), Json::array({1.0, "#fcffa4"}));
    // A missing name and an unknown one both end at the Inferno stops.
    EXPECT_EQ(scale(std::nullopt), inferno);
    EXPECT_EQ(scale("Jet"), inferno);
    EXPECT_EQ(scale("Plasma").back()[1], "#f0f921");
    EXPECT_EQ(scale("Turbo").size(), 15u);
    EXPECT_EQ(scale("Gray"), Json::parse(R"([[0.0,"#000000"],[1.0,"#ffffff"]])"));
}

TEST(ImageValueGraph, RealAreaAndUserBoundsReachTheTrace) {
    Row p = point("p1", 10, 10, 50.0, nullptr);
    // With no laser setting, the radius comes from the area of a circle: sqrt(26.5 / pi) is about
    // 2.904, so the raster starts near 7.096. The second point's small spot at 11 does not reach
    // that far left.
    p["subcell_area_real"] = 26.5;  // mm²: radius 2.904
    Row rows = Row::array({p, point("p2", 11, 10, 10.0)});
    ImageValueGraphConfig cfg{"results_plqy", "PLQY", geom()};
    cfg.zmin_value = 5;
    cfg.zmax_value = "2";
    cfg.reverse_colors = true;
    const Json* heat = nullptr;
    const Json fig = build_image_value_graph(rows, cfg);
    heat = trace_of(fig, "heatmap");
    EXPECT_EQ(heat->at("zmin"), 2.0);
    EXPECT_EQ(heat->at("zmax"), 5.0);
    EXPECT_EQ(heat->at("zauto"), false);
    EXPECT_EQ(heat->at("reversescale"), true);
    EXPECT_NEAR(typed<float>(heat->at("x")).front(), 10 - 2.9043437, 1e-4);
}

TEST(ImageGraphCenters, SkipsUnreadableRows) {
    Json fig{{"data", Json::array()}, {"layout", Json::object()}};
    // A centre marker needs readable coordinates but neither a value nor a spot size, so p1 is
    // drawn and p2 is not.
    Row rows = Row::array({point("p1", 1, 2, nullptr, nullptr), point("p2", "bad", 2, 1)});
    add_image_center_points(fig, rows);
    ASSERT_EQ(fig["data"].size(), 1u);
    EXPECT_EQ(fig["data"][0]["marker"]["size"], 10);
    EXPECT_EQ(fig["data"][0]["unselected"]["marker"]["size"], 8);
    EXPECT_EQ(fig["data"][0]["customdata"].size(), 1u);
}

TEST(MessageFigure, CentredGreyText) {
    const Json f = empty_points_fig();
    EXPECT_EQ(f["layout"]["annotations"][0]["text"], "Select a template to see points.");
    EXPECT_EQ(f["layout"]["xaxis"]["visible"], false);
    EXPECT_EQ(f["data"].size(), 0u);
}

TEST(ImageSource, IdsAreOnePathSegment) {
    EXPECT_EQ(pl_image_src("42"), "/image/42");
    // An unescaped slash would split the id into two path segments, and a bare '?' or '#' would
    // end the path early. Reading the address back restores the id, ignoring host and query.
    EXPECT_EQ(pl_image_src("a/b ?#%"), "/image/a%2Fb%20%3F%23%25");
    EXPECT_EQ(measurement_id_from_image_src("/image/a%2Fb%20%3F%23%25"), "a/b ?#%");
    EXPECT_EQ(measurement_id_from_image_src("http://h:8050/image/17?v=2"), "17");
    EXPECT_EQ(measurement_id_from_image_src("/assets/x.png"), std::nullopt);
    EXPECT_EQ(measurement_id_from_image_src("/image/"), std::nullopt);
}

TEST(ImageGeometryFromCalibration, DefaultsAndImageSize) {
    // The size follows from pixels divided by scale: 2900 / 14.5 = 200 and 2175 / 14.5 = 150. The
    // unreadable calibration values fall back to a scale of 14.5 and an origin at zero.
    ImageGeometry g = pl_image_geometry("m 7", Row(0), Row(""), Row(), PixelSize{2900, 2175});
    EXPECT_EQ(g.image_src, "/image/m%207");
    EXPECT_EQ(g.px_per_mm, 14.5);
    EXPECT_EQ(g.sizex, 200.0);
    EXPECT_EQ(g.sizey, 150.0);
    EXPECT_EQ(g.x_range, (std::array<double, 2>{0, 200}));
    EXPECT_EQ(g.y_range, (std::array<double, 2>{150, 0}));

    // Without an image size the area is 200 by 200, shifted by the origin, so x runs from -2.5 to
    // 197.5.
    g = pl_image_geometry("7", Row("10"), Row(-2.5), Row("x"), std::nullopt);
    EXPECT_EQ(g.px_per_mm, 10.0);
    EXPECT_EQ(g.x0, -2.5);
    EXPECT_EQ(g.y0, 0.0);
    EXPECT_EQ(g.x_range, (std::array<double, 2>{-2.5, 197.5}));
    EXPECT_EQ(g.y_range, (std::array<double, 2>{200, 0}));
    EXPECT_EQ(pl_image_geometry("7", Row(-3), Row(), Row(), PixelSize{0, 10}).px_per_mm, 14.5);
    EXPECT_EQ(geometry_to_json(g)["sizex"], 200.0);
}
