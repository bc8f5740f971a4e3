#pragma once
// The detail card of the point last clicked in the points grid: its single and sweep spectra in two
// grids with a checkbox per spectrum, column choices, select/clear all, CSV downloads and counts.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorovuder/ui/dashboard/table_export.hpp"
#include "zorovuder/ui/dashboard/values.hpp"

namespace zorovuder::ui::dashboard::points {

struct DetailField {
    std::string_view key;
    std::string_view header;
    int width;
};

inline constexpr std::array<DetailField, 20> DETAIL_FIELDS{{
    {"spectrum_id", "ID", 160},
    {"spectrum_index", "Index", 90},
    {"time_date", "Date", 140},
    {"time_time", "Time", 120},
    {"orvy_percent", "Orvy (%)", 110},
    {"qfls_orvy_ev", "QFLS Orvy (eV)", 140},
    {"qfls_het_ev", "QFLS HET (eV)", 140},
    {"qfls_confidence", "Confidence", 120},
    {"laser_intensity_suns", "Laser (suns)", 120},
    {"laser_intensity_mw_cm2", "Laser (mW/cm\u00b2)", 140},
    {"bias_voltage_v", "Bias (V)", 110},
    {"smu_current_density_ma_cm2", "SMU J (mA/cm\u00b2)", 150},
    {"integration_time_ms", "Integration (ms)", 140},
    {"delay_time_s", "Delay (s)", 110},
    {"bandgap_ev", "Bandgap (eV)", 130},
    {"jsc_ma_cm2", "Jsc (mA/cm\u00b2)", 140},
    {"eqe_laser_wavelength", "EQE @ laser \u03bb", 140},
    {"laser_spot_size_cm2", "Spot (cm\u00b2)", 120},
    {"subcell_area_cm2", "Subcell (cm\u00b2)", 130},
    {"subcell_text", "Subcell", 140},
}};

inline constexpr std::array<std::string_view, 7> DEFAULT_DETAIL_VISIBLE_COLS{
    "spectrum_index", "time_time", "orvy_percent", "qfls_orvy_ev", "qfls_het_ev", "laser_intensity_suns",
    "integration_time_ms"};

// Empty → default; legacy time → time_date and time_time (each added when missing).
std::vector<std::string> normalize_detail_visible_cols(const Json& choice);

// Database rows of spectra turned into grid rows: ids as text, time as its text, time_date, time_time
// and selected (from the point's entry of that kind).
Json detail_rows(const Json& spectra_rows, const Json& entry);
// The date part of a time text: before the "T", else before the first blank, else the whole text.
std::string detail_date_part(const std::string& time_text);

// The point id of the card's identifiers: first single row's, else first sweep row's; "" without rows.
std::string detail_point_id(const Json& single_rows, const Json& sweep_rows);

// The selection column and one column per detail field.
Json detail_column_defs();
// Every detail field in table order, hidden unless chosen (the selection column stays as it is).
Json detail_column_state(const std::vector<std::string>& visible);
// Grid props of one kind ("point-spec-grid" / "point-sweep-grid").
Json detail_grid_props(const std::vector<std::string>& visible);

// "single 3/12" (the word, sc over n).
std::string detail_count_badge(std::string_view word, const Json& entry, std::int64_t n);
// "Meas#: 7" or "Meas#: -".
std::string detail_meas_badge(const Json& request);

// Result of update_children_rowdata (nullopt: unchanged).
struct ChildrenRowdata {
    std::vector<std::optional<Json>> single_rows, sweep_rows;  // one per grid of the kind
    std::optional<std::string> meas_badge, single_badge, sweep_badge;
};
struct ChildrenRowdataInput {
    bool spectra_triggered = false;  // a spectra store fired
    Json single_spectra, sweep_spectra;  // point-spectra-store, point-spectra-sweep-store
    Json single_store, sweep_store;
    Json request;
    std::vector<Json> single_grid_pids;
    std::vector<Json> single_grid_rows, sweep_grid_rows;
};
ChildrenRowdata update_children_rowdata(const ChildrenRowdataInput& in);

// CSV columns of a detail download: the chosen fields in table order (never the selection flag).
CsvColumns detail_csv_columns(const std::vector<std::string>& visible);
std::string detail_csv_filename(const std::string& sample, const std::string& comment, const std::string& tpl_name,
                                const Json& measurement_no, bool sweep);

}  // namespace zorovuder::ui::dashboard::points
