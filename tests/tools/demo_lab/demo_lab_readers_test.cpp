// The generated laser settings read back through the dashboard's spot-size reader: every point
// gets a spot, and the spot is the one the generator meant.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "support/test_servers.hpp"
#include "tools/demo_lab/generator.hpp"
#include "zorovuder/ui/dashboard/laser_spot.hpp"

namespace dl = tools::demo_lab;
namespace dash = zorovuder::ui::dashboard;

namespace {

dash::Row to_row(const dl::Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return nullptr;
}

struct Collected : dl::RowSink {
  std::vector<dl::Row> points;
  std::map<std::int64_t, double> spot_of_point;  // nominal area stored with the point's spectra
  void add_row(dl::TableId t, dl::Row&& r) override {
    if (t == dl::TableId::measurement_points) points.push_back(std::move(r));
    if (t == dl::TableId::spectra || t == dl::TableId::spectra_sweep)
      spot_of_point[std::get<std::int64_t>(r[1])] = std::get<double>(r[17]);
  }
};

}  // namespace

TEST(DemoLabReaders, EveryPointHasTheSpotItWasMeasuredWith) {
  halvex::testing::TempDir dir("demolab-readers");
  dl::GeneratorOptions o;
  o.seed = 2;
  o.image_dir = dir.path();
  Collected c;
  dl::generate_lab(o, c);
  const auto& spec = dl::table_spec(dl::TableId::measurement_points);
  const auto ls = static_cast<std::size_t>(spec.column_index("laser_single"));
  const auto lw = static_cast<std::size_t>(spec.column_index("laser_sweep"));
  const auto ra = static_cast<std::size_t>(spec.column_index("subcell_area_real"));
  int with_real = 0, nominal_only = 0;
  for (const auto& p : c.points) {
    const auto pid = std::get<std::int64_t>(p[0]);
    const auto radius = dash::radius_mm_from_laser(to_row(p[ls]), to_row(p[lw]), to_row(p[ra]));
    ASSERT_TRUE(radius) << "point " << pid << " single=" << to_row(p[ls]) << " sweep=" << to_row(p[lw]);
    const auto nominal = dash::nominal_from_laser(to_row(p[ls]), to_row(p[lw]));
    ASSERT_TRUE(nominal) << "point " << pid;
    const auto it = c.spot_of_point.find(pid);
    if (it != c.spot_of_point.end()) {
      EXPECT_DOUBLE_EQ(*nominal, it->second) << "point " << pid;
    }
    double table_radius = 0;
    for (const auto& a : dash::SPOT_AREAS)
      if (a.nominal_cm2 == *nominal) table_radius = a.radius_mm;
    // The real area, in cm² or mm², lies within the instrument's tolerance of the table's.
    EXPECT_NEAR(*radius, table_radius, 0.02 * table_radius + 0.001) << "point " << pid;
    (std::holds_alternative<std::monostate>(p[ra]) ? nominal_only : with_real)++;
  }
  EXPECT_GT(with_real, 100);
  EXPECT_GT(nominal_only, 100);
}
