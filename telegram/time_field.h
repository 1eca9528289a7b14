// The time a sentence carries and the times around it: the time of day in local time or UTC,
// a fixed clock that steps one period per sentence, the wall-clock grid of --align, and the
// ISO 8601 stamps of recordings and logs. Plain functions; only wall_clock() reads a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "telegram/telegram.h"

namespace telegram {

// Which clock of day the time field follows.
enum class TimeBase { Local, Utc };

inline constexpr std::int64_t kMillisPerDay =
    std::chrono::milliseconds(std::chrono::days{1}).count();
inline constexpr std::int64_t kNanosPerMilli = 1000000;
inline constexpr std::int64_t kNanosPerDay = kMillisPerDay * kNanosPerMilli;

// "HHMMSS" or "HHMMSS.s" / "HHMMSS.ss" (hours 00-23, minutes and seconds 00-59) to milliseconds
// since midnight; nullopt for anything else.
std::optional<std::int64_t> parse_start_time(std::string_view text);

// Milliseconds since midnight (any value; taken modulo one day) as a time of day.
telegram::LocalTime time_of_day_from_ms(std::int64_t ms);

// The time of sentence `n` (0 for the first) of a fixed clock started at `start_ms` since
// midnight: one period more for each sentence, wrapping at midnight.
telegram::LocalTime fixed_clock_time(std::int64_t start_ms, std::uint64_t n,
                                     std::chrono::milliseconds period);

// Seconds to add to UTC for local time (time zone and daylight saving) at the instant `utc_ns`;
// 0 for Utc.
std::int64_t utc_offset_seconds(std::int64_t utc_ns, TimeBase base);

// The time of day at the instant `utc_ns` (nanoseconds since the epoch), to the millisecond.
telegram::LocalTime time_of_day_at(std::int64_t utc_ns, TimeBase base);

// The wall clock in local time (as the panel reads it) or UTC, to the millisecond.
telegram::Clock wall_clock(TimeBase base);

// The first point of the aligned grid strictly after `after_ns` (nanoseconds since the epoch).
// The grid holds phase + k * period from each midnight of the clock of day that is
// `offset_seconds` ahead of UTC; it starts again at each midnight, so a period that does not
// divide the day leaves a shorter last gap before midnight. `phase_ns` < `period_ns`.
std::int64_t next_grid_point(std::int64_t after_ns, std::int64_t offset_seconds,
                             std::int64_t period_ns, std::int64_t phase_ns);

// "2026-12-12T14:05:09.123456Z": the UTC instant to the microsecond (truncated).
std::string iso8601_utc(std::int64_t utc_ns);

// A log's time: ISO 8601 "YYYY-MM-DDTHH:MM:SS[.fraction]" (or a blank for "T") followed by "Z",
// "+HH:MM", "-HH:MM", "+HHMM" or nothing (then read as UTC), or a plain number of seconds
// ("1702389909.25"). Nanoseconds since the epoch; nullopt when malformed.
std::optional<std::int64_t> parse_log_time(std::string_view text);

}  // namespace telegram
