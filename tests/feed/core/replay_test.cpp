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

TEST(ReplayLog, RetimeSetsTheTimeAndAFreshChecksumOfPxtqssbOnly) {
    const telegram::LocalTime time{9, 8, 7, 650};
    struct Row {
        const char* name;
        const char* sentence;
        const char* field;  // field 1 after retiming; nullptr: unchanged
    };
    const Row rows[] = {
        {"ours", "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32", "090807.65"},
        {"ours with a bad checksum",
         "$PXTQSSB,140509.12,B31,A,ExD,C,N,F,1.00,2.00,3.00,8.42,N,,*00", "090807.65"},
        {"another sentence", "$GPZDA,140509.25,12,12,2026,00,00*6E", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string retimed = feed::core::retime_sentence(row.sentence, time);
        if (row.field == nullptr) {
            EXPECT_EQ(retimed, row.sentence);
            continue;
        }
        const test_support::TelegramCheck check = test_support::check_telegram(retimed + "\r\n");
        ASSERT_TRUE(check.ok) << check.why << ": " << retimed;
        EXPECT_EQ(check.fields[1], row.field);
        // Everything but the time and the checksum is as it was.
        const std::string original(row.sentence);
        EXPECT_EQ(retimed.substr(18, retimed.size() - 21),
                  original.substr(18, original.size() - 21));
    }
}

TEST(ReplayLog, ScheduleKeepsScaledGapsAndLoops) {
    const feed::inputs::ReplayLog timed =
        feed::inputs::parse_replay_log("10\t$A*41\n10.5\t$B*42\n10.5\t$C*43\n12\t$D*44\n", false);
    ASSERT_EQ(timed.error, "");
    // Each line's time from the first, the gaps summed.
    const auto offsets = [](feed::core::ReplaySchedule schedule, std::size_t n) {
        std::vector<std::int64_t> ms;
        std::chrono::nanoseconds at{0};
        for (std::size_t i = 0; i < n; ++i) {
            const auto due = schedule.next();
            at += due ? due->gap : 0ns;
            ms.push_back(due ? at.count() / 1000000 : -1);
        }
        return ms;
    };
    EXPECT_EQ(offsets(feed::core::ReplaySchedule(timed, 1.0, 1000ms, false), 5),
              (std::vector<std::int64_t>{0, 500, 500, 2000, -1}));
    EXPECT_EQ(offsets(feed::core::ReplaySchedule(timed, 2.0, 1000ms, true), 6),
              (std::vector<std::int64_t>{0, 250, 250, 1000, 1500, 1750}));
    const feed::inputs::ReplayLog plain = feed::inputs::parse_replay_log("$A*41\n$B*42\n", false);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(offsets(feed::core::ReplaySchedule(plain, 10.0, 1000ms, true), 4),
              (std::vector<std::int64_t>{0, 100, 200, 300}));
}

}  // namespace
