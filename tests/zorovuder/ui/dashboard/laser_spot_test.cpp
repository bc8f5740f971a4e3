/*
 * Checks how the radius of a laser spot in millimetres is found from loosely typed settings and an
 * optional measured area. A usable measured area is brought to cm² and turned into a radius
 * directly. Otherwise a number is taken from the single setting, or from the sweep setting if the
 * single one holds none, and matched to the nearest entry of a fixed table. The first test runs
 * the whole path over a table of cases, and the later ones check the steps one by one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "zorovuder/ui/dashboard/laser_spot.hpp"

using namespace zorovuder::ui::dashboard;

namespace {

struct RadiusCase {
    Json single, sweep, real;
    std::optional<double> radius;
};

class RadiusFromLaser : public ::testing::TestWithParam<RadiusCase> {};

TEST_P(RadiusFromLaser, MatchesTable) {
    const auto& c = GetParam();
    const auto r = radius_mm_from_laser(c.single, c.sweep, c.real);
    // Must stop the test on a mismatch, because *r below would otherwise read an empty optional.
    ASSERT_EQ(r.has_value(), c.radius.has_value()) << c.single << " / " << c.sweep << " / " << c.real;
    if (c.radius) {
        // The tolerance is tight enough to tell the table's 2.904 from the computed 2.9043437, so
        // it also shows which path gave the result.
        EXPECT_NEAR(*r, *c.radius, 1e-5) << c.single << " / " << c.sweep << " / " << c.real;
    }
}

const Json null;

// A measured area gives 10 × sqrt(area / π): 0.265 cm² gives 2.9043 mm, and 26.5 is taken as mm²
// and gives the same. A single setting of 0.5 holds a number but matches no entry, so it ends the
// search without trying the sweep.
INSTANTIATE_TEST_SUITE_P(
    TextForms, RadiusFromLaser,
    ::testing::Values(
        RadiusCase{"0.25", null, null, 2.904}, RadiusCase{"0,25", null, null, 2.904},
        RadiusCase{"0.25 cm²", null, null, 2.904}, RadiusCase{"0,25 cm²", null, null, 2.904},
        RadiusCase{0.25, null, null, 2.904}, RadiusCase{"Spot 0.1cm2", null, null, 2.081},
        RadiusCase{"Spot size 1.0", null, null, 5.027}, RadiusCase{"  0.75\t", null, null, 4.938},
        RadiusCase{"0.26", null, null, 2.904},  // nearest 0.25, 0.01 away
        RadiusCase{"0.5", null, null, std::nullopt},
        RadiusCase{"0", null, null, 0.399},  // 0 lies 0.01 from 0.01
        RadiusCase{"1e-2", null, null, 0.399}, RadiusCase{"-0.3", null, null, std::nullopt},
        RadiusCase{"abc", null, null, std::nullopt}, RadiusCase{null, null, null, std::nullopt},
        // sweep only when the single setting holds no number
        RadiusCase{"0.5", "0.1", null, std::nullopt}, RadiusCase{"", "0.1", null, 2.081},
        RadiusCase{null, "0.1", null, 2.081}, RadiusCase{"n/a", "0,3", null, 3.27},
        // real area wins, in cm² or mm²
        RadiusCase{"0.1", null, 0.265, 2.9043437}, RadiusCase{"0.1", null, "0.265", 2.9043437},
        RadiusCase{"0.1", null, 26.5, 2.9043437}, RadiusCase{null, null, "26,5", 2.9043437},
        RadiusCase{null, null, 0.3, 3.0901936},  // close to no table area: kept
        // unusable real areas leave it to the settings
        RadiusCase{"0.25", null, 0, 2.904}, RadiusCase{"0.25", null, -1, 2.904},
        RadiusCase{"0.25", null, "none", 2.904}, RadiusCase{"0.25", null, "", 2.904},
        RadiusCase{"0.25", null, std::nan(""), 2.904}, RadiusCase{"0.25", null, "inf", 2.904}));

TEST(LaserSpot, ExtractNominalArea) {
    EXPECT_EQ(extract_nominal_area(Json("0,25 cm²")), 0.25);
    EXPECT_EQ(extract_nominal_area(Json("Spot 0.1cm2")), 0.1);
    EXPECT_EQ(extract_nominal_area(Json("x-.5y")), -0.5);
    EXPECT_EQ(extract_nominal_area(Json("1.2.3")), 1.2);
    EXPECT_EQ(extract_nominal_area(Json("5.")), 5.0);
    // The whole text is tried as a number first; a search for the first number would stop at 2.5.
    EXPECT_EQ(extract_nominal_area(Json("2.5e-1")), 0.25);      // whole text with exponent
    EXPECT_EQ(extract_nominal_area(Json("1e999")), 1.0);        // not finite as a whole: first number
    EXPECT_EQ(extract_nominal_area(Json(" + ")), std::nullopt);
    EXPECT_EQ(extract_nominal_area(Json(3)), 3.0);
    EXPECT_EQ(extract_nominal_area(Json()), std::nullopt);
}

TEST(LaserSpot, NominalMatching) {
    EXPECT_EQ(normalize_nominal_area(0.29), 0.3);
    EXPECT_EQ(normalize_nominal_area(0.8), std::nullopt);
    // The default tolerance accepts a distance of 0.015 here, but not the 0.05 between 0.8 and
    // 0.75 above.
    EXPECT_EQ(normalize_nominal_area(0.985), 1.0);
    EXPECT_EQ(normalize_nominal_area(std::optional<double>()), std::nullopt);
    EXPECT_EQ(normalize_nominal_area(0.5, 0.3), 0.3);  // wider tolerance: nearest is 0.3
    EXPECT_EQ(nominal_from_laser(Json("0.5"), Json("0.1")), std::nullopt);
    EXPECT_EQ(nominal_from_laser(Json("x"), Json("0.1")), 0.1);
}

TEST(LaserSpot, RealAreaRepair) {
    EXPECT_TRUE(close_to(0.27, 0.265));
    EXPECT_FALSE(close_to(0.3, 0.265));
    EXPECT_DOUBLE_EQ(normalize_real_area_cm2(76.6), 0.766);
    EXPECT_DOUBLE_EQ(normalize_real_area_cm2(0.5), 0.005);  // 100 × 0.005: a value in mm²
    // Neither 0.42 nor 0.0042 is near a table area, so the value stays as given.
    EXPECT_DOUBLE_EQ(normalize_real_area_cm2(0.42), 0.42);  // close to nothing
}

}  // namespace
