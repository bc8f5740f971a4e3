/*
 * Turns clock time points into text. Each one is split into whole seconds and microseconds, the
 * seconds become local or UTC calendar fields, and format_tm fills in the fraction before strftime
 * does the rest.
 */
#include "zorovuder/core/utils/time_format.hpp"

#include <ctime>
#include <cstdio>

namespace zorovuder::core::utils {

namespace {

std::string format_tm(const std::tm& tm, long micros, std::string_view fmt) {
    // Expand the sub-second directives first, strftime knows none.
    std::string f;
    f.reserve(fmt.size() + 8);
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            if (fmt[i + 1] == 'f') {
                char buf[8];
                // 1234 microseconds print as "001234" here and as "001" for %3f below, which
                // truncates.
                std::snprintf(buf, sizeof buf, "%06ld", micros);
                f += buf;
                ++i;
                continue;
            }
            if (fmt[i + 1] == '3' && i + 2 < fmt.size() && fmt[i + 2] == 'f') {
                char buf[8];
                std::snprintf(buf, sizeof buf, "%03ld", micros / 1000);
                f += buf;
                i += 2;
                continue;
            }
            // Copied as a pair so that its second % cannot start a directive: "%%f" prints a
            // literal "%f".
            if (fmt[i + 1] == '%') {
                f += "%%";
                ++i;
                continue;
            }
        }
        f += fmt[i];
    }
    std::string out(f.size() + 64, '\0');
    while (true) {
        // strftime returns 0 both for a buffer that is too small and for an empty result, so the
        // doubling is capped and then gives up with an empty string.
        const std::size_t n = std::strftime(out.data(), out.size(), f.c_str(), &tm);
        if (n > 0 || f.empty()) {
            out.resize(n);
            return out;
        }
        if (out.size() > 4096 + f.size() * 16) return {};
        out.resize(out.size() * 2);
    }
}

void split_time(Clock::time_point t, std::time_t& secs, long& micros) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    long long s = us / 1000000, r = us % 1000000;
    // Division rounds toward zero, so times before the epoch leave a negative remainder: -1
    // microsecond becomes second -1 with 999999 microseconds.
    if (r < 0) {
        r += 1000000;
        --s;
    }
    secs = static_cast<std::time_t>(s);
    micros = static_cast<long>(r);
}

}  // namespace

std::string format_local_time(Clock::time_point t, std::string_view fmt) {
    std::time_t secs;
    long micros;
    split_time(t, secs, micros);
    std::tm tm{};
#ifdef _WIN32
    // The Windows function takes its arguments in the opposite order to localtime_r; both fill the
    // caller's tm rather than a shared one.
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    return format_tm(tm, micros, fmt);
}

std::string format_utc_time(Clock::time_point t, std::string_view fmt) {
    std::time_t secs;
    long micros;
    split_time(t, secs, micros);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    return format_tm(tm, micros, fmt);
}

// Fixed-width fields from year to microsecond make text order match time order for four-digit
// years.
std::string utc_db_text(Clock::time_point t) { return format_utc_time(t, "%Y-%m-%d %H:%M:%S.%f"); }
std::string utc_now_db_text() { return utc_db_text(Clock::now()); }
std::string local_now_text() { return format_local_time(Clock::now(), "%Y-%m-%d %H:%M:%S"); }
std::string local_now_iso() { return format_local_time(Clock::now(), "%Y-%m-%dT%H:%M:%S"); }

}  // namespace zorovuder::core::utils
