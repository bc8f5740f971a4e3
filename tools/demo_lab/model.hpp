#pragma once
// Physical model of one synthetic sample: where it luminesces how strongly, its band gap and
// ideality factor across its area, and the PL camera frame that goes with it. Points, spectra
// and images are all drawn from the same fields, so maps line up with the picture.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/demo_lab/png.hpp"
#include "tools/demo_lab/prng.hpp"

namespace tools::demo_lab {

inline constexpr double kThermalVoltage = 0.025693;  // kT/q at 25 °C, V
inline constexpr double kHcOverE = 1239.84198;       // eV·nm

enum class Material { perovskite, wide_gap, tandem, cigs, cdte, silicon };
enum class Layout { film, device, module, wafer };

struct Bump {
  double cx, cy, sigma, amp;
};
struct Defect {
  double cx, cy, r, depth;
};
struct Scratch {
  double x0, y0, x1, y1, width, depth;
};
struct Pixel {
  double x0, y0, x1, y1;
  std::string label;
};

struct SampleModel {
  Material material = Material::perovskite;
  Layout layout = Layout::film;
  double width_mm = 25, height_mm = 25;
  double film_inset_mm = 0.6;  // uncoated rim of the substrate
  double eg0 = 1.6, eg_grad_x = 0, eg_grad_y = 0;
  double plqy_median = 3.0;  // per cent at 1 sun on a good spot
  double nid0 = 1.4;
  double sigma_ev = 0.042;  // PL peak width
  double stokes_ev = 0.012;
  double eqe_laser = 0.87;
  double het_offset_ev = 0.0;
  double edge_len_mm = 1.2;
  double grad_x = 0, grad_y = 0;  // relative brightness change across the sample
  double second_peak_ev = 0, second_peak_ratio = 0;  // bottom cell of a tandem
  double pixel_area_cm2 = 0.16;
  std::uint64_t texture_seed = 0;
  std::vector<Bump> bumps;
  std::vector<Defect> defects;
  std::vector<Scratch> scratches;
  std::vector<Pixel> pixels;
  std::vector<double> scribes_x;

  static SampleModel make(Rng& rng, Material material, Layout layout);

  // Local luminescence relative to a good spot (about 1), after an ageing step that widens the
  // dark edge by edge_growth.
  double pl_factor(double x, double y, double edge_growth) const;
  double bandgap(double x, double y) const;
  double ideality(double x, double y, double pl_factor) const;
  double jsc_ma_cm2(double eg) const;
  const Pixel* pixel_at(double x, double y) const;
  bool is_device() const { return layout == Layout::device || layout == Layout::module; }
};

struct ImageFrame {
  double px_per_mm;  // scale the image is drawn at
  double origin_x_mm, origin_y_mm;  // sample position of the top-left corner
  int width_px, height_px;
};

// A frame that shows the whole sample with a margin.
ImageFrame frame_for(const SampleModel& model, double px_per_mm, double origin_x_mm, double origin_y_mm);
GrayImage render_pl_image(const SampleModel& model, const ImageFrame& frame, double edge_growth,
                          std::uint64_t noise_seed);

// Gaussian PL peak (slightly asymmetric, as measured) on a wavelength axis, peak height 1.
double pl_line_shape(double wavelength_nm, double peak_ev, double sigma_ev);

}  // namespace tools::demo_lab
