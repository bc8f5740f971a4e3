/*
 * Gives the database service's code a named spdlog logger through the core logging utility.
 */
#pragma once
#include <memory>
#include <string>

#include "zorovuder/core/utils/logging.hpp"

namespace zorovuder::services::db_service {
inline std::shared_ptr<spdlog::logger> module_logger(const std::string& name) {
  return zorovuder::core::utils::get_logger(name);
}
}  // namespace zorovuder::services::db_service
