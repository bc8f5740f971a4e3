#pragma once
// The read layer behind the sample tree (samples → measurements → templates) and the spectra of a point.
#include <optional>
#include <string>
#include <vector>

#include "zorovuder/services/db_service/value.hpp"

namespace zorovuder::core::data_engine {

using services::db_service::Row;
using services::db_service::Rows;

// Filters: nullopt or empty means no filter. Date-times are text such as "2024-05-01 00:00:00";
// from_ts is inclusive, to_ts exclusive.
struct TreeFilters {
  std::optional<std::string> sample_q;
  std::optional<std::string> from_ts;
  std::optional<std::string> to_ts;
  std::optional<std::string> comment_q;
  std::optional<std::string> template_q;
};

extern const std::vector<std::string> SPECTRA_DETAIL_FIELDS;

// Creates the start-up indexes; safe to call repeatedly, never fails.
void init_data_engine();

// (rows with sample_id, name; total number of matching samples). Identifiers come back as text.
std::pair<Rows, long long> sample_tree_samples_page(const TreeFilters& filters, long long page = 0,
                                                    long long page_size = 20);
// measurement_id, sample_id, comment, created_at
Rows sample_tree_measurements_for_samples(const std::vector<std::string>& sample_ids, const TreeFilters& filters);
// measurement_id, template_id, template_name
Rows sample_tree_templates_for_measurements(const std::vector<std::string>& measurement_ids,
                                            const std::optional<std::string>& template_q);
void clear_metadata_cache();

Rows spectra_by_point(const std::string& point_id);
Rows spectra_sweep_by_point(const std::string& point_id);

}  // namespace zorovuder::core::data_engine
