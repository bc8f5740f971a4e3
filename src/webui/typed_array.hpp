/*
 * Packs the raw bytes of a numeric array into Base64 text and returns them as a JSON object beside
 * a code for the element type. The matrix functions go through the one-dimensional one and then
 * add the shape; the vector overloads wrap their argument in a span, because a template cannot
 * deduce T from a vector there. Nothing is kept between calls.
 */
#pragma once
// Plotly typed arrays: numeric arrays sent as {dtype, bdata[, shape]} with Base64 little-endian bytes,
// which Plotly.js (>= 2.28) decodes without parsing a JSON number list. NaN stays NaN (a gap).
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace webui {

namespace detail {
inline std::string base64_encode(const unsigned char* data, std::size_t n) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // A partial group of three bytes still takes four characters: 4 bytes give ((4 + 2) / 3) * 4 =
    // 8. The indexed writes below rely on this size.
    out.resize(((n + 2) / 3) * 4);
    std::size_t o = 0, i = 0;
    for (; i + 2 < n; i += 3) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out[o++] = k[(v >> 18) & 63];
        out[o++] = k[(v >> 12) & 63];
        out[o++] = k[(v >> 6) & 63];
        out[o++] = k[v & 63];
    }
    // One byte left over gives two characters and "==", two give three characters and "=".
    if (i < n) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (i + 1 < n) v |= std::uint32_t(data[i + 1]) << 8;
        out[o++] = k[(v >> 18) & 63];
        out[o++] = k[(v >> 12) & 63];
        out[o++] = (i + 1 < n) ? k[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

// The assert depends on T, so it stops the build only when an unlisted type, such as a 64-bit
// integer, is used.
template <class T>
constexpr const char* dtype_name() {
    if constexpr (std::is_same_v<T, double>) return "f8";
    else if constexpr (std::is_same_v<T, float>) return "f4";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i4";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u4";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i2";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u2";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i1";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u1";
    else static_assert(sizeof(T) == 0, "unsupported typed-array element type");
}
}  // namespace detail

// One-dimensional typed array.
template <class T>
nlohmann::json typed_array(std::span<const T> values) {
    // The bytes are taken from memory without swapping, so a big-endian build must fail here.
    static_assert(std::endian::native == std::endian::little, "typed arrays are little-endian");
    return nlohmann::json{
        {"dtype", detail::dtype_name<T>()},
        {"bdata", detail::base64_encode(reinterpret_cast<const unsigned char*>(values.data()),
                                        values.size() * sizeof(T))}};
}
template <class T>
nlohmann::json typed_array(const std::vector<T>& values) {
    return typed_array(std::span<const T>(values.data(), values.size()));
}

// Row-major matrix (rows x cols), e.g. a heatmap's z.
template <class T>
nlohmann::json typed_matrix(std::span<const T> row_major, std::size_t rows, std::size_t cols) {
    // row_major must hold at least rows * cols values, since subspan does not check; further
    // values are left out.
    nlohmann::json j = typed_array(row_major.subspan(0, rows * cols));
    j["shape"] = std::to_string(rows) + "," + std::to_string(cols);
    return j;
}
template <class T>
nlohmann::json typed_matrix(const std::vector<T>& row_major, std::size_t rows, std::size_t cols) {
    return typed_matrix(std::span<const T>(row_major.data(), row_major.size()), rows, cols);
}

}  // namespace webui
