#pragma once
#include <cstdint>
#include <vector>

#include "tools/demo_lab/value.hpp"

namespace tools::demo_lab {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // row-major, 8-bit grey
};

// 8-bit greyscale PNG, the way the PL cameras export their frames. Throws std::runtime_error.
Bytes encode_png(const GrayImage& image);

}  // namespace tools::demo_lab
