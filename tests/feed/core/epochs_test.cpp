// A plain log's epochs: which sentences carry a time and where, how lines without one follow the
// epoch before them, midnight, and the schedule that spaces the epochs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "feed/core/epochs.h"
#include "feed/core/replay.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1000000000;

TEST(Epochs, TimeOfDayIsReadFromEachSentenceTypesOwnField) {
    struct Row {
        const char* sentence;
        std::optional<std::int64_t> ns;
    };
    const Row rows[] = {
        {"$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76",
         (9 * 3600 + 27 * 60 + 50) * kSecond},
        {"$GNRMC,235959.99,A,5321.6802,N,00630.3372,W,0.02,31.66,121226,,,A*00",
         (86399 * kSecond) + 990000000},
        // GLL keeps its time after the position.
        {"$GPGLL,4916.45,N,12311.12,W,225444,A*1D", (22 * 3600 + 54 * 60 + 44) * kSecond},
        {"$GPZDA,000000.5,12,12,2026,00,00*00", kSecond / 2},
        {"$GAGNS,010203.123456789,5321.68,N,00630.33,W,AN,08,1.0,61.7,55.2,,*00",
         (3600 + 2 * 60 + 3) * kSecond + 123456789},
        {"$GPGST,120000,0.006,0.023,0.020,273.6,0.023,0.020,0.031*00", 12 * 3600 * kSecond},
        {"$GPGBS,120000.00,0.1,0.1,0.1,,,,*00", 12 * 3600 * kSecond},
        {"$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32",
         (14 * 3600 + 5 * 60 + 9) * kSecond + 120000000},
        // No time: other types, an empty field (no fix yet), a field that is not a time.
        {"$GPGSV,3,1,12,01,40,083,46*00", std::nullopt},
        {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39", std::nullopt},
        {"!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C", std::nullopt},
        {"$GPGGA,,,,,,0,00,99.99,,,,,,*48", std::nullopt},
        {"$GPRMC,2400,A*00", std::nullopt},
        {"$GPRMC,240000.00,A*00", std::nullopt},
        {"$GPRMC,126000.00,A*00", std::nullopt},
        {"$GPRMC,120000x00,A*00", std::nullopt},
        {"$GPRMC,120000.0a,A*00", std::nullopt},
        {"$PGRME,15.0,M,45.0,M,25.0,M*1C", std::nullopt},
        // Not retimed, so it goes with the epoch of the fix before it.
        {"$GPGRS,120000.00,1,0.1*00", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sentence);
        EXPECT_EQ(feed::core::sentence_time_of_day(row.sentence), row.ns);
    }
}

std::vector<feed::inputs::LogLine> lines(const std::vector<std::string>& sentences) {
    std::vector<feed::inputs::LogLine> result;
    for (const std::string& sentence : sentences) {
        result.push_back({0, sentence, result.size() + 1});
    }
    return result;
}

TEST(Epochs, OffsetsGroupLinesByTimeAndCrossMidnight) {
    struct Row {
        const char* name;
        std::vector<std::string> sentences;
        std::vector<std::int64_t> ms;  // each line's offset; empty: no epochs at all
    };
    const Row rows[] = {
        {"lines without a time go with the epoch before, the first ones with the first",
         {"$GPGSV,1*00", "$GPGGA,100000.00*00", "$GPGSA,1*00", "$GPRMC,100000.00*00",
          "$GPGGA,100000.25*00", "$GPGSV,2*00", "$GPGGA,100002.00*00"},
         {0, 0, 0, 0, 250, 250, 2000}},
        {"over midnight",
         {"$GPGGA,235959.50*00", "$GPGLL,1,N,2,E,000000.00,A*00", "$GPZDA,000001.00*00"},
         {0, 500, 1500}},
        {"a time a little behind stays with the epoch before",
         {"$GPGGA,100001.00*00", "$GPGST,100000.00*00", "$GPGGA,100002.00*00"},
         {0, 0, 1000}},
        {"no time anywhere", {"$GPGSV,1*00", "$GPGSA,1*00"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::int64_t> ms;
        for (const std::int64_t ns : feed::core::epoch_offsets(lines(row.sentences))) {
            ms.push_back(ns / 1000000);
        }
        EXPECT_EQ(ms, row.ms);
    }
}

TEST(Epochs, ScheduleSpacesEpochsByTheirTimesAtTheSpeed) {
    feed::inputs::ReplayLog log;
    log.kind = feed::inputs::LogKind::Plain;
    log.lines = lines({"$GPGGA,100000.00*00", "$GPRMC,100000.00*00", "$GPGGA,100001.00*00",
                       "$GPGGA,100003.00*00"});
    feed::core::ReplaySchedule schedule(log, 2.0, false, true);
    EXPECT_TRUE(schedule.timed());
    std::vector<std::int64_t> gaps_ms;
    while (const auto due = schedule.next(10ms)) {
        gaps_ms.push_back(due->gap.count() / 1000000);
    }
    EXPECT_EQ(gaps_ms, (std::vector<std::int64_t>{0, 0, 500, 1000}));
    // Without epochs the same log goes a line per period.
    feed::core::ReplaySchedule plain(log, 2.0, false);
    EXPECT_FALSE(plain.timed());
    EXPECT_EQ(plain.next(10ms)->gap, 0ns);
    EXPECT_EQ(plain.next(10ms)->gap, 5ms);
}

}  // namespace
