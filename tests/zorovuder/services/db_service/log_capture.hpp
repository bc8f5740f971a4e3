#pragma once
// Collects what a module logs during a test.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <vector>

#include "zorovuder/core/utils/logging.hpp"

class LogCapture {
 public:
  explicit LogCapture(const std::string& logger_name)
      : logger_(zorovuder::core::utils::get_logger(logger_name)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& s = logger_->sinks();
    for (auto it = s.begin(); it != s.end(); ++it)
      if (*it == sink_) {
        s.erase(it);
        break;
      }
  }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::string text() const {
    std::string out;
    for (const auto& l : lines()) out += l;
    return out;
  }
  size_t count(const std::string& needle) const {
    size_t n = 0;
    for (const auto& l : lines())
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};
