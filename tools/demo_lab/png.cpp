/*
 * Encodes a grey image into PNG bytes in memory through libpng. encode_png checks the dimensions,
 * owns the libpng structs and the output buffer, and turns failures into exceptions, while
 * write_rows makes the calls that can jump out on an error.
 */
#include "tools/demo_lab/png.hpp"

#include <png.h>

#include <stdexcept>

namespace tools::demo_lab {
namespace {

// libpng hands back the pointer given to png_set_write_fn, here the caller's Bytes, and the data
// arrives in pieces that must be appended in order.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}
void on_warning(png_structp, png_const_charp) {}

// Runs the libpng calls; libpng reports errors by longjmp, so no C++ object lives in this frame.
bool write_rows(png_structp png, png_infop info, const GrayImage& image, Bytes* out) {
  // Must come before the other libpng calls, as an error in them returns here.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append_bytes, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 4);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + static_cast<std::size_t>(y) * image.width));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Bytes encode_png(const GrayImage& image) {
  // Row pointers are computed from width and height, so a mismatch would read past the pixels.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
    throw std::runtime_error("PNG encoding failed: image size and pixel count disagree");
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, on_warning);
  if (!png) throw std::runtime_error("PNG encoding failed: out of memory");
  png_infop info = png_create_info_struct(png);
  const bool ok = info != nullptr && write_rows(png, info, image, &out);
  // Runs after success and failure alike, before the throw, so the structs are freed either way.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) throw std::runtime_error("PNG encoding failed");
  return out;
}

}  // namespace tools::demo_lab
