/*
 * Checks the step that edits a Plotly figure in place before rendering: it takes out image
 * sources, counts them, and throws FigureRejected for a malformed figure or one over a limit. The
 * helpers build just enough PNG or JPEG header bytes to claim a size, wrap them in a data URL and
 * put that into a small figure, so huge images can be tested without pixel data. Limits are passed
 * to each guard call, so the tests share no state. The last tests check the header reader and the
 * Base64 functions directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webui/typed_array.hpp"
#include "zorovuder/services/render/figure_guard.hpp"

using namespace zorovuder::services::render;
using nlohmann::json;

namespace {

// A PNG header (signature + IHDR) claiming the given size; enough for the size check.
std::string png_header(std::uint32_t w, std::uint32_t h) {
    std::string s = "\x89PNG\r\n\x1a\n";
    // The literal holds NUL bytes, so its length is given; otherwise the string would end at the
    // first one. The value 13 is the length of the IHDR data.
    s += std::string("\0\0\0\x0d", 4) + "IHDR";
    // PNG stores each number as four bytes, highest first: 40 becomes 00 00 00 28.
    for (std::uint32_t v : {w, h})
        for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((v >> sh) & 0xFF);
    // Bit depth 8, colour type 6 (RGBA), then three zero bytes. No checksum follows, so the header
    // is 29 bytes long.
    s += std::string("\x08\x06\0\0\0", 5);
    return s;
}

// A baseline JPEG start: SOI, an APP0 segment, then SOF0 with the size.
std::string jpeg_header(std::uint16_t w, std::uint16_t h) {
    std::string s = "\xFF\xD8";
    // The segment length 0x10 counts its own two bytes but not the marker, so the whole segment
    // takes 18 bytes before the next marker.
    s += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    s += std::string("\xFF\xC0\x00\x11\x08", 5);
    // JPEG stores the height before the width, the other way round from PNG.
    s += static_cast<char>(h >> 8);
    s += static_cast<char>(h & 0xFF);
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w & 0xFF);
    s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return s;
}

std::string data_url(const std::string& mime, const std::string& bytes) {
    return "data:" + mime + ";base64," + base64_encode(bytes);
}

json figure_with_image(const std::string& source) {
    return json{{"data", json::array({json{{"type", "scatter"}, {"x", {1, 2}}, {"y", {3, 4}}}})},
                {"layout", {{"images", json::array({json{{"source", source}, {"x", 0}, {"y", 1}}})}}}};
}

}  // namespace

// A source stays only if it is a data URL of type PNG or JPEG, matched without regard to case,
// with valid Base64 and a header that yields a size.
TEST(FigureGuard, KeepsOnlyInlinePngAndJpegSources) {
    struct Case {
        std::string source;
        bool kept;
    };
    const std::string png = data_url("image/png", png_header(40, 30));
    const std::vector<Case> cases = {
        {png, true},
        {data_url("image/jpeg", jpeg_header(64, 48)), true},
        {"DATA:IMAGE/PNG;BASE64," + base64_encode(png_header(4, 4)), true},
        {"http://10.0.0.5/secret.png", false},
        {"https://example.org/a.png", false},
        {"file:///etc/passwd", false},
        {"\\\\fileserver\\share\\a.png", false},
        {"//evil.example/a.png", false},
        {"/image/123", false},  // the dashboard inlines its own images before rendering
        {data_url("image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>"), false},
        {data_url("image/gif", "GIF89a"), false},
        {"data:image/png;base64,!!!notbase64", false},
        {data_url("image/png", "not a png at all"), false},  // undecodable header
    };
    for (const auto& c : cases) {
        json fig = figure_with_image(c.source);
        GuardReport r = guard_figure(fig, FigureLimits{});
        const json& img = fig["layout"]["images"][0];
        // The image entry stays in the list and only its source key goes; a refused source does
        // not reject the figure.
        EXPECT_EQ(img.contains("source"), c.kept) << c.source.substr(0, 60);
        EXPECT_EQ(r.sources_removed, c.kept ? 0u : 1u) << c.source.substr(0, 60);
    }
}

TEST(FigureGuard, RemovesSourcesAnywhereIncludingTemplatesAndImageTraces) {
    json fig = {
        {"data", json::array({json{{"type", "image"}, {"source", "http://127.0.0.1:9/x.png"}}})},
        {"layout",
         {{"template", {{"layout", {{"images", json::array({json{{"source", "file:///etc/hostname"}}})}}}}},
          {"mapbox", {{"layers", json::array({json{{"source", "https://tiles.example/{z}/{x}/{y}.png"}}})}}}}},
        {"frames", json::array({json{{"data", json::array()}}})},
        {"config", {{"toImageButtonOptions", {}}}}};
    GuardReport r = guard_figure(fig, FigureLimits{});
    // The three are in a trace, in the layout's template and in a mapbox layer. Frames and config
    // are dropped whole and add nothing to the count.
    EXPECT_EQ(r.sources_removed, 3u);
    EXPECT_FALSE(fig["data"][0].contains("source"));
    EXPECT_FALSE(fig["layout"]["template"]["layout"]["images"][0].contains("source"));
    EXPECT_FALSE(fig.contains("frames"));
    EXPECT_FALSE(fig.contains("config"));
}

TEST(FigureGuard, CapsEmbeddedImagePixels) {
    FigureLimits limits;
    limits.max_image_pixels = 1000 * 1000;
    limits.max_image_pixels_total = 1500 * 1000;
    // Exactly one million pixels, so a value equal to the limit still passes.
    json ok = figure_with_image(data_url("image/png", png_header(1000, 1000)));
    EXPECT_NO_THROW(guard_figure(ok, limits));
    // 29 bytes claim ten billion pixels, so the verdict has to come from the header and not from
    // decoded data.
    json bomb = figure_with_image(data_url("image/png", png_header(100000, 100000)));
    EXPECT_THROW(guard_figure(bomb, limits), FigureRejected);
    json jpeg_bomb = figure_with_image(data_url("image/jpeg", jpeg_header(60000, 60000)));
    EXPECT_THROW(guard_figure(jpeg_bomb, limits), FigureRejected);
    json two = figure_with_image(data_url("image/png", png_header(1000, 1000)));
    // Each copy is within the limit for one image; a repeated picture counts again towards the
    // total.
    two["layout"]["images"].push_back(two["layout"]["images"][0]);
    EXPECT_THROW(guard_figure(two, limits), FigureRejected);  // 2 Mpx together
}

TEST(FigureGuard, CapsTracesPointsAndBins) {
    FigureLimits limits;
    limits.max_traces = 3;
    limits.max_points_per_trace = 1000;
    limits.max_points_total = 1500;
    limits.max_bins = 500;
    auto trace = [](json t) { return json{{"data", json::array({std::move(t)})}}; };
    std::vector<double> big(1001, 1.0), small(10, 1.0);
    struct Case {
        const char* what;
        json fig;
        bool rejected;
    };
    std::vector<double> xs;
    for (int i = 0; i < 100; ++i) xs.push_back(i);
    // Sizes are worked out from what a trace asks for, not only from what it carries. A 40x40
    // matrix counts as 1600 points, and the typed matrix holds ten values but is judged by its
    // declared shape. Bins without a start and end use the range of the data: 0 to 99 in steps of
    // 0.001 is about 99,000 bins, in steps of 1 about 100.
    const std::vector<Case> cases = {
        {"three traces", json{{"data", json::array({json::object(), json::object(), json::object()})}}, false},
        {"four traces", json{{"data", json::array({json::object(), json::object(), json::object(), json::object()})}}, true},
        {"1000 plain points", trace({{"x", std::vector<double>(1000, 0.0)}}), false},
        {"1001 plain points", trace({{"y", big}}), true},
        {"1001 points in marker.color", trace({{"marker", {{"color", big}}}}), true},
        {"typed array of 1001", trace({{"x", webui::typed_array(big)}}), true},
        {"typed matrix claiming a huge shape", trace({{"z", {{"dtype", "f8"}, {"bdata", webui::typed_array(small)["bdata"]}, {"shape", "100000,100000"}}}}), true},
        {"nested z 40x40", trace({{"type", "heatmap"}, {"z", std::vector<std::vector<double>>(40, std::vector<double>(40, 1.0))}}), true},
        {"nested z 30x30", trace({{"type", "heatmap"}, {"z", std::vector<std::vector<double>>(30, std::vector<double>(30, 1.0))}}), false},
        {"nbinsx 500", trace({{"type", "histogram"}, {"nbinsx", 500}}), false},
        {"nbinsx 501", trace({{"type", "histogram"}, {"nbinsx", 501}}), true},
        {"nbinsy 1e9 on histogram2d", trace({{"type", "histogram2d"}, {"nbinsy", 1e9}}), true},
        {"xbins size 0.001 over 0..99 of data", trace({{"type", "histogram"}, {"x", xs}, {"xbins", {{"size", 0.001}}}}), true},
        {"xbins size 1 over 0..99 of data", trace({{"type", "histogram"}, {"x", xs}, {"xbins", {{"size", 1}}}}), false},
        {"xbins size over typed data", trace({{"type", "histogram"}, {"x", webui::typed_array(xs)}, {"xbins", {{"size", 0.01}}}}), true},
        {"xbins start/end/size", trace({{"type", "histogram"}, {"xbins", {{"start", 0}, {"end", 1e6}, {"size", 1}}}}), true},
        {"ncontours 10000", trace({{"type", "contour"}, {"ncontours", 10000}}), true},
    };
    for (const auto& c : cases) {
        // The guard edits its argument, so each case works on a copy.
        json fig = c.fig;
        if (c.rejected) EXPECT_THROW(guard_figure(fig, limits), FigureRejected) << c.what;
        else EXPECT_NO_THROW(guard_figure(fig, limits)) << c.what;
    }
    // Many moderate traces add up past the total.
    json many = {{"data", json::array({json{{"x", std::vector<double>(800, 0.0)}}, json{{"x", std::vector<double>(800, 0.0)}}})}};
    EXPECT_THROW(guard_figure(many, limits), FigureRejected);
}

TEST(FigureGuard, NormalisesTheFigureShape) {
    // A default-constructed json is null, which counts as an empty figure and not as an error.
    json null_fig;
    guard_figure(null_fig, FigureLimits{});
    EXPECT_EQ(null_fig, (json{{"data", json::array()}, {"layout", json::object()}}));

    for (json bad : {json("text"), json::array(), json{{"data", "x"}}, json{{"layout", json::array()}},
                     json{{"data", json::array({1})}}}) {
        EXPECT_THROW(guard_figure(bad, FigureLimits{}), FigureRejected) << bad.dump();
    }
    try {
        json bad = {{"data", json::array({json::object(), 5})}};
        guard_figure(bad, FigureLimits{});
        FAIL();
    } catch (const FigureRejected& e) {
        // Trace numbers in messages count from zero, so the second trace is "trace 1".
        EXPECT_STREQ(e.what(), "The figure's trace 1 is not an object.");
    }
}

TEST(FigureGuard, ImageSizeFromHeaders) {
    EXPECT_EQ(image_size_from_bytes(png_header(3200, 1960))->width, 3200u);
    EXPECT_EQ(image_size_from_bytes(png_header(3200, 1960))->height, 1960u);
    auto j = image_size_from_bytes(jpeg_header(640, 480));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->width, 640u);
    EXPECT_EQ(j->height, 480u);
    // Twenty bytes end right after the width, so the height is missing.
    EXPECT_FALSE(image_size_from_bytes(png_header(1, 1).substr(0, 20)));
    // Twenty-four bytes include the SOF0 marker and its length but stop before the size.
    EXPECT_FALSE(image_size_from_bytes(jpeg_header(1, 1).substr(0, 24)));
    EXPECT_FALSE(image_size_from_bytes("GIF89a...."));
}

TEST(FigureGuard, Base64RoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Lengths 0 to 4 cover empty input and each padding case; 255 divides by three and 256 leaves
    // one byte over, with all byte values present, NUL included.
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
        std::string part = all.substr(0, n);
        EXPECT_EQ(base64_decode(base64_encode(part)), part) << n;
    }
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    // Line breaks inside the text are skipped, while a character outside the alphabet makes the
    // whole decode fail.
    EXPECT_EQ(base64_decode("YW\nI="), "ab");
    EXPECT_FALSE(base64_decode("YW*I"));
}
