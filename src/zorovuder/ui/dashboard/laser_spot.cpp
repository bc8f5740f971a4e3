/*
 * Works out a laser spot radius in millimetres from loosely typed settings. Values are reduced to
 * a number, then either a real area is converted with the circle formula or a nominal area is
 * snapped to SPOT_AREAS and its radius looked up. The Row and Json overloads share the templates
 * below, so both value types follow the same rules. An empty optional carries "no usable number"
 * through each step.
 */
#include "zorovuder/ui/dashboard/laser_spot.hpp"

#include <cmath>
#include <numbers>
#include <string>

namespace zorovuder::ui::dashboard {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// First match of [-+]?\d*\.?\d+ (leftmost, greedy).
std::optional<double> first_number_in(std::string_view s) {
    const std::size_t n = s.size();
    // Each start position is tried in turn, so the leftmost number wins: "0.1 and 0.3" gives 0.1.
    for (std::size_t p = 0; p < n; ++p) {
        std::size_t i = p;
        if (s[i] == '+' || s[i] == '-') ++i;
        const std::size_t int_start = i;
        while (i < n && is_digit(s[i])) ++i;
        const std::size_t int_end = i;
        std::size_t end = int_end;
        // A point counts only with a digit after it: "5." is read as 5 and ".5" as 0.5.
        if (i < n && s[i] == '.') {
            std::size_t j = i + 1;
            while (j < n && is_digit(s[j])) ++j;
            if (j > i + 1) end = j;
        }
        if (end == int_start) continue;  // neither digits before nor after a point
        return parse_number_text(s.substr(p, end - p));
    }
    return std::nullopt;
}

template <class J>
std::optional<double> extract_impl(const J& v) {
    if (v.is_null()) return std::nullopt;
    // A stored number is returned unchecked, even if it is not finite; later steps reject such
    // values.
    if (v.is_number()) return v.template get<double>();
    if (v.is_string()) return extract_nominal_area_text(v.template get_ref<const std::string&>());
    return extract_nominal_area_text(text_of(v));
}

template <class J>
std::optional<double> nominal_impl(const J& single, const J& sweep) {
    auto n = extract_impl(single);
    // The sweep is asked only when the single setting holds no number. A single setting of 0.5
    // matches no nominal area and gives nullopt even if the sweep says 0.1.
    if (!n) n = extract_impl(sweep);
    return normalize_nominal_area(n);
}

template <class J>
std::optional<double> radius_impl(const J& single, const J& sweep, const J& real) {
    if (auto r = radius_mm_from_real_area_cm2(extract_impl(real)); r && *r != 0.0) return r;
    const auto nominal = nominal_impl(single, sweep);
    if (!nominal) return std::nullopt;
    // Exact comparison works because normalize_nominal_area returns the table's own value.
    for (const auto& a : SPOT_AREAS)
        if (a.nominal_cm2 == *nominal) return a.radius_mm;
    return std::nullopt;
}

}  // namespace

std::optional<double> extract_nominal_area_text(std::string_view text) {
    std::string s(text);
    // trim, decimal comma → point
    const auto b = s.find_first_not_of(" \t\n\v\f\r");
    if (b == std::string::npos) return std::nullopt;
    s = s.substr(b, s.find_last_not_of(" \t\n\v\f\r") - b + 1);
    for (char& c : s)
        if (c == ',') c = '.';
    // The whole text is tried first so that notations the scan below would cut short, such as an
    // exponent, get a chance to be read in full.
    if (auto whole = parse_number_text(s); whole && std::isfinite(*whole)) return whole;
    return first_number_in(s);
}

std::optional<double> extract_nominal_area(const Row& value) { return extract_impl(value); }
std::optional<double> extract_nominal_area(const Json& value) { return extract_impl(value); }

std::optional<double> normalize_nominal_area(std::optional<double> value, double tol) {
    if (!value) return std::nullopt;
    const SpotArea* best = nullptr;
    double best_diff = 0;
    for (const auto& a : SPOT_AREAS) {
        const double d = std::fabs(*value - a.nominal_cm2);
        // The strict comparison keeps the earlier area on a tie. 0.26 is 0.01 from 0.25 and
        // becomes 0.25; 0.05 is 0.04 from its nearest area, 0.01, and is refused. A NaN fails the
        // tolerance test too.
        if (!best || d < best_diff) best = &a, best_diff = d;
    }
    if (best && best_diff <= tol) return best->nominal_cm2;
    return std::nullopt;
}

std::optional<double> nominal_from_laser(const Row& single, const Row& sweep) { return nominal_impl(single, sweep); }
std::optional<double> nominal_from_laser(const Json& single, const Json& sweep) { return nominal_impl(single, sweep); }

bool close_to(double v, double target) { return std::fabs(v - target) <= std::max(0.002, 0.05 * std::fabs(target)); }

double normalize_real_area_cm2(double v) {
    for (const auto& a : SPOT_AREAS) {
        if (close_to(v, a.real_cm2)) return v;
        // An entry of 13.6 matches 100 × 0.136 and becomes 0.136, which gives a radius of about
        // 2.081 mm.
        if (close_to(v, a.real_cm2 * 100.0)) return v / 100.0;
    }
    return v;
}

std::optional<double> radius_mm_from_real_area_cm2(std::optional<double> area) {
    if (!area || !std::isfinite(*area)) return std::nullopt;
    const double a = normalize_real_area_cm2(*area);
    if (a <= 0) return std::nullopt;
    // The root is a radius in centimetres; the factor 10 makes it millimetres.
    return std::sqrt(a / std::numbers::pi) * 10.0;
}
std::optional<double> radius_mm_from_real_area_cm2(const Row& area) { return radius_mm_from_real_area_cm2(extract_impl(area)); }
std::optional<double> radius_mm_from_real_area_cm2(const Json& area) { return radius_mm_from_real_area_cm2(extract_impl(area)); }

std::optional<double> radius_mm_from_laser(const Row& single, const Row& sweep, const Row& real) {
    return radius_impl(single, sweep, real);
}
std::optional<double> radius_mm_from_laser(const Json& single, const Json& sweep, const Json& real) {
    return radius_impl(single, sweep, real);
}

}  // namespace zorovuder::ui::dashboard
