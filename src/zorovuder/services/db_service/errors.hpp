#pragma once
#include <stdexcept>
#include <string>

namespace zorovuder::services::db_service {

inline constexpr const char* NOT_CONFIGURED_MESSAGE =
    "External database is not configured. Set DB_URL or configure via Data Manager.";

// A failure reported by the lab database or its client library. Texts never hold passwords or URLs.
class DbError : public std::runtime_error {
 public:
  enum class Kind {
    Operational,  // connection failed or broke, login refused, time-out, lock wait, missing object on some servers
    Programming,  // the statement is wrong (syntax, unknown table on servers that say so, wrong parameters)
    Integrity,    // a constraint refused a change
    Other,
  };
  DbError(Kind kind, const std::string& message, std::string sqlstate = {})
      : std::runtime_error(message), kind_(kind), sqlstate_(std::move(sqlstate)) {}
  Kind kind() const { return kind_; }
  bool operational() const { return kind_ == Kind::Operational; }
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  Kind kind_;
  std::string sqlstate_;
};

// The lab database is not configured (no DB_URL, no settings, no legacy URL).
class NotConfiguredError : public std::runtime_error {
 public:
  NotConfiguredError() : std::runtime_error(NOT_CONFIGURED_MESSAGE) {}
};

}  // namespace zorovuder::services::db_service
