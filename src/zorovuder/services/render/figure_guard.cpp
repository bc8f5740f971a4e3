/*
 * Checks a Plotly figure against size limits before rendering and removes image sources it does
 * not accept. guard_figure() reduces the figure to data and layout, measures its traces, then
 * walks both parts for embedded images; the first limit exceeded throws FigureRejected. Sizes are
 * estimated from the JSON: points from list lengths and typed-array metadata, bins from their spec
 * and, where needed, the extent of the data, pixels from PNG and JPEG headers without
 * decompressing the image. The running totals live in one GuardReport, which the trace loop and
 * SourceWalk both update.
 */
#include "zorovuder/services/render/figure_guard.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "zorovuder/core/utils/encoding.hpp"

namespace zorovuder::services::render {

using nlohmann::json;

namespace {

// Maps a character code to its 6-bit value, or to -1 outside the alphabet, which is why the
// element type is signed. '=' and white space are -1 too; base64_decode() handles them before the
// lookup.
constexpr std::array<signed char, 256> make_b64_table() {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(k[i])] = static_cast<signed char>(i);
    return t;
}
constexpr auto kB64 = make_b64_table();

// The unsigned char casts are needed because tolower is undefined for negative values other than
// EOF.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::size_t dtype_size(const std::string& dtype) {
    if (dtype == "f8" || dtype == "float64") return 8;
    if (dtype == "f4" || dtype == "float32" || dtype == "i4" || dtype == "int32" || dtype == "u4" ||
        dtype == "uint32")
        return 4;
    if (dtype == "i2" || dtype == "int16" || dtype == "u2" || dtype == "uint16") return 2;
    return 1;  // i1, u1, u1c and anything unknown: the largest element count for the bytes
}

// Plotly's typed arrays are objects that carry their elements as base64 text in "bdata".
bool is_typed_array(const json& v) {
    return v.is_object() && v.contains("bdata") && v["bdata"].is_string();
}

// Elements a typed array stands for: the larger of what its bytes hold and what its shape claims,
// since Plotly sizes the result by the shape.
std::size_t typed_array_count(const json& v) {
    const auto& b = v["bdata"].get_ref<const std::string&>();
    // Estimates the decoded size without decoding. Padding counts as data, so the result can be
    // slightly high: one f8 value takes 12 characters, estimated as 9 bytes, and 9 / 8 still gives
    // 1.
    std::size_t bytes = b.size() / 4 * 3 + (b.size() % 4 ? 2 : 0);
    std::string dtype = v.contains("dtype") && v["dtype"].is_string() ? v["dtype"].get<std::string>() : "f8";
    // Without a dtype, f8 is assumed, as in data_range(); the two must agree. With 32 characters
    // this gives 24 / 8 = 3 elements, but a shape of "1000, 1000" raises the count to 1000000.
    std::size_t n = bytes / dtype_size(dtype);
    if (v.contains("shape")) {
        std::size_t prod = 1;
        bool any = false;
        auto mul = [&](double d) {
            if (!std::isfinite(d) || d < 0) return;
            any = true;
            double p = static_cast<double>(prod) * d;
            // Capped at 1e18, because converting a double beyond the range of size_t is undefined.
            prod = p > 1e18 ? static_cast<std::size_t>(1e18) : static_cast<std::size_t>(p);
        };
        const json& s = v["shape"];
        if (s.is_string()) {
            std::string t = s.get<std::string>();
            std::size_t pos = 0;
            // The <= lets an empty text or a trailing comma produce one last empty piece; stod
            // throws on it and the piece is ignored.
            while (pos <= t.size()) {
                std::size_t c = t.find(',', pos);
                if (c == std::string::npos) c = t.size();
                try {
                    mul(std::stod(t.substr(pos, c - pos)));
                } catch (...) {
                }
                pos = c + 1;
            }
        } else if (s.is_array()) {
            for (const auto& d : s)
                if (d.is_number()) mul(d.get<double>());
        } else if (s.is_number()) {
            mul(s.get<double>());
        }
        // A shape without a usable dimension must not count, as prod would still be its initial 1.
        if (any) n = std::max(n, prod);
    }
    return n;
}

// Elements of an array value: nested lists (a heat map's z) count every inner element.
std::size_t array_count(const json& v) {
    if (is_typed_array(v)) return typed_array_count(v);
    if (!v.is_array()) return 0;
    std::size_t n = 0;
    bool nested = false;
    for (const auto& e : v) {
        if (e.is_array() || is_typed_array(e)) {
            nested = true;
            n += array_count(e);
        }
    }
    // [[1,2,3],[4,5,6]] counts 6. The outer size is the lower bound, so three empty rows count 3
    // and not 0.
    return nested ? std::max(n, v.size()) : v.size();
}

// Largest array anywhere inside a trace (x, y, z, marker.color, …): the trace's point count.
std::size_t trace_points(const json& v) {
    if (v.is_array() || is_typed_array(v)) return array_count(v);
    if (!v.is_object()) return 0;
    std::size_t n = 0;
    // Takes the maximum and not the sum: x and y of 1000 values each describe the same 1000
    // points.
    for (const auto& [k, e] : v.items()) n = std::max(n, trace_points(e));
    return n;
}

// Starts inverted, with lo at +infinity and hi at -infinity, so valid() is false until a finite
// value has been added and the first one sets both ends.
struct Range {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool valid() const { return lo <= hi; }
    void add(double d) {
        if (!std::isfinite(d)) return;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
};

// Copies each element with memcpy because the bytes of a string need not be aligned for T. An
// incomplete element at the end is left out.
template <class T>
void add_le(Range& r, const std::string& bytes) {
    T x;
    for (std::size_t i = 0; i + sizeof(T) <= bytes.size(); i += sizeof(T)) {
        std::memcpy(&x, bytes.data() + i, sizeof(T));
        r.add(static_cast<double>(x));
    }
}

// Numeric extent of a data array (plain or typed); text values (dates, categories) are ignored.
Range data_range(const json& v) {
    Range r;
    if (is_typed_array(v)) {
        auto bytes = base64_decode(v["bdata"].get<std::string>());
        // Data that does not decode gives an empty range, which bin_count() treats as an unknown
        // extent.
        if (!bytes) return r;
        std::string dtype = v.contains("dtype") && v["dtype"].is_string() ? v["dtype"].get<std::string>() : "f8";
        if (dtype == "f8" || dtype == "float64") add_le<double>(r, *bytes);
        else if (dtype == "f4" || dtype == "float32") add_le<float>(r, *bytes);
        else if (dtype == "i4" || dtype == "int32") add_le<std::int32_t>(r, *bytes);
        else if (dtype == "u4" || dtype == "uint32") add_le<std::uint32_t>(r, *bytes);
        else if (dtype == "i2" || dtype == "int16") add_le<std::int16_t>(r, *bytes);
        else if (dtype == "u2" || dtype == "uint16") add_le<std::uint16_t>(r, *bytes);
        else if (dtype == "i1" || dtype == "int8") add_le<std::int8_t>(r, *bytes);
        else add_le<std::uint8_t>(r, *bytes);
    } else if (v.is_array()) {
        for (const auto& e : v)
            if (e.is_number()) r.add(e.get<double>());
    }
    return r;
}

// Accepts numbers written as text too, provided the whole text is used: "12" gives 12, "12px"
// gives nothing. stod also reads "inf" and "nan", so bin_count() tests its values with isfinite.
std::optional<double> number_of(const json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) return std::nullopt;
    const json& v = obj[key];
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        try {
            std::size_t used = 0;
            const std::string& s = v.get_ref<const std::string&>();
            double d = std::stod(s, &used);
            if (used == s.size()) return d;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// Names the trace in error messages; Plotly draws a trace without a type as scatter, so that is
// the default here.
std::string trace_label(const json& trace, std::size_t index) {
    std::string type = trace.contains("type") && trace["type"].is_string() ? trace["type"].get<std::string>() : "scatter";
    return "trace " + std::to_string(index) + " (" + type + ")";
}

// Bins a {start, end, size} spec stands for; the extent falls back to the data when start or end is unset.
std::optional<double> bin_count(const json& spec, const json* data) {
    auto size = number_of(spec, "size");
    // A size that is missing, not numeric, zero or negative gives no count, which also keeps the
    // division below defined.
    if (!size || !std::isfinite(*size) || *size <= 0) return std::nullopt;
    auto start = number_of(spec, "start");
    auto end = number_of(spec, "end");
    if (!start || !end) {
        if (!data) return std::nullopt;
        Range r = data_range(*data);
        if (!r.valid()) return std::nullopt;
        // Just the missing end is taken from the data. With size 2 and data 3, 9, 5 and neither
        // end set, the count is (9 - 3) / 2 = 3.
        if (!start) start = r.lo;
        if (!end) end = r.hi;
    }
    if (!std::isfinite(*start) || !std::isfinite(*end)) return std::nullopt;
    return std::fabs(*end - *start) / *size;
}

void check_bins(const json& trace, std::size_t index, const FigureLimits& limits) {
    const std::string type = trace.contains("type") && trace["type"].is_string() ? trace["type"].get<std::string>() : "";
    // The number is capped at 1e15 before the cast, as a huge or infinite double does not fit into
    // long long.
    auto reject = [&](const std::string& what, double n) {
        throw FigureRejected("The figure's " + trace_label(trace, index) + " asks for " +
                             std::to_string(static_cast<long long>(std::min(n, 1e15))) + " " + what +
                             "; at most " + std::to_string(limits.max_bins) + " can be rendered.");
    };
    const double max_bins = static_cast<double>(limits.max_bins);
    // A prefix test, so histogram2d and histogram2dcontour are covered as well; the latter also
    // passes through the contour checks below.
    if (type.rfind("histogram", 0) == 0) {
        for (const char* k : {"nbinsx", "nbinsy"}) {
            auto n = number_of(trace, k);
            if (n && *n > max_bins) reject("bins", *n);
        }
        for (auto [spec, axis] : {std::pair{"xbins", "x"}, std::pair{"ybins", "y"}}) {
            if (!trace.contains(spec)) continue;
            const json* data = trace.contains(axis) ? &trace[axis] : nullptr;
            auto n = bin_count(trace[spec], data);
            if (n && *n > max_bins) reject("bins", *n);
        }
    }
    if (type == "contour" || type == "histogram2dcontour" || type == "contourcarpet") {
        auto n = number_of(trace, "ncontours");
        if (n && *n > max_bins) reject("contours", *n);
        if (trace.contains("contours")) {
            // No data is passed, so contours are counted when start, end and size are all numeric.
            auto c = bin_count(trace["contours"], nullptr);
            if (c && *c > max_bins) reject("contours", *c);
        }
    }
}

// Both references must outlive the walk; the report is shared, so pixel totals add up over data
// and layout.
struct SourceWalk {
    const FigureLimits& limits;
    GuardReport& report;

    // Returns false when the source must go.
    bool keep_source(const json& v) {
        if (!v.is_string()) return false;
        const std::string& s = v.get_ref<const std::string&>();
        if (!is_allowed_image_source(s)) return false;
        // The accepted prefixes end in their first comma, so find succeeds and the payload begins
        // right after it.
        auto comma = s.find(',');
        auto bytes = base64_decode(std::string_view(s).substr(comma + 1));
        if (!bytes) return false;
        // Dimensions come from the image's own header. An unknown format or a zero side makes the
        // source unusable, and it is removed rather than rejecting the figure.
        auto size = image_size_from_bytes(*bytes);
        if (!size || size->width == 0 || size->height == 0) return false;
        // Widened to 64 bits before multiplying: 70000 x 70000 is 4900000000, which would wrap in
        // 32 bits.
        std::uint64_t px = std::uint64_t(size->width) * size->height;
        if (px > limits.max_image_pixels)
            throw FigureRejected("An embedded image of " + std::to_string(size->width) + " x " +
                                 std::to_string(size->height) + " pixels is larger than the " +
                                 std::to_string(limits.max_image_pixels) + " pixels that can be rendered.");
        // Added after the single-image check, so one oversized image is reported by its own
        // dimensions. An image used twice counts twice.
        report.image_pixels += px;
        if (report.image_pixels > limits.max_image_pixels_total)
            throw FigureRejected("The figure's embedded images hold more than " +
                                 std::to_string(limits.max_image_pixels_total) + " pixels together.");
        return true;
    }

    void walk(json& v) {
        if (v.is_object()) {
            for (auto it = v.begin(); it != v.end();) {
                if (it.key() == "source" && !keep_source(it.value())) {
                    // erase returns the next element, so the iterator is advanced by hand only
                    // when the entry stays.
                    it = v.erase(it);
                    ++report.sources_removed;
                    continue;
                }
                walk(it.value());
                ++it;
            }
        } else if (v.is_array()) {
            for (auto& e : v) walk(e);
        }
    }
};

}  // namespace

// Just these two inline formats pass, compared without regard to case; web addresses, file paths
// and other data types such as SVG do not.
bool is_allowed_image_source(std::string_view source) {
    return iequals_prefix(source, "data:image/png;base64,") || iequals_prefix(source, "data:image/jpeg;base64,");
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    // Once '=' has been seen, a further data character is an error, while white space and more
    // padding are still accepted. Missing padding is accepted too.
    bool padding = false;
    for (char c : text) {
        if (c == '=') {
            padding = true;
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        int d = kB64[static_cast<unsigned char>(c)];
        if (d < 0 || padding) return std::nullopt;
        // Characters with the values 19 and 16 give acc = 19 * 64 + 16 = 1232 and 12 bits; 4 stay
        // over and 1232 >> 4 = 77 is written out. Old high bits that shift out of acc have already
        // been written, and leftover bits at the end are dropped.
        acc = (acc << 6) | static_cast<std::uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string base64_encode(std::string_view bytes) { return core::utils::base64_encode(bytes); }

std::optional<ImageSize> image_size_from_bytes(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A PNG has its 8-byte signature, a 4-byte chunk length and "IHDR" at offset 12, then width at
    // 16 and height at 20, both big-endian; hence at least 24 bytes.
    if (n >= 24 && std::memcmp(p, kPng, 8) == 0 && std::memcmp(p + 12, "IHDR", 4) == 0)
        return ImageSize{be32(p + 16), be32(p + 20)};
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xD8) {
        // Walks the JPEG segments from behind the 2-byte start marker. The loop condition
        // guarantees that the marker and its length field can be read.
        std::size_t i = 2;
        while (i + 4 <= n) {
            if (p[i] != 0xFF) return std::nullopt;
            unsigned char marker = p[i + 1];
            if (marker == 0xFF) {  // fill byte
                ++i;
                continue;
            }
            // These markers stand alone without a length field, so just their 2 bytes are skipped.
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                i += 2;
                continue;
            }
            std::size_t len = (std::size_t(p[i + 2]) << 8) | p[i + 3];
            // The length includes its own 2 bytes, so a smaller value is malformed.
            if (len < 2) return std::nullopt;
            // Start-of-frame markers carry the size (C0–CF except DHT C4, JPG C8, DAC CC).
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                // The frame header holds one precision byte, then height before width, so the last
                // byte needed is at i + 8.
                if (i + 9 > n) return std::nullopt;
                std::uint32_t h = (std::uint32_t(p[i + 5]) << 8) | p[i + 6];
                std::uint32_t w = (std::uint32_t(p[i + 7]) << 8) | p[i + 8];
                return ImageSize{w, h};
            }
            if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before the scan
            // The length leaves out the marker's 2 bytes: a segment at 2 with length 16 puts the
            // next marker at 20.
            i += 2 + len;
        }
    }
    return std::nullopt;
}

// Changes the figure in place. data and layout are moved out at the start and put back at the end,
// so after a FigureRejected the caller must not go on using the figure.
GuardReport guard_figure(json& figure, const FigureLimits& limits) {
    GuardReport report;
    if (figure.is_null()) figure = json::object();
    if (!figure.is_object()) throw FigureRejected("The figure is not a JSON object.");
    json data = figure.contains("data") ? std::move(figure["data"]) : json::array();
    json layout = figure.contains("layout") ? std::move(figure["layout"]) : json::object();
    // An explicit null is treated like a missing member; other wrong types are rejected.
    if (data.is_null()) data = json::array();
    if (layout.is_null()) layout = json::object();
    if (!data.is_array()) throw FigureRejected("The figure's data is not a list of traces.");
    if (!layout.is_object()) throw FigureRejected("The figure's layout is not an object.");
    if (data.size() > limits.max_traces)
        throw FigureRejected("The figure has " + std::to_string(data.size()) + " traces; at most " +
                             std::to_string(limits.max_traces) + " can be rendered.");
    report.traces = data.size();
    for (std::size_t i = 0; i < data.size(); ++i) {
        const json& trace = data[i];
        if (!trace.is_object()) throw FigureRejected("The figure's trace " + std::to_string(i) + " is not an object.");
        // Compared with the per-trace limit before it enters the total, so the message can name
        // the trace at fault.
        std::size_t pts = trace_points(trace);
        if (pts > limits.max_points_per_trace)
            throw FigureRejected("The figure's " + trace_label(trace, i) + " has " + std::to_string(pts) +
                                 " points; at most " + std::to_string(limits.max_points_per_trace) +
                                 " per trace can be rendered.");
        report.points += pts;
        if (report.points > limits.max_points_total)
            throw FigureRejected("The figure has more than " + std::to_string(limits.max_points_total) +
                                 " points; that many cannot be rendered.");
        check_bins(trace, i, limits);
    }
    // A template's traces are styles, but its layout (images included) is drawn.
    SourceWalk walk{limits, report};
    walk.walk(data);
    walk.walk(layout);
    // Rebuilt from these two members alone, so other top-level entries, such as frames or config,
    // do not reach the renderer.
    figure = json{{"data", std::move(data)}, {"layout", std::move(layout)}};
    return report;
}

}  // namespace zorovuder::services::render
