#pragma once
// Short-lived, bounded cache of sample-tree results, shared by all worker threads.
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "zorovuder/services/db_service/value.hpp"

namespace zorovuder::core::data_engine {

inline constexpr const char* METADATA_CACHE_TTL_ENV = "HALVEX_METADATA_CACHE_TTL_SECONDS";
inline constexpr double METADATA_CACHE_TTL_SECONDS_DEFAULT = 5.0;
inline constexpr double METADATA_CACHE_TTL_SECONDS_MAX = 300.0;
inline constexpr size_t METADATA_CACHE_MAX_ENTRIES = 128;

// Time-to-live from the environment, read on every access; 0 turns the cache off.
double metadata_cache_ttl_seconds();

using SamplesPage = std::pair<services::db_service::Rows, long long>;
using CachedResult = std::variant<services::db_service::Rows, SamplesPage>;

class MetadataCache {
 public:
  using Clock = std::chrono::steady_clock;
  std::optional<CachedResult> get(const std::string& key);
  void put(const std::string& key, const CachedResult& value);
  void clear();
  size_t size() const;

 private:
  struct Entry {
    Clock::time_point expiry;
    CachedResult value;
    std::list<std::string>::iterator order;
  };
  mutable std::mutex mu_;
  std::list<std::string> order_;  // by first insertion
  std::unordered_map<std::string, Entry> entries_;
};

MetadataCache& metadata_cache();

}  // namespace zorovuder::core::data_engine
