// The time of a sentence and the timed inputs: the time field's clocks, the --align grid, the
// ISO 8601 stamps, the time options, timed tracks and replayed logs. Sentences are checked by the
// validator that shares no code with the composer or the replay's checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "telegram/time_field.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;

// Times in these tests are whole nanoseconds in a signed 64-bit count, so one second is 10^9.
constexpr std::int64_t kSecond = 1000000000;

// Renders a LocalTime as the text of the time field, so rows can compare plain strings such as
// "140509.12".
std::string field_of(const telegram::LocalTime& time) {
    return telegram::format_fixed2(telegram::time_value(time), 9);
}

// 2026-12-12T00:00:00Z, a Saturday, in nanoseconds since the epoch.
constexpr std::int64_t kMidnight = 1797033600LL * kSecond;

TEST(TimeField, StartTimeIsReadOrRefused) {
    struct Row {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // Accepted input is hhmmss with an optional one- or two-digit fraction, read as milliseconds:
    // "140509.5" is 14*3600+5*60+9 = 50709 s plus 500 ms, giving 50709500. An hour of 24, a minute
    // or second of 60, five digits, a bare dot, a third fraction digit, colons, an empty string
    // and a letter are all refused.
    const Row rows[] = {
        {"000000", 0},
        {"235959.99", 86399990},
        {"140509.5", 50709500},
        {"140509.12", 50709120},
        {"240000", std::nullopt},
        {"126000", std::nullopt},
        {"120060", std::nullopt},
        {"12000", std::nullopt},
        {"120000.", std::nullopt},
        {"120000.123", std::nullopt},
        {"12:00:00", std::nullopt},
        {"", std::nullopt},
        {"1200a0", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(telegram::parse_start_time(row.text), row.ms);
    }
}

TEST(TimeField, FixedClockStepsOnePeriodPerSentenceAndWrapsAtMidnight) {
    // 23:59:58.50 is 86398500 ms; two 1000 ms steps reach 86400500, which wraps to "000000.50".
    const std::int64_t start = *telegram::parse_start_time("235958.50");
    struct Row {
        std::uint64_t n;
        std::chrono::milliseconds period;
        const char* field;
    };
    // n = 86400*10^6 + 1 at one second is a whole number of days plus one step, so the field shows
    // one step past the start. A single 86400000 ms period is exactly one day and lands back on
    // the start.
    const Row rows[] = {
        {0, 1000ms, "235958.50"},
        {1, 1000ms, "235959.50"},
        {2, 1000ms, "000000.50"},
        {3, 250ms, "235959.25"},
        // A whole day of sentences comes back to the start, however many days pass.
        {86400, 1000ms, "235958.50"},
        {86400ULL * 1000 * 1000 + 1, 1000ms, "235959.50"},
        {1, 86400000ms, "235958.50"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        EXPECT_EQ(field_of(telegram::fixed_clock_time(start, row.n, row.period)), row.field);
    }
}

TEST(TimeField, TimeOfDayInUtcAndInTheLocalZone) {
    // 14:05:09.123456789 UTC on kMidnight's day; the field keeps two fraction digits, so it reads
    // "140509.12".
    const std::int64_t at = kMidnight + (14 * 3600 + 5 * 60 + 9) * kSecond + 123456789;
    EXPECT_EQ(field_of(telegram::time_of_day_at(at, telegram::TimeBase::Utc)), "140509.12");
    // Lisbon is on UTC in December, New York five hours behind.
    const char* previous = std::getenv("TZ");
    // The value is copied because a later setenv may overwrite the string getenv returned.
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    // New York is UTC-5 in December, so 14:05:09 UTC reads as 09:05:09.
    EXPECT_EQ(field_of(telegram::time_of_day_at(at, telegram::TimeBase::Local)), "090509.12");
    EXPECT_EQ(telegram::utc_offset_seconds(at, telegram::TimeBase::Local), -5 * 3600);
    EXPECT_EQ(telegram::utc_offset_seconds(at, telegram::TimeBase::Utc), 0);
    // Restores or removes TZ and reloads the zone, so later tests see the zone they started with.
    if (previous) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// The result is the first point strictly after the given time, with points at phase + k*period
// from local midnight. For example, after 5.1 s with a 1 s period and 250 ms phase, the next point
// is 5.25 s. With 7 s, 86394 = 12342*7 is the last point before midnight, and the next one after
// 86399 s is midnight itself. With an offset of -5 h, local midnight is 05:00 UTC, so 05:00:01
// leads to 05:00:07.
TEST(TimeField, GridPointsAreMultiplesOfThePeriodFromMidnight) {
    struct Row {
        const char* name;
        std::int64_t after;  // from kMidnight (UTC)
        std::int64_t offset_seconds;
        std::int64_t period;
        std::int64_t phase;
        std::int64_t expected;  // from kMidnight
    };
    constexpr std::int64_t ms = 1000000;
    const Row rows[] = {
        {"next whole second", 5 * kSecond + 300 * ms, 0, kSecond, 0, 6 * kSecond},
        {"on a point: the one after", 5 * kSecond, 0, kSecond, 0, 6 * kSecond},
        {"phase shifts the grid", 5 * kSecond + 300 * ms, 0, kSecond, 250 * ms,
         6 * kSecond + 250 * ms},
        {"phase ahead of now", 5 * kSecond + 100 * ms, 0, kSecond, 250 * ms,
         5 * kSecond + 250 * ms},
        {"200 ms", 5 * kSecond + 10 * ms, 0, 200 * ms, 0, 5 * kSecond + 200 * ms},
        // 7 s does not divide the day: the grid starts again at midnight.
        {"restarts at midnight", 86399 * kSecond, 0, 7 * kSecond, 0, 86400 * kSecond},
        {"before midnight", 86390 * kSecond, 0, 7 * kSecond, 0, 86394 * kSecond},
        // Local midnight is 5 h after UTC midnight at UTC-5; 7 s counts from there.
        {"local midnight", 5 * 3600 * kSecond + 1 * kSecond, -5 * 3600, 7 * kSecond, 0,
         5 * 3600 * kSecond + 7 * kSecond},
        {"before the epoch's day start", -500 * ms, 0, kSecond, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(telegram::next_grid_point(kMidnight + row.after, row.offset_seconds, row.period,
                                            row.phase) -
                      kMidnight,
                  row.expected);
    }
}

TEST(TimeField, IsoStampsRoundTrip) {
    // 1797033600 + 50709 = 1797084309, the bare epoch-seconds form of this instant used in the
    // rows below.
    const std::int64_t at = kMidnight + (14 * 3600 + 5 * 60 + 9) * kSecond + 123456789;
    // The printed stamp keeps microseconds only, dropping the final 789 ns.
    EXPECT_EQ(telegram::iso8601_utc(at), "2026-12-12T14:05:09.123456Z");
    EXPECT_EQ(telegram::iso8601_utc(0), "1970-01-01T00:00:00.000000Z");
    struct Row {
        const char* text;
        std::optional<std::int64_t> ns;
    };
    // Zone offsets are taken off to reach UTC, and a six-digit fraction loses 789 ns. Signs,
    // trailing text, a bare dot and impossible dates are refused. Epoch seconds up to 9000000000.5
    // are accepted, while 9000000001 is not.
    const Row rows[] = {
        {"2026-12-12T14:05:09.123456Z", at - 789},
        {"2026-12-12T14:05:09.123456789Z", at},
        {"2026-12-12 14:05:09.123456789", at},
        {"2026-12-12T15:05:09.123456789+01:00", at},
        {"2026-12-12T09:05:09.123456789-0500", at},
        {"2026-12-12T14:05:09Z", at - 123456789},
        {"1797084309.123456789", at},
        {"0", 0},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-12-12T24:00:00Z", std::nullopt},
        {"2026-12-12T14:05:09.Z", std::nullopt},
        {"2026-12-12T14:05:09+1", std::nullopt},
        {"2026-12-12T14:05:09 junk", std::nullopt},
        {"-5", std::nullopt},
        {"-0.5", std::nullopt},
        {"+5", std::nullopt},
        {"9000000000.5", 9000000000500000000},
        {"9000000001", std::nullopt},
        {"12.5s", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(telegram::parse_log_time(row.text), row.ns);
    }
}

}  // namespace
