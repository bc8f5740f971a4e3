/*
 * Turns random draws into the parameters of one sample and evaluates them as fields over
 * millimetre coordinates. SampleModel::make consumes the caller's random stream; after that the
 * const methods are pure functions of position, so points and images that use the same model
 * agree. render_pl_image walks the frame built by frame_for, converts each pixel to a sample
 * position and takes its brightness from pl_factor. The fine structure comes from hashed lattice
 * noise keyed by texture_seed, which needs no stored grid.
 */
#include "tools/demo_lab/model.hpp"

#include <algorithm>
#include <cmath>

namespace tools::demo_lab {
namespace {

// Gives a lattice point a fixed value in [0, 1): the top 53 bits of the hash fit a double exactly
// and are scaled by 2^-53. Negative indices wrap in the unsigned cast, which is well defined.
double hash01(std::int64_t ix, std::int64_t iy, std::uint64_t seed) {
  std::uint64_t h = mix_keys(seed, static_cast<std::uint64_t>(ix) * 0x9E3779B1ull + static_cast<std::uint64_t>(iy));
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// Maps 0 to 0 and 1 to 1 with zero slope at both ends, so neighbouring noise cells join without a
// crease. Callers must keep t within [0, 1].
double smooth(double t) { return t * t * (3 - 2 * t); }

// Blends the hashed values of the four surrounding lattice points, so the result stays between 0
// and 1. floor rather than a plain cast keeps negative coordinates right: -0.3 belongs to cell -1
// with offset 0.7.
double value_noise(double x, double y, std::uint64_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
  const double tx = smooth(x - fx), ty = smooth(y - fy);
  const double a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
  const double c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

// Grain-cluster texture around 0 (about ±0.5).
double texture(double x, double y, std::uint64_t seed) {
  // Four octaves with amplitudes 0.5, 0.25, 0.125 and 0.0625 bound the sum to about ±0.47. The
  // coarsest cell is 0.7 mm wide and each further one 2.1 times finer, with its own seed so that
  // the layers do not repeat each other.
  double v = 0, amp = 0.5, scale = 1.0 / 0.7;
  for (int o = 0; o < 4; ++o) {
    v += amp * (value_noise(x * scale, y * scale, seed + static_cast<std::uint64_t>(o)) - 0.5);
    amp *= 0.5;
    scale *= 2.1;
  }
  return v;
}

double segment_distance(double px, double py, const Scratch& s) {
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double len2 = dx * dx + dy * dy;
  // t is the projection onto the segment, clamped so that points past an end measure to that end:
  // from (13, 4) to the segment (0, 0)-(10, 0), t = 1.3 becomes 1 and the distance is 5. A
  // zero-length segment uses its start point.
  double t = len2 > 0 ? ((px - s.x0) * dx + (py - s.y0) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = s.x0 + t * dx - px, ey = s.y0 + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

// Where each absorber's parameters are drawn from: uniform [lo, hi]; PL quantum yield lognormal
// (median, sigma) clamped to [lo, hi].
struct MaterialRanges {
  double eg0[2], plqy_lognormal[2], plqy_clamp[2], nid0[2], sigma_ev[2], stokes_ev[2];
};

const MaterialRanges& material_ranges(Material material) {
  static const MaterialRanges perovskite{{1.53, 1.63}, {3.0, 0.8}, {0.2, 25.0}, {1.22, 1.6}, {0.036, 0.047}, {0.008, 0.02}};
  static const MaterialRanges wide_gap{{1.66, 1.80}, {0.7, 0.8}, {0.05, 8.0}, {1.35, 1.75}, {0.045, 0.06}, {0.02, 0.04}};
  static const MaterialRanges tandem{{1.66, 1.70}, {1.2, 0.6}, {0.1, 8.0}, {1.3, 1.6}, {0.045, 0.055}, {0.015, 0.03}};
  static const MaterialRanges cigs{{1.08, 1.22}, {0.3, 0.7}, {0.01, 3.0}, {1.4, 1.9}, {0.05, 0.07}, {0.02, 0.04}};
  static const MaterialRanges cdte{{1.44, 1.51}, {0.08, 0.7}, {0.005, 1.0}, {1.5, 2.0}, {0.04, 0.05}, {0.01, 0.025}};
  static const MaterialRanges silicon{{1.118, 1.124}, {0.6, 0.4}, {0.1, 2.0}, {1.0, 1.2}, {0.03, 0.036}, {0.028, 0.034}};
  switch (material) {
    case Material::perovskite: return perovskite;
    case Material::wide_gap: return wide_gap;
    case Material::tandem: return tandem;
    case Material::cigs: return cigs;
    case Material::cdte: return cdte;
    case Material::silicon: return silicon;
  }
  return perovskite;
}

}  // namespace

// Every draw advances rng, so adding, removing or reordering one changes all later values for the
// same seed, including those drawn for other purposes from the same stream.
SampleModel SampleModel::make(Rng& rng, Material material, Layout layout) {
  SampleModel m;
  m.material = material;
  m.layout = layout;
  switch (layout) {
    case Layout::film: m.width_mm = m.height_mm = 25; break;
    case Layout::device: m.width_mm = m.height_mm = 30; break;
    case Layout::module: m.width_mm = m.height_mm = 50; break;
    case Layout::wafer: m.width_mm = m.height_mm = 100; m.film_inset_mm = 0.0; break;
  }
  const MaterialRanges& r = material_ranges(material);
  m.eg0 = rng.uniform(r.eg0[0], r.eg0[1]);
  // The clamp cuts the long lognormal tail, which would otherwise give implausible yields now and
  // then.
  m.plqy_median = std::clamp(rng.lognormal(r.plqy_lognormal[0], r.plqy_lognormal[1]), r.plqy_clamp[0], r.plqy_clamp[1]);
  m.nid0 = rng.uniform(r.nid0[0], r.nid0[1]);
  m.sigma_ev = rng.uniform(r.sigma_ev[0], r.sigma_ev[1]);
  m.stokes_ev = rng.uniform(r.stokes_ev[0], r.stokes_ev[1]);
  if (material == Material::tandem) {
    m.second_peak_ev = rng.uniform(1.085, 1.095);
    m.second_peak_ratio = rng.uniform(0.12, 0.35);
  }
  // Only the 100 mm wafer gets the doubled gradient: the 50 mm module has a ratio of exactly 2,
  // which is not above 2.
  m.eg_grad_x = rng.normal(0, 0.004) * (m.width_mm / 25.0 > 2 ? 2 : 1);
  m.eg_grad_y = rng.normal(0, 0.004);
  m.eqe_laser = rng.uniform(0.80, 0.92);
  m.het_offset_ev = rng.normal(0, 0.004);
  m.edge_len_mm = rng.uniform(0.6, 2.2) * (layout == Layout::wafer ? 2.5 : 1.0);
  m.grad_x = rng.normal(0, 0.12);
  m.grad_y = rng.normal(0, 0.12);
  m.texture_seed = rng.next();
  const double w = m.width_mm, h = m.height_mm;
  const int nb = static_cast<int>(rng.range(2, 5));
  // The draws sit in a braced list, which C++ evaluates from left to right; as plain function
  // arguments their order would be up to the compiler.
  for (int i = 0; i < nb; ++i)
    m.bumps.push_back({rng.uniform(0.1, 0.9) * w, rng.uniform(0.1, 0.9) * h, rng.uniform(0.12, 0.35) * w,
                       rng.uniform(-0.35, 0.3)});
  const int nd = static_cast<int>(rng.range(1, layout == Layout::wafer ? 14 : 6));
  for (int i = 0; i < nd; ++i)
    m.defects.push_back({rng.uniform(0.05, 0.95) * w, rng.uniform(0.05, 0.95) * h, rng.uniform(0.15, 1.1),
                         rng.uniform(0.5, 0.97)});
  if (rng.chance(0.35)) {
    const double x0 = rng.uniform(0.1, 0.9) * w, y0 = rng.uniform(0.1, 0.9) * h;
    // A scratch may end outside the sample; pl_factor returns before looking at scratches there.
    const double ang = rng.uniform(0, 3.14159), len = rng.uniform(0.2, 0.6) * w;
    m.scratches.push_back({x0, y0, x0 + len * std::cos(ang), y0 + len * std::sin(ang), rng.uniform(0.05, 0.15),
                           rng.uniform(0.5, 0.9)});
  }
  if (layout == Layout::device) {
    // Lower corners of six 4 mm x 4 mm pixels, which is the 0.16 cm² set below. Labels run along x
    // first: A1 to A3 at y = 7, A4 to A6 at y = 19.
    const double xs[3] = {5.5, 13.0, 20.5};
    const double ys[2] = {7.0, 19.0};
    int n = 1;
    for (double y0 : ys)
      for (double x0 : xs) m.pixels.push_back({x0, y0, x0 + 4.0, y0 + 4.0, "A" + std::to_string(n++)});
    m.pixel_area_cm2 = 0.16;
  }
  if (layout == Layout::module) {
    // On the 50 mm module this places seven lines, from 6.5 to 45.5 mm; the limit of w - 3 keeps a
    // line from falling close to the far edge.
    for (double x = 6.5; x < w - 3; x += 6.5) m.scribes_x.push_back(x);
    m.pixel_area_cm2 = 21.8;
  }
  return m;
}

// Multiplies the separate effects into one brightness. Exactly 0 means no film at this position,
// while film gives at least 0.004, and render_pl_image relies on that difference. edge_growth must
// be above zero because the edge length divides.
double SampleModel::pl_factor(double x, double y, double edge_growth) const {
  const double x0 = film_inset_mm, y0 = film_inset_mm, x1 = width_mm - film_inset_mm, y1 = height_mm - film_inset_mm;
  if (x < x0 || y < y0 || x > x1 || y > y1) return 0.0;
  double f = 1.0 + grad_x * (x / width_mm - 0.5) + grad_y * (y / height_mm - 0.5);
  for (const auto& b : bumps) {
    const double dx = x - b.cx, dy = y - b.cy;
    f += b.amp * std::exp(-(dx * dx + dy * dy) / (2 * b.sigma * b.sigma));
  }
  const double el = edge_len_mm * edge_growth;
  // Each side contributes a factor that is 0 at the film edge and reaches about 63% one edge
  // length inwards.
  f *= (1.0 - std::exp(-(x - x0) / el)) * (1.0 - std::exp(-(x1 - x) / el)) * (1.0 - std::exp(-(y - y0) / el)) *
       (1.0 - std::exp(-(y1 - y) / el));
  if (layout == Layout::wafer) {
    // Czochralski swirl: faint concentric rings around the ingot axis.
    const double dx = x - 0.5 * width_mm, dy = y - 0.5 * height_mm;
    f *= 1.0 + 0.05 * std::sin(std::sqrt(dx * dx + dy * dy) / 2.7);
  } else {
    // Coating streaks along the blade direction.
    f *= 1.0 + 0.10 * (value_noise(0.5, y / 1.3 + 0.2 * x / width_mm, texture_seed ^ 0xA5A5u) - 0.5);
  }
  for (const auto& df : defects) {
    const double dx = x - df.cx, dy = y - df.cy;
    const double r = std::sqrt(dx * dx + dy * dy);
    // Inside the radius t is 0 and the defect has its full depth; it then fades over a rim. For r
    // = 1 mm the rim is 0.4 mm wide, so nothing changes beyond 1.4 mm.
    const double t = std::clamp((r - df.r) / (0.35 * df.r + 0.05), 0.0, 1.0);
    f *= 1.0 - df.depth * (1.0 - smooth(t));
  }
  for (const auto& s : scratches) {
    const double ds = segment_distance(x, y, s) / s.width;
    f *= 1.0 - s.depth * std::exp(-ds * ds);
  }
  for (double sx : scribes_x) {
    const double ds = (x - sx) / 0.25;
    f *= 1.0 - 0.92 * std::exp(-ds * ds);
  }
  if (!pixels.empty() && pixel_at(x, y)) f *= 1.22;  // reflective back contact
  return std::max(f, 0.004);
}

// eg0 is the value at the sample centre; the gradients are total changes from edge to edge, half
// of each on either side.
double SampleModel::bandgap(double x, double y) const {
  return eg0 + eg_grad_x * (x / width_mm - 0.5) + eg_grad_y * (y / height_mm - 0.5);
}

// Dim spots get a higher ideality, bright ones above pf = 1 get no reduction. With nid0 = 1.4, pf
// = 0.6 and neutral grain the result is 1.4 + 0.35 * 0.4 = 1.54.
double SampleModel::ideality(double x, double y, double pf) const {
  const double grain = value_noise(x / 6.0, y / 6.0, texture_seed ^ 0x5151u) - 0.5;
  return std::clamp(nid0 + 0.35 * std::clamp(1.0 - pf, 0.0, 1.0) + 0.08 * grain, 1.0, 2.6);
}

double SampleModel::jsc_ma_cm2(double eg) const {
  // Detailed-balance photocurrent for AM1.5G, scaled to a realistic collection efficiency.
  static const double eg_tab[] = {1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9};
  static const double j_tab[] = {48.5, 43.9, 39.8, 35.4, 32.3, 28.9, 25.6, 22.8, 20.1, 17.6};
  const double e = std::clamp(eg, 1.0, 1.9);
  // Capped at 8 so that i + 1 stays inside the ten-entry tables at the upper end. For eg = 1.62, i
  // = 6 and t = 0.2 give 25.04, times 0.90 about 22.5 mA/cm².
  int i = std::min(static_cast<int>((e - 1.0) / 0.1), 8);
  const double t = (e - eg_tab[i]) / 0.1;
  const double jsq = j_tab[i] + (j_tab[i + 1] - j_tab[i]) * t;
  return jsq * (material == Material::tandem ? 0.86 : 0.90);
}

// The pointer refers into pixels and is invalid once that vector changes. Borders count as inside;
// nullptr means no pixel here.
const Pixel* SampleModel::pixel_at(double x, double y) const {
  for (const auto& p : pixels)
    if (x >= p.x0 && x <= p.x1 && y >= p.y0 && y <= p.y1) return &p;
  return nullptr;
}

ImageFrame frame_for(const SampleModel& model, double px_per_mm, double origin_x_mm, double origin_y_mm) {
  // The frame is centred on the sample when the calibration says where it starts; without an
  // origin the camera's corner sits at the sample's corner and the margin is on the far sides.
  const double mx = origin_x_mm < 0 ? -origin_x_mm : 1.5;
  const double my = origin_y_mm < 0 ? -origin_y_mm : 1.5;
  ImageFrame f;
  f.px_per_mm = px_per_mm;
  f.origin_x_mm = origin_x_mm;
  f.origin_y_mm = origin_y_mm;
  // For a 25 mm sample at 10 px/mm, an origin of -2 gives 25 + 2 + 2 = 29 mm or 290 px, and an
  // origin of 0 gives 26.5 mm or 265 px.
  f.width_px = static_cast<int>(std::lround((model.width_mm - origin_x_mm + mx) * px_per_mm));
  f.height_px = static_cast<int>(std::lround((model.height_mm - origin_y_mm + my) * px_per_mm));
  return f;
}

GrayImage render_pl_image(const SampleModel& model, const ImageFrame& frame, double edge_growth,
                          std::uint64_t noise_seed) {
  GrayImage img;
  img.width = frame.width_px;
  img.height = frame.height_px;
  img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
  Rng noise(noise_seed);
  const double cx = img.width / 2.0, cy = img.height / 2.0;
  const double rmax2 = cx * cx + cy * cy;
  const double inv = 1.0 / frame.px_per_mm;
  for (int py = 0; py < img.height; ++py) {
    // The half pixel samples the field at pixel centres rather than corners.
    const double y = frame.origin_y_mm + (py + 0.5) * inv;
    for (int px = 0; px < img.width; ++px) {
      const double x = frame.origin_x_mm + (px + 0.5) * inv;
      double signal;
      const bool on_sample = x >= 0 && y >= 0 && x <= model.width_mm && y <= model.height_mm;
      const double pf = on_sample ? model.pl_factor(x, y, edge_growth) : 0.0;
      if (pf > 0) {
        const double tex = 1.0 + 0.22 * texture(x, y, model.texture_seed);
        // The cap of 1.7 limits the signal to about 252, just under white; a good spot with pf *
        // tex = 1 lands near 160. tex stays above zero, so the power has a positive base.
        signal = 8.0 + 225.0 * std::pow(std::min(pf * tex, 1.7) / 1.55, 0.9);
      } else {
        // Substrate glass and stray light around the film.
        const double dx = std::max({0.0, -x, x - model.width_mm});
        const double dy = std::max({0.0, -y, y - model.height_mm});
        const double dist = std::sqrt(dx * dx + dy * dy);
        // The uncoated rim gets a flat 16; beyond the sample the glow starts at 15 and decays with
        // distance towards 6.
        signal = 6.0 + (on_sample ? 10.0 : 9.0 * std::exp(-dist / 1.5));
      }
      // Runs from 0 at the image centre to 1 at the corners, where the vignetting takes 12%.
      const double r2 = ((px - cx) * (px - cx) + (py - cy) * (py - cy)) / rmax2;
      signal *= 1.0 - 0.12 * r2;  // lens vignetting
      signal += noise.normal() * 1.1;
      // Clamping comes before the narrowing cast, since a value such as 256 would otherwise wrap
      // to black.
      img.pixels[static_cast<std::size_t>(py) * img.width + px] =
          static_cast<std::uint8_t>(std::clamp(std::lround(signal), 0L, 255L));
    }
  }
  return img;
}

double pl_line_shape(double wavelength_nm, double peak_ev, double sigma_ev) {
  const double e = kHcOverE / wavelength_nm;
  // The high-energy side is narrower than the low-energy side; both branches give 1 at the peak,
  // so the curve has no step there.
  const double s = e > peak_ev ? 0.82 * sigma_ev : 1.12 * sigma_ev;
  const double d = (e - peak_ev) / s;
  // Intensity per wavelength interval: the energy peak carries the E²/hc Jacobian.
  const double jac = (e * e) / (peak_ev * peak_ev);
  return std::exp(-0.5 * d * d) * jac;
}

}  // namespace tools::demo_lab
