#pragma once
// Laser spot radius of a measurement point from its stored laser settings (free text naming the nominal
// spot area in cm²) and, where the lab database has it, the real illuminated area.
#include <array>
#include <optional>

#include "zorovuder/ui/dashboard/values.hpp"

namespace zorovuder::ui::dashboard {

struct SpotArea {
    double nominal_cm2;
    double real_cm2;
    double radius_mm;
};
// The instrument's six nominal spot areas with their measured real areas and the disc radius of each.
inline constexpr std::array<SpotArea, 6> SPOT_AREAS{{
    {0.01, 0.005, 0.399},
    {0.1, 0.136, 2.081},
    {0.25, 0.265, 2.904},
    {0.3, 0.336, 3.27},
    {0.75, 0.766, 4.938},
    {1.0, 0.794, 5.027},
}};
inline constexpr double NOMINAL_AREA_TOLERANCE = 0.02;

// Radius in millimetres: from the real area when it yields one, else from the nominal area named by the
// single setting (or, when that holds no number, the sweep setting). nullopt when neither gives one.
std::optional<double> radius_mm_from_laser(const Row& single, const Row& sweep, const Row& real_area_cm2 = Row());
std::optional<double> radius_mm_from_laser(const Json& single, const Json& sweep,
                                           const Json& real_area_cm2 = Json());

// √(area ÷ π) × 10 after repairing an area given in mm²; nullopt for none, ≤ 0 or non-finite areas.
std::optional<double> radius_mm_from_real_area_cm2(const Row& area);
std::optional<double> radius_mm_from_real_area_cm2(const Json& area);
std::optional<double> radius_mm_from_real_area_cm2(std::optional<double> area);

std::optional<double> nominal_from_laser(const Row& single, const Row& sweep);
std::optional<double> nominal_from_laser(const Json& single, const Json& sweep);

// The closest nominal area (the earlier one on a tie) when it lies within `tol`, else nullopt.
std::optional<double> normalize_nominal_area(std::optional<double> value, double tol = NOMINAL_AREA_TOLERANCE);

// The number in a laser-settings value: a number as it is; a text (decimal commas allowed) as a whole
// finite number, else its first number ("Spot 0,25 cm²" → 0.25); nullopt when there is none.
std::optional<double> extract_nominal_area(const Row& value);
std::optional<double> extract_nominal_area(const Json& value);
std::optional<double> extract_nominal_area_text(std::string_view text);

// |v − t| ≤ max(0.002, 0.05 × |t|)
bool close_to(double v, double target);
// A real area given in mm² (close to 100 × a table area) back in cm²; other values unchanged.
double normalize_real_area_cm2(double v);

}  // namespace zorovuder::ui::dashboard
