/*
 * Keeps results by key until they expire, with one mutex around the map and the insertion list.
 * The time-to-live is read from the environment on each get and put, so a change takes effect
 * without a restart. Expired entries leave when they are looked up or pushed out by newer ones, so
 * size() may count some.
 */
#include "zorovuder/core/data_engine/metadata_cache.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace zorovuder::core::data_engine {

double metadata_cache_ttl_seconds() {
  const char* raw = std::getenv(METADATA_CACHE_TTL_ENV);
  if (!raw) return METADATA_CACHE_TTL_SECONDS_DEFAULT;
  std::string s(raw);
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return METADATA_CACHE_TTL_SECONDS_DEFAULT;
  s = s.substr(b, e - b + 1);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole text must be a number: "5s" and "nan" give the default, while "-1" gives 0 and "inf"
  // is cut to the maximum.
  if (end != s.c_str() + s.size() || std::isnan(v)) return METADATA_CACHE_TTL_SECONDS_DEFAULT;
  if (v <= 0) return 0;
  return std::min(v, METADATA_CACHE_TTL_SECONDS_MAX);
}

std::optional<CachedResult> MetadataCache::get(const std::string& key) {
  if (metadata_cache_ttl_seconds() <= 0) return std::nullopt;
  std::lock_guard<std::mutex> lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (it->second.expiry <= Clock::now()) {
    order_.erase(it->second.order);
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.value;  // a copy: callers may change what they get
}

void MetadataCache::put(const std::string& key, const CachedResult& value) {
  double ttl = metadata_cache_ttl_seconds();
  if (ttl <= 0) return;
  auto expiry = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ttl));
  std::lock_guard<std::mutex> lk(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // A refreshed key keeps its place in order_, so eviction goes by first insertion, not by last
    // use.
    it->second.expiry = expiry;
    it->second.value = value;
    return;
  }
  while (entries_.size() >= METADATA_CACHE_MAX_ENTRIES && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  // The entry holds its list position, so get can drop it without a search; list iterators stay
  // valid when other keys go.
  entries_.emplace(key, Entry{expiry, value, std::prev(order_.end())});
}

void MetadataCache::clear() {
  std::lock_guard<std::mutex> lk(mu_);
  entries_.clear();
  order_.clear();
}

size_t MetadataCache::size() const {
  std::lock_guard<std::mutex> lk(mu_);
  return entries_.size();
}

MetadataCache& metadata_cache() {
  static MetadataCache cache;
  return cache;
}

}  // namespace zorovuder::core::data_engine
