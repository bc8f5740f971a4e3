#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/demo_lab/schema.hpp"
#include "tools/demo_lab/value.hpp"

namespace tools::demo_lab {

enum class DemoSize { small, medium, large };
std::optional<DemoSize> parse_demo_size(std::string_view text);
std::string_view demo_size_name(DemoSize size);

struct GeneratorOptions {
  DemoSize size = DemoSize::small;
  std::uint64_t seed = 1;
  // Folder for the images that are referenced by image_path. Without one every image is stored
  // in the table.
  std::optional<std::filesystem::path> image_dir;
  OmittedColumns omitted;  // the generator adapts where images go when a column is left out
};

struct GenerationStats {
  std::array<std::int64_t, kTableCount> rows{};
  std::int64_t image_files = 0;
  std::int64_t image_blob_bytes = 0;
  std::int64_t image_file_bytes = 0;
};

// Emits every row of the demo lab database, in an order in which parents come first. Throws
// std::runtime_error (for example when an image file cannot be written).
GenerationStats generate_lab(const GeneratorOptions& options, RowSink& sink);

// Text forms of number arrays as the different instrument firmwares store them.
enum class ArrayStyle { json_spaced, json_compact, comma_plain, comma_parens, comma_braces };
std::string format_array(const std::vector<double>& values, ArrayStyle style, int decimals_or_neg_sig);

std::string format_datetime(std::int64_t epoch_seconds, int millis = -1);

}  // namespace tools::demo_lab
