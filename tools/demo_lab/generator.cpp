/*
 * Fills a row sink with an invented photoluminescence lab database and can write the camera
 * pictures as files. generate_lab checks the omitted columns, then the generator walks from
 * samples through measurements and templates to points and spectra, and adds the pro runs last.
 * Random streams derived from the seed per batch, sample and run make the output repeatable, so
 * adding, removing or reordering a draw changes what follows in that stream. Id counters are
 * shared by the whole run. Pictures are rendered on worker threads, but their rows leave in the
 * order they were scheduled.
 */
#include "tools/demo_lab/generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <thread>
#include <stdexcept>

#include "tools/demo_lab/model.hpp"
#include "tools/demo_lab/png.hpp"
#include "tools/demo_lab/prng.hpp"

namespace tools::demo_lab {
namespace {

// ---------------------------------------------------------------- small text and time helpers

std::string fmt(const char* f, double v) {
  // snprintf cuts longer output at 63 characters; the formats used here give a short number.
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Halves go away from zero: round_to(14.56, 1) scales to 145.6, rounds to 146 and gives 14.6.
double round_to(double v, int decimals) {
  const double p = std::pow(10.0, decimals);
  return std::round(v * p) / p;
}

// Replaces every dot, so pass a single number and not a sentence with other dots in it.
std::string comma_decimal(std::string s) {
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// Days since 1970-01-01 in the Gregorian calendar. The year is counted from March, which puts the
// leap day at its end. For 1970-01-01 the year becomes 1969, era 4, year of era 369 and day of
// year 306; that is 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Integer division cuts toward zero, so negative years are shifted first to land in the era
  // below.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11. The -3 is added to an unsigned value and wraps,
  // which still gives the right small number.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  int y;
  unsigned m, d;
};
// The inverse of days_from_civil. Day 0 becomes 719468, which is era 4 and day 135080 of it, then
// year 1969 and day 306 counted from March, and so January 1.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int y = static_cast<int>(yoe) + static_cast<int>(era) * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year, because the year was counted from
  // March.
  return {y + (m <= 2), m, d};
}

// Seconds since 1970 with no time zone applied; the date and time parts are not range-checked.
std::int64_t epoch(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return days_from_civil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
}

// ---------------------------------------------------------------- instruments

enum class ImageStorage { blob, path, both };
// Also selects the form of the settings text and of the band gap text; spot_words additionally
// leaves the settings column null.
enum class LaserStyle { unit_cm2, decimal_comma, spot_words, plain };
// mm2 stores the area times 100; none leaves the point's area value unset.
enum class AreaUnit { cm2, mm2, none };

// One row fixes how an instrument writes arrays, numbers, laser texts, missing text and pictures,
// so the data looks as if several devices had filled the same tables.
struct Instrument {
  const char* folder;  // image folder below the image root
  // When false, these three columns are null, but the numbers are still used to draw the picture.
  bool calibrated;     // writes px_per_mm and origin
  double px_per_mm, origin_x, origin_y;
  ImageStorage storage;
  ArrayStyle arrays;
  LaserStyle laser;
  bool empty_as_null;
  AreaUnit area;
  bool decimal_comma;
};

// The order matters: instrument_for uses entry 3 for wafers and picks the others by index 0 to 2.
// The fifth character of the folder also selects a wavelength shift in template_rows, so a folder
// name needs at least five characters.
constexpr Instrument kInstruments[] = {
    {"pls-a", true, 14.5, -2.5, -2.5, ImageStorage::blob, ArrayStyle::json_spaced, LaserStyle::unit_cm2, true,
     AreaUnit::cm2, false},
    {"pls-b", true, 12.0, -3.0, -1.5, ImageStorage::path, ArrayStyle::comma_plain, LaserStyle::decimal_comma, false,
     AreaUnit::mm2, true},
    {"pls-c", false, 14.5, 0.0, 0.0, ImageStorage::both, ArrayStyle::comma_braces, LaserStyle::spot_words, false,
     AreaUnit::none, false},
    {"wafer", true, 8.0, -4.0, -4.0, ImageStorage::path, ArrayStyle::json_compact, LaserStyle::plain, true,
     AreaUnit::cm2, false},
};

// Nominal laser spot areas with the measured real area of each (instrument data sheet).
constexpr double kNominal[] = {0.01, 0.1, 0.25, 0.3, 0.75, 1.0};
// Runs parallel to kNominal and kNominalText: one index selects the same spot in all three, and
// choose_nominal expects six entries in rising order.
constexpr double kRealArea[] = {0.005, 0.136, 0.265, 0.336, 0.766, 0.794};
const char* const kNominalText[] = {"0.01", "0.1", "0.25", "0.3", "0.75", "1.0"};

// The area is in cm², the radius in mm, hence the factor 10. Index 1: sqrt(0.136 / pi) = 0.208 cm,
// so 2.08 mm.
double spot_radius_mm(int nominal) { return std::sqrt(kRealArea[nominal] / 3.141592653589793) * 10.0; }

// ---------------------------------------------------------------- size profiles

struct Profile {
  int samples;
  // A sample is drawn as full with this probability: about 120 of 3000 in the medium set and 250
  // of 100000 in the large one. The rest get points without spectra or pictures.
  double full_fraction;  // samples measured with spectra and camera images
  int big_maps;          // 50 x 50 wafer maps
  int pro_runs;
  int start_year;
};

// The small set is full throughout, has no wafer maps and starts in 2024.
Profile profile_for(DemoSize s) {
  switch (s) {
    case DemoSize::small: return {30, 1.0, 0, 18, 2024};
    case DemoSize::medium: return {3000, 0.04, 3, 150, 2022};
    case DemoSize::large: return {100000, 0.0025, 12, 600, 2018};
  }
  // Reached only with a value outside the enum; it then acts like small.
  return {30, 1.0, 0, 18, 2024};
}

// ---------------------------------------------------------------- name pools

const char* material_code(Material m) {
  switch (m) {
    case Material::perovskite: return "PVK";
    case Material::wide_gap: return "WBG";
    case Material::tandem: return "TND";
    case Material::cigs: return "CIGS";
    case Material::cdte: return "CdTe";
    case Material::silicon: return "SHJ";
  }
  return "PVK";
}

// The lists are static, so the returned reference stays valid for the whole run.
const std::vector<std::string>& compositions(Material m) {
  static const std::vector<std::string> pvk{"Cs0.05FA0.95PbI3", "FAPbI3", "Cs0.17FA0.83Pb(I0.83Br0.17)3",
                                            "MAPbI3", "Cs0.05(FA0.83MA0.17)0.95Pb(I0.83Br0.17)3", "FA0.9Cs0.1PbI3"};
  static const std::vector<std::string> wbg{"Cs0.2FA0.8Pb(I0.6Br0.4)3", "Cs0.17FA0.83Pb(I0.6Br0.4)3",
                                            "FA0.8Cs0.2Pb(I0.7Br0.3)3", "CsPbI2Br"};
  static const std::vector<std::string> tnd{"Cs0.05FA0.8MA0.15Pb(I0.75Br0.25)3 on SHJ", "Cs0.2FA0.8Pb(I0.7Br0.3)3 on SHJ"};
  static const std::vector<std::string> cigs{"GGI 0.30 / CdS", "GGI 0.35 / Zn(O,S)", "GGI 0.28 RbF-PDT / CdS"};
  static const std::vector<std::string> cdte{"CdSeTe:As", "CdTe:Cu", "CdSeTe / MgZnO"};
  // Needs at least three entries, because the names of the wafer maps index this list with the
  // position modulo 3.
  static const std::vector<std::string> si{"n-Cz 160 µm i/n a-Si:H", "n-Cz 130 µm i/p a-Si:H", "p-FZ 250 µm AlOx"};
  switch (m) {
    case Material::perovskite: return pvk;
    case Material::wide_gap: return wbg;
    case Material::tandem: return tnd;
    case Material::cigs: return cigs;
    case Material::cdte: return cdte;
    case Material::silicon: return si;
  }
  return pvk;
}

const std::vector<std::string> kHtl{"2PACz", "MeO-2PACz", "Me-4PACz", "PTAA", "NiOx / Me-4PACz"};
const std::vector<std::string> kPointComments{"edge", "near scribe line", "dust on glass", "re-measured (focus)",
                                              "pinhole visible", "bubble in encapsulant", "reference spot"};

// One step in the life of a sample. The days count from its fabrication, and one comment is drawn
// from the list: a null pointer becomes a null column, "" an empty text.
struct Stage {
  int day_min, day_max;
  double factor;       // PLQY relative to the first measurement
  double edge_growth;  // dark edge widening
  std::vector<const char*> comments;
};

// Sorted by age. The sample loop moves forward through this list, so a new stage has to go where
// its days fit.
const std::vector<Stage>& stages() {
  static const std::vector<Stage> s{
      {0, 1, 1.0, 1.0, {"As deposited", "Initial PL check", "Reference before encapsulation", "Batch QC", "", nullptr}},
      {1, 3, 1.25, 1.0,
       {"After 1 h light soaking (1 sun, 25 °C)", "After annealing 100 °C / 10 min", "Post-treatment: PEAI passivation",
        "Re-measured after focus correction"}},
      {7, 10, 0.9, 1.6, {"Day 7, stored in N2 glovebox", "Day 7 shelf life (dark, 30 % RH)", ""}},
      {28, 35, 0.62, 2.6,
       {"Damp heat 85 °C / 85 % RH, 500 h", "Day 30 stability check", "After thermal cycling (50 cycles)"}},
      {88, 95, 0.45, 3.6, {"Day 90 stability check", "End of test - crack at the lower left corner", nullptr}},
  };
  return s;
}

// ---------------------------------------------------------------- templates

enum class Pattern { grid, line, center, pixels, edges };

// What one template measures. A grid uses nx and ny and a line uses nx, while the other patterns
// fix their own points; pixels follows the pixel list of the sample.
struct Recipe {
  const char* label;
  Pattern pattern;
  int nx, ny;
  int singles;  // single spectra per point
  // Use 3, 5, 7 or 9, the lengths that sweep_levels can return; another number would disagree with
  // the step count in the texts.
  int sweeps;   // sweep steps per point (0: none)
  double sweep_chance;
  // An index into kNominal, not an area: 2 means 0.25 cm².
  int min_nominal = 0;  // smallest spot allowed
};

// The menu for a fully measured sample, chosen by its layout.
const std::vector<Recipe>& recipes(Layout layout) {
  static const std::vector<Recipe> film{
      {"Center 3x3", Pattern::grid, 3, 3, 2, 5, 0.5},
      {"Map 5x5", Pattern::grid, 5, 5, 1, 3, 0.7},
      {"Map 7x7", Pattern::grid, 7, 7, 1, 3, 0.6},
      {"Map 10x10", Pattern::grid, 10, 10, 1, 3, 0.6},
      {"Line scan X (15 pts)", Pattern::line, 15, 1, 1, 0, 0.0},
      {"Sweep center", Pattern::center, 1, 1, 1, 9, 1.0, 2},
      {"Edge vs center (5 pts)", Pattern::edges, 5, 1, 2, 5, 0.8},
  };
  static const std::vector<Recipe> device{
      {"Pixels A1-A6", Pattern::pixels, 6, 1, 3, 7, 1.0},
      {"Map 7x7", Pattern::grid, 7, 7, 1, 3, 0.6},
      {"Center 3x3", Pattern::grid, 3, 3, 2, 0, 0.0},
      {"Sweep center", Pattern::center, 1, 1, 0, 9, 1.0, 2},
  };
  static const std::vector<Recipe> module{
      {"Map 10x10", Pattern::grid, 10, 10, 1, 3, 0.5},
      {"Line scan across cells (20 pts)", Pattern::line, 20, 1, 1, 0, 0.0},
      {"Center 3x3", Pattern::grid, 3, 3, 2, 5, 0.5},
  };
  static const std::vector<Recipe> wafer{
      {"Wafer map 20x20", Pattern::grid, 20, 20, 1, 3, 0.5},
      {"Center 3x3", Pattern::grid, 3, 3, 2, 5, 1.0},
      {"Line scan X (25 pts)", Pattern::line, 25, 1, 1, 0, 0.0},
  };
  switch (layout) {
    case Layout::film: return film;
    case Layout::device: return device;
    case Layout::module: return module;
    case Layout::wafer: return wafer;
  }
  return film;
}

// 2500 points with one spectrum each and no sweep.
const Recipe kBigMap{"Full map 50x50", Pattern::grid, 50, 50, 1, 0, 0.0};
// Zero singles and zero sweeps: points without spectra. measurement picks by index 0 to 2, so that
// range has to follow the length of this list.
const std::vector<Recipe> kLightRecipes{
    {"Center spot", Pattern::center, 1, 1, 0, 0, 0.0, 2},
    {"Center 3x3", Pattern::grid, 3, 3, 0, 0, 0.0},
    {"Quick check (5 pts)", Pattern::edges, 5, 1, 0, 0, 0.0},
};

// The pixel pointer refers into the sample model, so a spot must not outlive the model it was made
// from.
struct Spot {
  double x, y;
  const Pixel* pixel;
};

// Lists the points in the order the stage visits them and returns through pitch the distance that
// limits the spot size. Coordinates are in mm from a corner of the sample.
std::vector<Spot> spot_positions(const SampleModel& m, const Recipe& r, double& pitch) {
  std::vector<Spot> out;
  const double w = m.width_mm, h = m.height_mm;
  // At least 2 mm, or 8 % of the width: 2 mm for a 25 mm sample, 8 mm for 100 mm. The same margin
  // is used for the height.
  const double mrg = std::max(2.0, 0.08 * w);
  switch (r.pattern) {
    case Pattern::grid: {
      // With 25 mm width and five columns the step is 21 / 4 = 5.25 mm. A single column or row
      // gets step 0 instead of a division by zero.
      const double px = r.nx > 1 ? (w - 2 * mrg) / (r.nx - 1) : 0, py = r.ny > 1 ? (h - 2 * mrg) / (r.ny - 1) : 0;
      // Small grids sit around the centre instead of spanning the whole sample.
      const double sx = r.nx <= 3 ? std::min(px, 0.2 * w) : px, sy = r.ny <= 3 ? std::min(py, 0.2 * h) : py;
      // Centres the grid: the first point lies half the grid's extent before the middle.
      const double x0 = w / 2 - sx * (r.nx - 1) / 2.0, y0 = h / 2 - sy * (r.ny - 1) / 2.0;
      pitch = std::min(sx, sy);
      for (int j = 0; j < r.ny; ++j)
        for (int k = 0; k < r.nx; ++k) {
          // Odd rows run backwards: with three columns, row 1 visits 2, 1, 0.
          const int i = (j % 2 == 0) ? k : r.nx - 1 - k;  // serpentine stage path
          out.push_back({x0 + i * sx, y0 + j * sy, nullptr});
        }
      break;
    }
    case Pattern::line: {
      // Needs at least two points, which the line recipes satisfy.
      const double px = (w - 2 * mrg) / (r.nx - 1);
      pitch = px;
      for (int i = 0; i < r.nx; ++i) out.push_back({mrg + i * px, h / 2, nullptr});
      break;
    }
    case Pattern::center:
      // A single point has no neighbour, so half the width stands in as the limit for the spot.
      pitch = 0.5 * w;
      out.push_back({w / 2, h / 2, nullptr});
      break;
    case Pattern::edges:
      pitch = 0.3 * w;
      out.push_back({w / 2, h / 2, nullptr});
      out.push_back({mrg, mrg, nullptr});
      out.push_back({w - mrg, mrg, nullptr});
      out.push_back({w - mrg, h - mrg, nullptr});
      out.push_back({mrg, h - mrg, nullptr});
      break;
    case Pattern::pixels:
      pitch = 4.0;
      // One point in the centre of each contact pixel, with the pixel already known.
      for (const auto& p : m.pixels) out.push_back({(p.x0 + p.x1) / 2, (p.y0 + p.y1) / 2, &p});
      break;
  }
  for (auto& s : out) {
    // Rounding comes before the pixel lookup, so the pixel matches the coordinates that get
    // stored.
    s.x = round_to(s.x, 3);
    s.y = round_to(s.y, 3);
    if (!s.pixel) s.pixel = m.pixel_at(s.x, s.y);
  }
  return out;
}

// Takes the largest spot whose radius is at most 1.05 times the pitch. With a pitch of 2.1 mm the
// limit is 2.205 mm: index 1 with 2.08 mm fits, index 2 with 2.90 mm does not. In some cases one
// size smaller is taken, and the recipe's minimum wins over the pitch.
int choose_nominal(Rng& rng, double pitch, int min_nominal) {
  int best = 0;
  for (int i = 0; i < 6; ++i)
    if (spot_radius_mm(i) <= 1.05 * pitch) best = i;
  if (best > min_nominal && rng.chance(0.3)) --best;
  return std::max(best, min_nominal);
}

// The same spot reads differently per instrument: index 2 is "0.25 cm²", "0,25", "Spot 0.25cm2" or
// just "0.25". The plain style does not mention a sweep.
std::string laser_text(const Instrument& ins, int nominal, bool sweep, int steps) {
  const std::string n = kNominalText[nominal];
  switch (ins.laser) {
    case LaserStyle::unit_cm2:
      return sweep ? n + " cm², 0.01–3 suns, " + std::to_string(steps) + " steps" : n + " cm²";
    case LaserStyle::decimal_comma:
      return sweep ? comma_decimal(n) + " cm2 sweep (" + std::to_string(steps) + ")" : comma_decimal(n);
    case LaserStyle::spot_words:
      return sweep ? "Spot size " + n + " sweep x" + std::to_string(steps) : "Spot " + n + "cm2";
    case LaserStyle::plain: return n;
  }
  return n;
}

// Intensities in suns, rising. Each list contains 1.0, so that a sweep alone still gives
// point_rows a one-sun value to average.
std::vector<double> sweep_levels(int steps) {
  if (steps <= 3) return {0.3, 1.0, 3.0};
  if (steps == 5) return {0.1, 0.3, 1.0, 2.0, 3.0};
  if (steps == 7) return {0.01, 0.03, 0.1, 0.3, 1.0, 2.0, 3.0};
  return {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 3.0};
}

// Rounds down to a step an instrument would offer: 321 ms becomes 200 ms. Anything below 1 gives
// 1.
double nice_integration_ms(double t) {
  static const double steps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000};
  double best = steps[0];
  for (double s : steps)
    if (s <= t) best = s;
  return best;
}

struct Axis {
  double lo, hi;
};
// The wavelength window in nm has to contain the emission of the material.
Axis detector_range(Material m) {
  switch (m) {
    case Material::cigs:
    case Material::silicon: return {900, 1400};
    case Material::tandem: return {600, 1250};
    default: return {500, 1000};
  }
}

// A slightly curved axis, as from a grating spectrometer. Both ends are exact, since 1.04 - 0.04 =
// 1, but the middle lies at 51 % of the range: 755 nm between 500 and 1000. Needs at least two
// pixels.
std::vector<double> wavelength_axis(Axis a, int pixels, double shift) {
  std::vector<double> wl(static_cast<std::size_t>(pixels));
  const double range = a.hi - a.lo, n = pixels - 1;
  for (int i = 0; i < pixels; ++i) {
    const double t = i / n;
    wl[static_cast<std::size_t>(i)] = round_to(a.lo + shift + range * (1.04 * t - 0.04 * t * t), 3);
  }
  return wl;
}

// A pixel label comes first, then the cell number in a module: a spot to the right of two scribe
// lines is in "Cell 3". A device spot beside the pixels has no label unless the sample is a
// tandem.
std::string subcell_label(const SampleModel& m, const Spot& s) {
  if (s.pixel) return s.pixel->label;
  if (m.layout == Layout::module) {
    int cell = 1;
    for (double sx : m.scribes_x)
      if (s.x > sx) ++cell;
    return "Cell " + std::to_string(cell);
  }
  if (m.material == Material::tandem) return "Top cell";
  return m.layout == Layout::device ? "" : "film";
}

// Voltage loss from the band gap to the radiative limit of the QFLS.
double radiative_deficit(double eg) { return 0.26 + 0.06 * (1.6 - eg); }

// The well-known empirical fill factor formula on the voltage divided by ideality and thermal
// voltage. A ratio of 30 gives (30 - 3.42) / 31 = 0.857.
double pseudo_fill_factor(double qfls, double nid) {
  const double voc = qfls / (nid * kThermalVoltage);
  return (voc - std::log(voc + 0.72)) / (voc + 1.0);
}

// ---------------------------------------------------------------- the generator

Value text_or_null(const std::string& s, bool empty_as_null) {
  // Instruments differ in how they store a missing text: some write null, others an empty string.
  if (s.empty() && empty_as_null) return std::monostate{};
  return s;
}

// Holds the state of one run: id counters, statistics, batch numbers and the queue of unfinished
// pictures. Options and sink are kept by reference and must outlive it.
class Generator {
 public:
  Generator(const GeneratorOptions& o, RowSink& sink) : opt_(o), sink_(sink), prof_(profile_for(o.size)) {
    // Pictures need somewhere to go. Without the image column they can only be files, which takes
    // both the path column and a folder; the constructor refuses other combinations before a row
    // is written.
    has_image_col_ = !o.omitted.count("Pl_Images.image");
    has_path_col_ = !o.omitted.count("Pl_Images.image_path");
    if (!has_image_col_ && (!has_path_col_ || !o.image_dir))
      throw std::runtime_error(
          "without the Pl_Images.image column the images must be files: pass --image-dir (and keep image_path)");
  }

  // The queue is drained before the pro runs start, so the last picture rows are written and
  // counted before the statistics are returned.
  GenerationStats run() {
    scanner();
    while (!pending_images_.empty()) finish_image();
    pro();
    return stats_;
  }

 private:
  struct SpectrumPlan {
    double suns;
    bool sweep;
    int index;
  };

  // Rows go through here to the sink, which keeps the counters in step with what was written.
  void emit(TableId t, Row&& r) {
    ++stats_.rows[static_cast<std::size_t>(t)];
    sink_.add_row(t, std::move(r));
  }

  // Ids start at 1 and rise per table. If 8 is handed out and a gap of 3 is drawn, the next id is
  // 12. The draw comes from the caller's stream, so handing out an id also moves that stream on.
  std::int64_t next_id(TableId t, Rng& rng, double gap_chance = 0.02) {
    auto& c = ids_[static_cast<std::size_t>(t)];
    const std::int64_t id = ++c;
    if (rng.chance(gap_chance)) c += rng.range(1, 4);  // rows deleted over the years leave gaps
    return id;
  }

  // ------------------------------------------------------------ scanner family
  void scanner() {
    const std::int64_t t0 = epoch(prof_.start_year, 1, 8, 8);
    const std::int64_t t1 = epoch(2025, 11, 28, 8);
    // The first batches cover every material and layout so that even the small set shows all.
    static const std::pair<Material, Layout> forced[] = {
        {Material::perovskite, Layout::film},  {Material::perovskite, Layout::device},
        {Material::wide_gap, Layout::film},    {Material::silicon, Layout::wafer},
        {Material::tandem, Layout::device},    {Material::perovskite, Layout::module},
        {Material::cigs, Layout::film},        {Material::cdte, Layout::module},
        {Material::wide_gap, Layout::device},  {Material::cigs, Layout::module},
    };
    std::vector<int> big_at;
    // Spreads the wafer maps over the sample numbers. The medium set with 3 maps in 3000 samples
    // gives 40, 1013 and 1986; the small set has none.
    for (int j = 0; j < prof_.big_maps; ++j) big_at.push_back(40 + j * (prof_.samples - 80) / std::max(1, prof_.big_maps));
    int index = 0, batch_no = 0;
    while (index < prof_.samples) {
      // The second argument separates the uses of the seed: 1 for batches, 2 for samples, 3 for
      // pro runs and 4 for the unnamed ones.
      Rng brng = Rng::derive(opt_.seed, 1, static_cast<std::uint64_t>(batch_no));
      Material mat;
      Layout lay;
      // In the small set a batch has at most 3 samples, so nine batches use at most 27 of the 30
      // and the tenth still gets one.
      if (batch_no < static_cast<int>(std::size(forced))) {
        mat = forced[batch_no].first;
        lay = forced[batch_no].second;
      } else {
        // One weight per material in the order of the enum, because the drawn index is cast to it.
        static const double w[] = {0.42, 0.14, 0.08, 0.12, 0.1, 0.14};
        mat = static_cast<Material>(brng.weighted(w));
        lay = layout_for(mat, brng);
      }
      const int size = static_cast<int>(opt_.size == DemoSize::small ? brng.range(2, 3) : brng.range(2, 8));
      // Dates rise with the sample number. The last 120 days stay free, so that even the stage up
      // to day 95 ends before t1.
      const double frac = static_cast<double>(index) / prof_.samples;
      const std::int64_t bdate = t0 + static_cast<std::int64_t>(frac * static_cast<double>(t1 - t0 - 120 * 86400)) +
                                 brng.range(0, 86400 * 2);
      const Civil c = civil_from_days(bdate / 86400);
      const int yy = c.y % 100;
      // Batches are numbered per material and year, counting from 1.
      const int bnum = ++batch_counter_[static_cast<std::size_t>(mat)][static_cast<std::size_t>(c.y - 2000)];
      const std::string comp = brng.pick(std::span<const std::string>(compositions(mat)));
      const std::string htl = brng.pick(std::span<const std::string>(kHtl));
      // The last batch may be cut short when the number of samples is reached.
      for (int pos = 1; pos <= size && index < prof_.samples; ++pos, ++index) {
        const bool big = std::find(big_at.begin(), big_at.end(), index) != big_at.end();
        char nm[64];
        std::snprintf(nm, sizeof nm, "%s-%02d-%03d-%02d ", material_code(big ? Material::silicon : mat), yy, bnum, pos);
        std::string name = nm;
        // A wafer map takes the place of the batch's next sample and is silicon whatever the batch
        // is made of.
        const Material smat = big ? Material::silicon : mat;
        const Layout slay = big ? Layout::wafer : lay;
        if (big)
          name += compositions(Material::silicon)[static_cast<std::size_t>(pos) % 3];
        else if (mat == Material::perovskite || mat == Material::wide_gap || mat == Material::tandem)
          name += comp + " / " + htl;
        else
          name += comp;
        if (slay == Layout::device) name += ", 6-pixel device";
        if (slay == Layout::module) name += ", mini-module";
        // The samples of a batch are made half an hour apart.
        sample(index, name, smat, slay, bdate + pos * 1800, big);
      }
      ++batch_no;
    }
  }

  // The weighted draw is cast to the enum, so its first three values must stay in the order of
  // these weights.
  Layout layout_for(Material m, Rng& r) {
    switch (m) {
      case Material::silicon: return Layout::wafer;
      case Material::tandem: return Layout::device;
      case Material::cigs:
      case Material::cdte: return r.chance(0.5) ? Layout::film : Layout::module;
      default: {
        static const double w[] = {0.5, 0.36, 0.14};
        return static_cast<Layout>(r.weighted(w));
      }
    }
  }

  void sample(int index, const std::string& name, Material mat, Layout lay, std::int64_t fab_time, bool big) {
    // A stream per sample: its content does not depend on how much the samples before it drew. The
    // ids still do, through the shared counters.
    Rng rng = Rng::derive(opt_.seed, 2, static_cast<std::uint64_t>(index));
    const std::int64_t sid = next_id(TableId::samples, rng);
    SampleModel model = SampleModel::make(rng, mat, lay);
    // The draw happens only if the first two conditions are false.
    const bool full = big || prof_.full_fraction >= 1.0 || rng.chance(prof_.full_fraction);
    // A calibration slide that was never measured through, and an aborted run on another sample:
    // both happen in real lab databases and the tree must cope.
    const bool never_measured = opt_.size == DemoSize::small ? index == 17 : rng.chance(0.004);
    // The slide takes the two-digit year from the normal name: "PVK-24-001-02 ..." at index 17
    // becomes "TEST-24-17 stage calibration slide".
    emit(TableId::samples, {sid, never_measured ? "TEST-" + name.substr(name.find('-') + 1, 2) + "-" +
                                                      std::to_string(index) + " stage calibration slide"
                                                : name});
    static const double wcount[] = {0.45, 0.33, 0.15, 0.07};
    // The drawn index plus one, so one to four measurements.
    int nmeas = never_measured ? 1 : static_cast<int>(rng.weighted(wcount)) + 1;
    if (big) nmeas = std::max(nmeas, 1);
    std::int64_t t = fab_time + rng.range(3600, 6 * 3600);
    int stage = 0;
    for (int k = 0; k < nmeas && stage < static_cast<int>(stages().size()); ++k) {
      const Stage& st = stages()[static_cast<std::size_t>(stage)];
      const std::int64_t day = rng.range(st.day_min, st.day_max);
      // The stage's day, between 8 and 17 o'clock, but at least half an hour after the previous
      // measurement so that the times keep rising.
      t = std::max(t + 1800, (fab_time / 86400 + day) * 86400 + rng.range(8 * 3600, 17 * 3600));
      const bool aborted = never_measured || (opt_.size == DemoSize::small ? (index == 5 && k == nmeas - 1)
                                                                              : rng.chance(0.01));
      measurement(rng, sid, model, st, t, full, big && k == 0, aborted, index, k);
      ++stage;
      // Now and then a stage is left out: after the first one the index goes from 1 to 2, straight
      // to day 7. The cap keeps the index inside the list.
      if (rng.chance(0.25)) stage = std::min(stage + 1, static_cast<int>(stages().size()) - 1);
    }
    if (opt_.size == DemoSize::small && index == 5 && nmeas < 2) {
      measurement(rng, sid, model, stages()[1], t + 7200, full, false, true, index, 1);
    }
  }

  // Wafers have their own instrument. In the small set the first measurement cycles through the
  // other three by sample index, so each of them appears; otherwise the choice is weighted.
  const Instrument& instrument_for(Rng& rng, const SampleModel& m, int index, int k) {
    if (m.layout == Layout::wafer) return kInstruments[3];
    if (opt_.size == DemoSize::small && k == 0) return kInstruments[index % 3];
    static const double w[] = {0.5, 0.3, 0.2};
    return kInstruments[rng.weighted(w)];
  }

  // Writes one measurement and then its templates and pictures, passing the clock from one
  // template to the next.
  void measurement(Rng& rng, std::int64_t sid, const SampleModel& model, const Stage& st, std::int64_t start, bool full,
                   bool big, bool aborted, int sample_index, int k) {
    const std::int64_t mid = next_id(TableId::measurements, rng);
    const Instrument& ins = instrument_for(rng, model, sample_index, k);
    const char* comment = aborted ? (rng.chance(0.5) ? "Aborted: stage limit switch" : "Cancelled by operator")
                                  : st.comments[static_cast<std::size_t>(rng.range(0, static_cast<std::int64_t>(st.comments.size()) - 1))];
    emit(TableId::measurements,
         {mid, sid, comment ? Value(std::string(comment)) : Value(std::monostate{}), format_datetime(start)});
    // An aborted run keeps its row but has no templates, points or pictures below it.
    if (aborted) return;
    // Silicon follows the stage factor without the extra spread between measurements.
    const double factor = st.factor * (model.material == Material::silicon ? 1.0 : rng.lognormal(1.0, 0.08));
    const double edge = st.edge_growth;
    std::int64_t t = start + rng.range(30, 120);

    std::vector<const Recipe*> chosen;
    if (big) chosen.push_back(&kBigMap);
    if (full) {
      const auto& menu = recipes(model.layout);
      // One to three templates; the wafer map already counts as one.
      const int n = static_cast<int>(rng.range(1, 3)) - (big ? 1 : 0);
      std::vector<std::size_t> order(menu.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      // Shuffles with the generator's own random numbers, since std::shuffle may order differently
      // with another standard library. Taking the first n entries then gives no template twice.
      for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[static_cast<std::size_t>(rng.range(0, static_cast<std::int64_t>(i) - 1))]);
      for (int i = 0; i < n && i < static_cast<int>(order.size()); ++i) chosen.push_back(&menu[order[static_cast<std::size_t>(i)]]);
    } else {
      const int n = static_cast<int>(rng.range(1, 2));
      // Drawn independently, so the same light recipe can come twice.
      for (int i = 0; i < n; ++i) chosen.push_back(&kLightRecipes[static_cast<std::size_t>(rng.range(0, 2))]);
    }
    // Each template starts 20 to 90 seconds after the previous one has ended.
    for (const Recipe* r : chosen) t = template_rows(rng, mid, model, ins, *r, factor, edge, t, full) + rng.range(20, 90);
    if (full) images(rng, mid, model, ins, edge, start);
  }

  // Writes one template with its points and returns the time at which the last point ended.
  std::int64_t template_rows(Rng& rng, std::int64_t mid, const SampleModel& model, const Instrument& ins,
                             const Recipe& r, double factor, double edge, std::int64_t t, bool with_spectra) {
    const std::int64_t tid = next_id(TableId::templates, rng);
    double pitch = 1;
    const auto spots = spot_positions(model, r, pitch);
    const int nominal = choose_nominal(rng, pitch, r.min_nominal);
    // The chance is drawn only if spectra are wanted and the recipe has a sweep.
    const int steps = with_spectra && r.sweeps > 0 && rng.chance(r.sweep_chance) ? r.sweeps : 0;
    const int singles = with_spectra ? r.singles : 0;
    std::string tname = r.label;
    // Builds names such as "Map 5x5 (5.3 mm pitch) @ 0.1 cm², sweep 3".
    if (r.pattern == Pattern::grid && r.nx > 3) tname += " (" + fmt("%.1f", pitch) + " mm pitch)";
    tname += std::string(" @ ") + kNominalText[nominal] + " cm²";
    if (steps) tname += ", sweep " + std::to_string(steps);
    emit(TableId::templates, {tid, mid, tname});

    const std::string settings = settings_text(ins, rng, steps);
    // A template that only sweeps leaves the single-spot text empty; a light one still names its
    // spot.
    const std::string ls = singles > 0 || steps == 0 ? laser_text(ins, nominal, false, 0) : "";
    const std::string lw = steps > 0 ? laser_text(ins, nominal, true, steps) : "";
    // One axis per template, shifted a little for two of the instruments. Its text is formatted
    // once here and reused for each spectrum.
    const std::vector<double> wl = wavelength_axis(detector_range(model.material), 256,
                                                   ins.folder[4] == 'b' ? 1.7 : ins.folder[4] == 'c' ? -2.3 : 0.0);
    const std::string wl_text = format_array(wl, ins.arrays, 3);
    int no = 0;
    for (const Spot& s : spots) {
      ++no;
      t = point_rows(rng, tid, no, s, model, ins, nominal, singles, steps, factor, edge, t, ls, lw, settings, wl, wl_text);
    }
    return t;
  }

  // Temperature and focus are drawn before the style is looked at, so the style that returns an
  // empty text uses up the same random numbers.
  std::string settings_text(const Instrument& ins, Rng& rng, int steps) {
    const double temp = round_to(rng.normal(25.0, 0.3), 1);
    const double focus = round_to(rng.normal(0.1, 0.05), 2);
    switch (ins.laser) {
      case LaserStyle::unit_cm2:
        return "λexc 532 nm | ND auto | t_int auto (max 2000 ms) | avg 3 | LP 550 nm | stage " + fmt("%.1f", temp) +
               " °C | focus " + fmt("%+.2f", focus) + " mm" + (steps ? " | sweep log" : "");
      case LaserStyle::decimal_comma:
        return "exc=532nm;avg=3;filter=LP550;T=" + comma_decimal(fmt("%.1f", temp)) + "C;focus=" +
               comma_decimal(fmt("%.2f", focus));
      case LaserStyle::spot_words: return "";
      case LaserStyle::plain: return "exc 532 nm, avg 1, map speed 4 pts/s, T " + fmt("%.1f", temp) + " °C";
    }
    return "";
  }

  // The same three values in three notations: "1,600;25,60;0,850", "1.60/25.6/0.85" or "Eg 1.600
  // eV | Jsc 25.60 mA/cm² | EQE 85.0 %". The first separates with semicolons because the comma is
  // the decimal sign.
  std::string bje_text(const Instrument& ins, double eg, double jsc, double eqe) {
    if (ins.decimal_comma)
      return comma_decimal(fmt("%.3f", eg)) + ";" + comma_decimal(fmt("%.2f", jsc)) + ";" + comma_decimal(fmt("%.3f", eqe));
    if (ins.laser == LaserStyle::spot_words) return fmt("%.2f", eg) + "/" + fmt("%.1f", jsc) + "/" + fmt("%.2f", eqe);
    return "Eg " + fmt("%.3f", eg) + " eV | Jsc " + fmt("%.2f", jsc) + " mA/cm² | EQE " + fmt("%.1f", eqe * 100) + " %";
  }

  // Simulates one point: true values from the sample model, then the spectra, then the results
  // averaged from them. Returns the start time of the next point.
  std::int64_t point_rows(Rng& rng, std::int64_t tid, int no, const Spot& s, const SampleModel& model,
                          const Instrument& ins, int nominal, int singles, int steps, double factor, double edge,
                          std::int64_t t, const std::string& ls, const std::string& lw, const std::string& settings,
                          const std::vector<double>& wl, const std::string& wl_text) {
    const std::int64_t pid = next_id(TableId::measurement_points, rng, 0.004);
    const double pf = model.pl_factor(s.x, s.y, edge);
    // PLQY in percent at one sun: the sample's median times its ageing, the position on the sample
    // and a small spread.
    const double plqy1 = model.plqy_median * factor * pf * rng.lognormal(1.0, 0.04);
    const double eg = model.bandgap(s.x, s.y) + rng.normal(0, 0.0012);
    const double peak = eg - model.stokes_ev;
    // The noise must not push the ideality factor below 1.
    const double nid = std::clamp(model.ideality(s.x, s.y, pf) + rng.normal(0, 0.025), 1.0, 2.6);
    const double qrad = eg - radiative_deficit(eg);
    const double jsc = model.jsc_ma_cm2(eg);
    const double real_area = kRealArea[nominal] * (1.0 + rng.normal(0, 0.006));
    const std::int64_t point_time = t;

    // Spectra first: the point's results are what the instrument evaluated from them.
    double sum_orvy = 0, sum_q = 0;
    int n_orvy = 0;
    std::int64_t ms = 0;  // since the point started
    // Adds one spectrum row. It also moves the point's clock forward and feeds the averages, so
    // the calls have to be made in time order.
    auto spectrum = [&](int index, double suns, bool sweep) {
      const TableId table = sweep ? TableId::spectra_sweep : TableId::spectra;
      const std::int64_t sp = next_id(table, rng, 0.003);
      // The yield follows a power law in the intensity: with ideality 1.5, 0.01 suns gives
      // 0.01^0.5, a tenth of the one-sun value.
      const double orvy = plqy1 * std::pow(suns, nid - 1.0) * (1.0 + rng.normal(0, 0.015));
      // Yield is in percent, hence the division by 100; the lower bound keeps the logarithm
      // finite.
      const double q_orvy = qrad + kThermalVoltage * std::log(suns) + kThermalVoltage * std::log(std::max(orvy, 1e-6) / 100.0);
      const double cps = 140.0 * orvy * suns * std::sqrt(real_area / 0.136);
      // Aims at 45000 counts without going over. At 140 counts per ms this asks for 321 ms, is set
      // to 200 ms and collects 28000 counts.
      const double t_int = nice_integration_ms(std::clamp(45000.0 / std::max(cps, 1e-3), 1.0, 5000.0));
      const double counts = cps * t_int;
      // The error shrinks with the signal: at 28000 counts the spread is about 0.0016 eV.
      const double het = q_orvy + model.het_offset_ev + rng.normal(0, 0.0015 + 0.02 / std::sqrt(std::max(counts, 1.0)));
      const double conf = std::clamp(0.99 - 0.35 * std::exp(-counts / 6000.0) + rng.normal(0, 0.008), 0.4, 0.999);
      const double delay = sweep ? 2.0 : 0.5;
      // Singles count, and from a sweep just the step at about one sun; the other intensities
      // would shift the point's averages.
      if (!sweep || std::fabs(suns - 1.0) < 0.05) {
        sum_orvy += orvy;
        sum_q += q_orvy;
        ++n_orvy;
      }
      const std::int64_t at_ms = point_time * 1000 + ms + 350;
      // Three exposures, the delay and some overhead: 200 ms with a delay of 0.5 s takes 1220 ms.
      ms += static_cast<std::int64_t>(t_int * 3 + delay * 1000 + 120);
      std::vector<double> inten(wl.size());
      for (std::size_t i = 0; i < wl.size(); ++i) {
        double shape = pl_line_shape(wl[i], peak, model.sigma_ev);
        if (model.second_peak_ratio > 0) shape += model.second_peak_ratio * pl_line_shape(wl[i], model.second_peak_ev, 0.032);
        const double c = counts * shape;
        // Shot noise plus a fixed readout noise of 8 counts, which remains where there is no
        // light. Values can therefore be slightly negative.
        const double noisy = c + rng.normal(0, std::sqrt(c + 64.0));
        // Stored per ms, so spectra with different integration times can be compared.
        inten[i] = noisy / t_int;
      }
      // Only contacted cells have a source-measure unit: it holds them at open circuit.
      const bool film = !(s.pixel || model.layout == Layout::module);
      // Values by position: their order has to follow the columns of the two spectra tables, which
      // share this layout.
      Row row{sp,
              pid,
              static_cast<std::int64_t>(index),
              format_datetime(at_ms / 1000, static_cast<int>(at_ms % 1000)),
              round_to(orvy, 4),
              round_to(q_orvy, 4),
              round_to(het, 4),
              round_to(conf, 3),
              round_to(suns, 4),
              round_to(suns * jsc * kHcOverE / 532.0, 3),
              film ? Value(std::monostate{}) : Value(round_to(q_orvy - 0.028 + rng.normal(0, 0.004), 4)),
              film ? Value(std::monostate{}) : Value(round_to(rng.normal(0, 0.002), 4)),
              t_int,
              delay,
              round_to(eg, 4),
              round_to(jsc, 2),
              round_to(model.eqe_laser, 3),
              kNominal[nominal],
              round_to(s.pixel ? model.pixel_area_cm2 : real_area, 4),
              subcell_label(model, s),
              wl_text,
              format_array(inten, ins.arrays, -4)};
      emit(table, std::move(row));
    };
    for (int i = 1; i <= singles; ++i) spectrum(i, 1.0 + rng.normal(0, 0.01), false);
    if (steps) {
      int i = 0;
      // The numbering starts again at 1, because a sweep goes to its own table.
      for (double lv : sweep_levels(steps)) spectrum(++i, lv * (1.0 + rng.normal(0, 0.01)), true);
    }
    // Light templates store only the instrument's online evaluation.
    if (n_orvy == 0) {
      // Without a one-sun spectrum the averages would divide by zero; the model values stand in as
      // a single sample.
      sum_orvy = plqy1;
      sum_q = qrad + kThermalVoltage * std::log(std::max(plqy1, 1e-6) / 100.0);
      n_orvy = 1;
    }
    const double plqy = sum_orvy / n_orvy, qfls = sum_q / n_orvy;
    // Points that emit less than 3 % of the sample's median often have no peak energy, as if the
    // fit had found nothing.
    const bool fit_failed = plqy < 0.03 * model.plqy_median && rng.chance(0.6);
    // An ideality factor takes several intensities, so it needs a sweep; light templates have it
    // about half the time. The fill factor follows it and is null with it.
    const bool has_nid = steps >= 3 || (singles == 0 && rng.chance(0.5));
    const double nid_r = round_to(nid + rng.normal(0, 0.02), 4);
    std::string comment;
    if (rng.chance(0.06)) comment = rng.pick(std::span<const std::string>(kPointComments));
    Value area_real;
    if (ins.area == AreaUnit::cm2) area_real = round_to(real_area, 4);
    else if (ins.area == AreaUnit::mm2) area_real = round_to(real_area * 100.0, 2);
    // Written after its spectra, which already refer to this id, so the sink sees the child rows
    // before their parent.
    emit(TableId::measurement_points,
         {pid,
          tid,
          static_cast<std::int64_t>(no),
          s.x,
          s.y,
          text_or_null(comment, ins.empty_as_null),
          bje_text(ins, eg, jsc, model.eqe_laser),
          text_or_null(ls, ins.empty_as_null),
          text_or_null(lw, ins.empty_as_null),
          ins.laser == LaserStyle::spot_words ? Value(std::monostate{}) : Value(settings),
          round_to(plqy, 4),
          fit_failed ? Value(std::monostate{}) : Value(round_to(peak + rng.normal(0, 0.0008), 4)),
          round_to(qfls, 4),
          has_nid ? Value(nid_r) : Value(std::monostate{}),
          has_nid ? Value(round_to(pseudo_fill_factor(qfls, nid_r), 4)) : Value(std::monostate{}),
          format_datetime(point_time),
          area_real});
    // Adds 1.2 s for the stage move and rounds down to whole seconds, at least 2: 1220 ms gives 2
    // s.
    return point_time + std::max<std::int64_t>(2, (ms + 1200) / 1000);
  }

  // Images are drawn and compressed on worker threads; rows are emitted in scheduling order, so
  // the output does not depend on thread timing.
  struct PendingImage {
    // Its columns 2 and 3 are filled in finish_image, once the picture exists.
    Row row;  // image and image_path still empty
    bool as_blob, as_file;
    std::string rel;
    std::future<Bytes> png;
  };

  // Schedules the pictures of one measurement. All random draws happen here on the calling thread;
  // the workers get just a noise seed.
  void images(Rng& rng, std::int64_t mid, const SampleModel& model, const Instrument& ins, double edge,
              std::int64_t start) {
    if (rng.chance(0.04)) return;  // camera switched off for this run
    const int count = rng.chance(0.05) ? 2 : 1;
    for (int n = 0; n < count; ++n) {
      const std::int64_t iid = next_id(TableId::pl_images, rng);
      const ImageFrame frame = frame_for(model, ins.px_per_mm, ins.origin_x, ins.origin_y);
      const std::uint64_t noise_seed = rng.next();
      ImageStorage storage = ins.storage;
      // The order of these three steps decides. An instrument that stores both uses the file alone
      // half the time; without a folder or path column the picture goes into the row; a missing
      // image column overrules that, and the constructor has made sure that files are then
      // possible.
      if (storage == ImageStorage::both && rng.chance(0.5)) storage = ImageStorage::path;
      if (!opt_.image_dir || !has_path_col_) storage = ImageStorage::blob;
      if (!has_image_col_) storage = ImageStorage::path;
      PendingImage p;
      p.as_blob = storage != ImageStorage::path;
      p.as_file = storage != ImageStorage::blob;
      if (p.as_file) {
        const Civil c = civil_from_days(start / 86400);
        char rel[96];
        // Gives "pls-a/2024/03/M000042_PL.png" for measurement 42; a second picture ends in
        // "_PL_2.png".
        std::snprintf(rel, sizeof rel, "%s/%04d/%02u/M%06lld_PL%s.png", ins.folder, c.y, c.m,
                      static_cast<long long>(mid), n ? "_2" : "");
        p.rel = rel;
      }
      p.row.reserve(7);
      p.row.emplace_back(iid);
      p.row.emplace_back(mid);
      p.row.emplace_back(std::monostate{});
      p.row.emplace_back(std::monostate{});
      for (double v : {ins.px_per_mm, ins.origin_x, ins.origin_y}) {
        if (ins.calibrated) p.row.emplace_back(v);
        else p.row.emplace_back(std::monostate{});
      }
      // The model is captured by value, because the sample may be finished and gone while the
      // worker is still drawing.
      p.png = std::async(std::launch::async, [model, frame, edge, noise_seed] {
        return encode_png(render_pl_image(model, frame, edge, noise_seed));
      });
      // The queue is then cut back to its limit, which bounds the memory held by finished but
      // unwritten pictures.
      pending_images_.push_back(std::move(p));
      while (pending_images_.size() > max_inflight_) finish_image();
    }
  }

  // Takes the oldest picture, even if later ones are ready. get() waits for the worker and passes
  // on an exception thrown there.
  void finish_image() {
    PendingImage p = std::move(pending_images_.front());
    pending_images_.pop_front();
    Bytes png = p.png.get();
    if (p.as_file) {
      // The file comes before the row: if writing fails, the exception leaves no row that names a
      // missing file.
      write_image_file(p.rel, png);
      p.row[3] = p.rel;
    }
    if (p.as_blob) {
      // Count the size before the bytes are moved into the row.
      stats_.image_blob_bytes += static_cast<std::int64_t>(png.size());
      p.row[2] = std::move(png);
    }
    emit(TableId::pl_images, std::move(p.row));
  }

  void write_image_file(const std::string& rel, const Bytes& png) {
    const std::filesystem::path p = *opt_.image_dir / rel;
    // An error here is not reported by itself; opening the file then fails and the check below
    // throws.
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing flushes the buffer, so the check that follows also notices a full disk.
    f.close();
    if (!f) throw std::runtime_error("cannot write image file " + p.string());
    ++stats_.image_files;
    stats_.image_file_bytes += static_cast<std::int64_t>(png.size());
  }

  // ------------------------------------------------------------ pro family
  struct ProRun {
    std::int64_t start;
    std::string name;
    bool name_null;
    int kind;  // 0 stability, 1 segregation, 2 sweep only, 3 reference, 4 single + sweep
    // Seed of the run's own stream for its spectra, kept so that sorting the runs does not change
    // their content.
    std::uint64_t stream;
  };

  // Plans all runs first, sorts them by start time and only then writes them, so that ids rise
  // with time as in a table that grew over the years.
  void pro() {
    const std::int64_t t0 = epoch(prof_.start_year, 2, 1, 9);
    const std::int64_t t1 = epoch(2025, 11, 25, 9);
    std::vector<ProRun> runs;
    for (int i = 0; i < prof_.pro_runs; ++i) {
      Rng r = Rng::derive(opt_.seed, 3, static_cast<std::uint64_t>(i));
      ProRun run;
      // Drawn first, so the draws for date and name below do not affect the spectra.
      run.stream = r.next();
      // Runs start during working hours; long ones go on overnight.
      const std::int64_t day = (t0 + static_cast<std::int64_t>(r.uniform() * static_cast<double>(t1 - t0))) / 86400;
      run.start = day * 86400 + r.range(8 * 3600, 18 * 3600);
      static const double kw[] = {0.35, 0.15, 0.15, 0.1, 0.25};
      // The first five runs of the small set cover the five kinds.
      run.kind = opt_.size == DemoSize::small && i < 5 ? i : static_cast<int>(r.weighted(kw));
      const Civil c = civil_from_days(run.start / 86400);
      char code[48];
      std::snprintf(code, sizeof code, "%s-%02d-%03d-%02d", run.kind == 1 ? "WBG" : "PVK", c.y % 100,
                    static_cast<int>(r.range(1, 140)), static_cast<int>(r.range(1, 8)));
      run.name_null = false;
      switch (run.kind) {
        case 0: run.name = std::string(code) + (r.chance(0.5) ? " MPP stability 1 sun 65 °C" : " light soaking 1 sun"); break;
        case 1: run.name = std::string(code) + " halide segregation 1 sun"; break;
        case 2: run.name = r.chance(0.4) || i == 2 ? "PVK/Si tandem T" + std::to_string(r.range(1, 9)) + " intensity sweep"
                                         : std::string(code) + " intensity sweep"; break;
        case 3: {
          char d[32];
          std::snprintf(d, sizeof d, "%04d-%02u-%02u", c.y, c.m, c.d);
          run.name = std::string("R6G reference cuvette ") + d;
          break;
        }
        default: run.name = std::string(code) + " PLQY + sweep"; break;
      }
      runs.push_back(std::move(run));
    }
    // Unnamed runs: the pro lists ignore them, the tables still hold them.
    for (int i = 0; i < 2; ++i) {
      Rng r = Rng::derive(opt_.seed, 4, static_cast<std::uint64_t>(i));
      // One with a null name, one with an empty name.
      const std::int64_t day = (t0 + static_cast<std::int64_t>(r.uniform() * static_cast<double>(t1 - t0))) / 86400;
      // Both count as reference runs. The draws inside the braces are evaluated from left to
      // right, so start time and stream are well defined.
      runs.push_back({day * 86400 + r.range(8 * 3600, 18 * 3600), "", i == 0, 3, r.next()});
    }
    // A stable sort keeps runs with equal start times in the order they were made, so the output
    // stays repeatable.
    std::stable_sort(runs.begin(), runs.end(), [](const ProRun& a, const ProRun& b) { return a.start < b.start; });
    for (const auto& run : runs) pro_run(run);
  }

  // Fixes the material values of one run, then writes its time series or sweep according to its
  // kind.
  void pro_run(const ProRun& run) {
    Rng rng(run.stream);
    const bool reference = run.kind == 3;
    const double eg = reference ? 2.21 : run.kind == 1 ? rng.uniform(1.72, 1.78) : rng.uniform(1.54, 1.63);
    const double sigma = reference ? 0.07 : rng.uniform(0.038, 0.05);
    const double plqy = reference ? rng.uniform(88, 95) : std::clamp(rng.lognormal(4.0, 0.7), 0.3, 30.0);
    const double nid = rng.uniform(1.2, 1.6);
    // The photocurrent falls as the gap widens: 25.6 at 1.6 eV, 21.55 at 1.75 eV. The reference
    // dye delivers none.
    const double jsc = reference ? 0.0 : 25.6 - (eg - 1.6) * 27;
    const double real_area = kRealArea[2] * (1 + rng.normal(0, 0.005));
    const std::vector<double> wl = wavelength_axis({450, 1050}, 256, 0.0);
    const std::string wl_text = format_array(wl, ArrayStyle::json_compact, 3);
    // Writes one spectrum row. seg is the share of light that comes from the segregated phase, 0
    // for none; suns and yield must be above 0 because of the logarithms.
    auto emit_one = [&](TableId table, int index, std::int64_t at_ms, double suns, double orvy, double seg) {
      const std::int64_t id = next_id(table, rng, 0.003);
      const double qrad = eg - radiative_deficit(eg);
      const double q = qrad + kThermalVoltage * std::log(suns) + kThermalVoltage * std::log(orvy / 100.0);
      const double cps = 140.0 * orvy * suns;
      const double t_int = nice_integration_ms(std::clamp(45000.0 / cps, 1.0, 5000.0));
      const double counts = cps * t_int;
      std::vector<double> raw(wl.size()), corr(wl.size());
      for (std::size_t i = 0; i < wl.size(); ++i) {
        double shape = pl_line_shape(wl[i], eg - 0.012, sigma);
        // Moves part of the emission to a second peak at 1.655 eV, which shines 1.6 times as
        // strongly per share.
        if (seg > 0) shape = (1 - seg) * shape + seg * 1.6 * pl_line_shape(wl[i], 1.655, 0.035);
        const double c = counts * shape;
        // The detector offset climbs slightly along the pixels, from 982 to about 985 at the last
        // of 256.
        const double dark = 982.0 + 0.012 * static_cast<double>(i);
        // Raw counts are whole numbers and not negative. The corrected spectrum is computed from
        // them, so both stored arrays agree.
        raw[i] = std::max(0.0, std::round(dark + c + rng.normal(0, std::sqrt(c + 36.0))));
        corr[i] = (raw[i] - dark) / t_int;
      }
      Value name = run.name_null ? Value(std::monostate{}) : Value(run.name);
      // Matches the pro tables by position: the run name stands where the scanner rows have the
      // point id, and the raw counts are added at the end.
      emit(table, {id,
                   name,
                   static_cast<std::int64_t>(index),
                   format_datetime(at_ms / 1000, static_cast<int>(at_ms % 1000)),
                   round_to(orvy, 4),
                   reference ? Value(std::monostate{}) : Value(round_to(q, 4)),
                   reference ? Value(std::monostate{}) : Value(round_to(q + rng.normal(0.002, 0.002), 4)),
                   round_to(std::clamp(0.99 - 0.35 * std::exp(-counts / 6000.0) + rng.normal(0, 0.008), 0.4, 0.999), 3),
                   round_to(suns, 4),
                   round_to(suns * (reference ? 25.0 : jsc) * kHcOverE / 532.0, 3),
                   Value(std::monostate{}),
                   Value(std::monostate{}),
                   t_int,
                   1.0,
                   round_to(eg, 4),
                   reference ? Value(std::monostate{}) : Value(round_to(jsc, 2)),
                   reference ? Value(std::monostate{}) : Value(round_to(rng.uniform(0.82, 0.9), 3)),
                   kNominal[2],
                   round_to(real_area, 4),
                   reference ? "cuvette" : "film",
                   wl_text,
                   format_array(corr, ArrayStyle::json_compact, -4),
                   format_array(raw, ArrayStyle::json_compact, 0)});
    };
    std::int64_t ms = run.start * 1000 + rng.range(0, 999);
    switch (run.kind) {
      case 0: {
        const int n = static_cast<int>(rng.range(12, 48));
        const double step_s = static_cast<double>(rng.range(5, 30) * 60);
        for (int i = 0; i < n; ++i) {
          const double th = i * step_s / 3600.0;
          // A rise of up to 40 % within hours against a slow decay over 60 h: after 1.5 h the
          // factor is 1.25 * 0.975 = 1.22.
          const double trend = (1 + 0.4 * (1 - std::exp(-th / 1.5))) * std::exp(-th / 60.0);
          emit_one(TableId::orvy_spectra, i, ms, 1.0 + rng.normal(0, 0.005), plqy * trend * (1 + rng.normal(0, 0.01)), 0);
          ms += static_cast<std::int64_t>(step_s * 1000) + rng.range(0, 900);
        }
        break;
      }
      case 1: {
        const int n = static_cast<int>(rng.range(20, 40));
        for (int i = 0; i < n; ++i) {
          // Approaches 0.85: at index 12 it is 0.54, and the yield is then about 2.07 times its
          // start value.
          const double seg = 0.85 * (1 - std::exp(-i / 12.0));
          emit_one(TableId::orvy_spectra, i, ms, 1.0, plqy * (1 + 2.0 * seg), seg);
          ms += 30000 + rng.range(0, 400);
        }
        break;
      }
      case 3: {
        const int n = static_cast<int>(rng.range(3, 6));
        for (int i = 0; i < n; ++i) {
          // A reference stays constant apart from a small measuring error.
          emit_one(TableId::orvy_spectra, i, ms, 1.0, plqy * (1 + rng.normal(0, 0.004)), 0);
          ms += 20000 + rng.range(0, 900);
        }
        break;
      }
      // Handles kinds 2 and 4. Kind 4 repeats single spectra first and then sweeps 7 levels; kind
      // 2 goes straight to 9 levels.
      default: {
        if (run.kind == 4) {
          const int n = static_cast<int>(rng.range(3, 12));
          for (int i = 0; i < n; ++i) {
            emit_one(TableId::orvy_spectra, i, ms, 1.0, plqy * (1 + rng.normal(0, 0.01)), 0);
            ms += 15000 + rng.range(0, 900);
          }
        }
        // The index restarts at 0, since the sweep is written to another table.
        int i = 0;
        for (double lv : sweep_levels(run.kind == 4 ? 7 : 9)) {
          emit_one(TableId::orvy_spectra_sweep, i++, ms, lv, plqy * std::pow(lv, nid - 1.0) * (1 + rng.normal(0, 0.01)), 0);
          ms += 8000 + rng.range(0, 900);
        }
        break;
      }
    }
  }

  const GeneratorOptions& opt_;
  RowSink& sink_;
  Profile prof_;
  GenerationStats stats_;
  bool has_image_col_ = true, has_path_col_ = true;
  // The last id used per table, including skipped ones.
  std::array<std::int64_t, kTableCount> ids_{};
  std::deque<PendingImage> pending_images_;
  // hardware_concurrency may return 0, so at least two pictures may be pending.
  std::size_t max_inflight_ = std::max(2u, std::thread::hardware_concurrency());
  // Indexed by material and by year minus 2000.
  std::array<std::array<int, 120>, 6> batch_counter_{};
};

}  // namespace

// Matches the exact lower-case names; other text gives nullopt, which leaves the error message to
// the caller.
std::optional<DemoSize> parse_demo_size(std::string_view text) {
  if (text == "small") return DemoSize::small;
  if (text == "medium") return DemoSize::medium;
  if (text == "large") return DemoSize::large;
  return std::nullopt;
}

std::string_view demo_size_name(DemoSize size) {
  switch (size) {
    case DemoSize::small: return "small";
    case DemoSize::medium: return "medium";
    case DemoSize::large: return "large";
  }
  return "small";
}

// Writes seconds since 1970 as "YYYY-MM-DD hh:mm:ss". Milliseconds are added when the argument is
// 0 or more; a negative value leaves them out.
std::string format_datetime(std::int64_t s, int millis) {
  // Rounds down for times before 1970 as well: -1 is day -1 with 86399 seconds left, so 1969-12-31
  // 23:59:59.
  const std::int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  const std::int64_t rem = s - days * 86400;
  const Civil c = civil_from_days(days);
  char buf[40];
  if (millis >= 0)
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%03d", c.y, c.m, c.d, static_cast<int>(rem / 3600),
                  static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60), millis);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", c.y, c.m, c.d, static_cast<int>(rem / 3600),
                  static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  return buf;
}

// The last argument has two meanings: 0 or more is the number of decimals, a negative value the
// number of significant digits. For 0.0123456, 3 gives "0.012" and -4 gives "0.01235".
std::string format_array(const std::vector<double>& values, ArrayStyle style, int decimals_or_neg_sig) {
  std::string out;
  // A guess at the final length that saves most reallocations; longer texts still fit.
  out.reserve(values.size() * 8 + 2);
  const char* open = "";
  const char* close = "";
  const char* sep = ",";
  switch (style) {
    case ArrayStyle::json_spaced: open = "["; close = "]"; sep = ", "; break;
    case ArrayStyle::json_compact: open = "["; close = "]"; break;
    case ArrayStyle::comma_plain: break;
    case ArrayStyle::comma_parens: open = "("; close = ")"; break;
    case ArrayStyle::comma_braces: open = "{"; close = "}"; break;
  }
  out += open;
  char buf[40];
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += sep;
    if (decimals_or_neg_sig >= 0)
      std::snprintf(buf, sizeof buf, "%.*f", decimals_or_neg_sig, values[i]);
    else
      std::snprintf(buf, sizeof buf, "%.*g", -decimals_or_neg_sig, values[i]);
    out += buf;
  }
  out += close;
  return out;
}

GenerationStats generate_lab(const GeneratorOptions& options, RowSink& sink) {
  // Checked first, so a bad column list is refused before the generator is built or a row is
  // written.
  validate_omitted_columns(options.omitted);
  Generator g(options, sink);
  return g.run();
}

}  // namespace tools::demo_lab
