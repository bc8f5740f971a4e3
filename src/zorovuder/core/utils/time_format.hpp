#pragma once
// Time stamps as text.
#include <chrono>
#include <string>
#include <string_view>

namespace zorovuder::core::utils {

using Clock = std::chrono::system_clock;

// strftime-style format; "%f" becomes the microseconds (6 digits) and "%3f" the milliseconds (3 digits).
// Example: format_local_time(now, "%Y-%m-%d %H:%M:%S,%3f").
std::string format_local_time(Clock::time_point t, std::string_view fmt);
std::string format_utc_time(Clock::time_point t, std::string_view fmt);

// UTC "YYYY-MM-DD HH:MM:SS.ffffff" (the internal database's time stamps).
std::string utc_now_db_text();
std::string utc_db_text(Clock::time_point t);
// Local "YYYY-MM-DD HH:MM:SS" of now.
std::string local_now_text();
// Local ISO-8601 with seconds, no zone ("2026-01-31T13:45:01").
std::string local_now_iso();

}  // namespace zorovuder::core::utils
