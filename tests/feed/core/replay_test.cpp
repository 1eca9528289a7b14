// The time of a sentence and the timed inputs: the time field's clocks, the --align grid, the
// ISO 8601 stamps, the time options, timed tracks and replayed logs. Sentences are checked by the
// validator that shares no code with the composer or the replay's checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "feed/core/replay.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;

// Nanoseconds since the epoch of a UTC date and time.
std::int64_t utc_ns(int year, unsigned month, unsigned day, std::chrono::nanoseconds of_day) {
    const std::chrono::sys_days date{std::chrono::year{year} / month / day};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch() + of_day)
        .count();
}

TEST(ReplayLog, RetimeSetsTheTimeAndAFreshChecksumOfPxtqssb) {
    const std::int64_t at = utc_ns(2026, 12, 12, 9h + 8min + 7s + 650ms);
    struct Row {
        const char* name;
        const char* sentence;
        const char* field;  // field 1 after retiming
    };
    const Row rows[] = {
        {"ours", "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32", "090807.65"},
        {"ours with a bad checksum",
         "$PXTQSSB,140509.12,B31,A,ExD,C,N,F,1.00,2.00,3.00,8.42,N,,*00", "090807.65"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string retimed =
            feed::core::retime_sentence(row.sentence, at, telegram::TimeBase::Utc);
        const test_support::TelegramCheck check = test_support::check_telegram(retimed + "\r\n");
        ASSERT_TRUE(check.ok) << check.why << ": " << retimed;
        EXPECT_EQ(check.fields[1], row.field);
        // Everything but the time and the checksum is as it was.
        const std::string original(row.sentence);
        EXPECT_EQ(retimed.substr(18, retimed.size() - 21),
                  original.substr(18, original.size() - 21));
    }
}

// Standard sentences take the replay clock's UTC time and date, whatever the feed's own clock of
// day, each field as precise as it was, across midnight and the year's end; the checksums here
// were worked out apart from the code.
TEST(ReplayLog, RetimeSetsStandardSentencesToTheClocksUtcTimeAndDate) {
    const std::int64_t before = utc_ns(2026, 12, 31, 23h + 59min + 59s + 987654321ns);
    const std::int64_t after = utc_ns(2027, 1, 1, 4ms);
    struct Row {
        const char* name;
        const char* sentence;
        std::int64_t at;
        const char* expected;  // nullptr: unchanged
    };
    const Row rows[] = {
        {"GGA, milliseconds",
         "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76", before,
         "$GPGGA,235959.987,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*78"},
        {"RMC, before midnight",
         "$GNRMC,092750.00,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*6D", before,
         "$GNRMC,235959.98,A,5321.6802,N,00630.3372,W,0.02,31.66,311226,,,A*6E"},
        {"RMC, after midnight",
         "$GNRMC,092750.00,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*6D", after,
         "$GNRMC,000000.00,A,5321.6802,N,00630.3372,W,0.02,31.66,010127,,,A*6E"},
        {"ZDA, whole seconds, before midnight", "$GPZDA,092750,28,05,2011,00,00*4C", before,
         "$GPZDA,235959,31,12,2026,00,00*4E"},
        {"ZDA, after midnight", "$GPZDA,092750,28,05,2011,00,00*4C", after,
         "$GPZDA,000000,01,01,2027,00,00*4F"},
        {"GLL, time in its fifth field", "$GPGLL,5321.6802,N,00630.3372,W,092750.000,A,A*4B", after,
         "$GPGLL,5321.6802,N,00630.3372,W,000000.004,A,A*46"},
        {"GNS, one decimal", "$GNGNS,092750.0,5321.6802,N,00630.3372,W,AN,12,0.9,61.7,55.2,,*4D",
         before, "$GNGNS,235959.9,5321.6802,N,00630.3372,W,AN,12,0.9,61.7,55.2,,*4C"},
        {"GST", "$GPGST,092750.00,1.4,0.8,0.5,35.2,0.9,0.7,1.6*6B", after,
         "$GPGST,000000.00,1.4,0.8,0.5,35.2,0.9,0.7,1.6*62"},
        {"GBS, another talker", "$GBGBS,092750.00,1.2,0.9,2.1,,,,*53", before,
         "$GBGBS,235959.98,1.2,0.9,2.1,,,,*5A"},
        {"RMC with an empty date keeps it empty", "$GPRMC,092750.00,V,,,,,,,,,,N*74", after,
         "$GPRMC,000000.00,V,,,,,,,,,,N*7D"},
        {"no checksum stays without one", "$GPZDA,092750,28,05,2011,00,00", after,
         "$GPZDA,000000,01,01,2027,00,00"},
        {"an empty time field stays empty", "$GPGGA,,,,,,0,00,99.99,,,,,,*48", before, nullptr},
        {"a malformed time is left alone", "$GPGST,09275,1.4,0.8,0.5,35.2,0.9,0.7,1.6*75", before,
         nullptr},
        {"nothing to retime leaves a wrong checksum as it was",
         "$GPGST,09275,1.4,0.8,0.5,35.2,0.9,0.7,1.6*00", before, nullptr},
        {"a broken frame goes as it is", "$GPZDA,092750,28,05,2011,00,00*4C0", before, nullptr},
        {"a ZDA without its year keeps its date", "$GPZDA,092750,28,05,,00,00*4E", after,
         "$GPZDA,000000,28,05,,00,00*47"},
        {"a sentence without a time", "$GPGSV,1,1,01,12,40,083,46*46", before, nullptr},
        {"a proprietary sentence", "$PGRMZ,246,f,3*1B", before, nullptr},
        {"an encapsulated one", "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C", before, nullptr},
        {"a formatter that only starts alike", "$GPGGAX,092750.000*35", before, nullptr},
    };
    // The feed's own clock of day, nine hours ahead here, is not theirs.
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const telegram::TimeBase base : {telegram::TimeBase::Utc, telegram::TimeBase::Local}) {
            EXPECT_EQ(feed::core::retime_sentence(row.sentence, row.at, base),
                      row.expected != nullptr ? row.expected : row.sentence);
        }
    }
    if (previous) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ReplayLog, ScheduleKeepsScaledGapsAndLoops) {
    const feed::inputs::ReplayLog timed = feed::inputs::parse_replay_log(
        "10\t$A*41\n10.5\t$B*42\n10.5\t$C*43\n12\t$D*44\n", feed::inputs::BadLines::Refuse);
    ASSERT_EQ(timed.error, "");
    // Each line's time from the first, the gaps summed.
    const auto offsets = [](feed::core::ReplaySchedule schedule, std::size_t n) {
        std::vector<std::int64_t> ms;
        std::chrono::nanoseconds at{0};
        for (std::size_t i = 0; i < n; ++i) {
            const auto due = schedule.next(1000ms);
            at += due ? due->gap : 0ns;
            ms.push_back(due ? at.count() / 1000000 : -1);
        }
        return ms;
    };
    EXPECT_EQ(offsets(feed::core::ReplaySchedule(timed, 1.0, false), 5),
              (std::vector<std::int64_t>{0, 500, 500, 2000, -1}));
    EXPECT_EQ(offsets(feed::core::ReplaySchedule(timed, 2.0, true), 6),
              (std::vector<std::int64_t>{0, 250, 250, 1000, 1500, 1750}));
    const feed::inputs::ReplayLog plain =
        feed::inputs::parse_replay_log("$A*41\n$B*42\n", feed::inputs::BadLines::Refuse);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(offsets(feed::core::ReplaySchedule(plain, 10.0, true), 4),
              (std::vector<std::int64_t>{0, 100, 200, 300}));
}

TEST(ReplayLog, ANewPeriodChangesAPlainLogsGapsFromTheNextLineOnly) {
    const feed::inputs::ReplayLog plain =
        feed::inputs::parse_replay_log("$A*41\n$B*42\n$C*43\n", feed::inputs::BadLines::Refuse);
    ASSERT_EQ(plain.error, "");
    feed::core::ReplaySchedule schedule(plain, 2.0, true);
    std::vector<std::int64_t> gaps_ms;
    for (const auto period : {1000ms, 1000ms, 200ms, 200ms, 200ms}) {
        gaps_ms.push_back(schedule.next(period)->gap.count() / 1000000);
    }
    EXPECT_EQ(gaps_ms, (std::vector<std::int64_t>{0, 500, 100, 100, 100}));
    // A timed log keeps its own gaps whatever the period, but for the one before it loops.
    const feed::inputs::ReplayLog timed =
        feed::inputs::parse_replay_log("10\t$A*41\n10.5\t$B*42\n", feed::inputs::BadLines::Refuse);
    feed::core::ReplaySchedule own(timed, 1.0, true);
    gaps_ms.clear();
    for (const auto period : {1000ms, 20ms, 20ms, 20ms}) {
        gaps_ms.push_back(own.next(period)->gap.count() / 1000000);
    }
    EXPECT_EQ(gaps_ms, (std::vector<std::int64_t>{0, 500, 20, 500}));
}

}  // namespace
