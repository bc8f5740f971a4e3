/*
 * Compresses data into gzip format with zlib, either at a level the caller picks or, for dynamic
 * answers, only as hard as a sample of the data suggests is worth it.
 */
#include <zlib.h>

#include <optional>
#include <stdexcept>

#include "webui/internal.hpp"

namespace webui::detail {

namespace {
std::string deflate_gzip(std::string_view data, int level, int strategy) {
    z_stream zs{};
    // Adding 16 to the 15-bit window size makes zlib write a gzip header and trailer instead of
    // its own.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2 failed");
    std::string out;
    // Room for the worst case lets a single deflate call with Z_FINISH reach Z_STREAM_END without
    // a loop.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
    out.resize(zs.total_out);
    return out;
}
}  // namespace

std::string gzip(std::string_view data, int level) { return deflate_gzip(data, level, Z_DEFAULT_STRATEGY); }

std::optional<std::string> gzip_answer(std::string_view data) {
    constexpr std::size_t kSample = 256 * 1024;
    if (data.size() <= 2 * kSample) return deflate_gzip(data, 1, Z_DEFAULT_STRATEGY);
    // Base64 typed arrays barely compress and cost a second per 40 MB at any level: judge a sample.
    const double ratio = double(deflate_gzip(data.substr(0, kSample), 1, Z_DEFAULT_STRATEGY).size()) / double(kSample);
    if (ratio < 0.35) return deflate_gzip(data, 1, Z_DEFAULT_STRATEGY);
    // A sample that shrinks to half its size lands here: Huffman coding alone skips the costly
    // string matching.
    if (ratio < 0.7) return deflate_gzip(data, 1, Z_HUFFMAN_ONLY);
    return std::nullopt;
}

}  // namespace webui::detail
