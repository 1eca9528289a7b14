// The time of a sentence and the timed inputs: the time field's clocks, the --align grid, the
// ISO 8601 stamps, the time options, timed tracks and replayed logs. Sentences are checked by the
// validator that shares no code with the composer or the replay's checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "feed/core/timed_track.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;
using telegram::ReferenceFrame;

std::string at(const feed::core::TimedTrack& track, std::chrono::milliseconds elapsed) {
    const std::optional<feed::core::Position> p = track.at(elapsed);
    if (!p) {
        return "end";
    }
    return std::string(1, telegram::names_of(p->frame).letter) + " " +
           telegram::format_fixed2(p->x) + "," + telegram::format_fixed2(p->y) + "," +
           telegram::format_fixed2(p->z);
}

TEST(TimedTrack, PositionsAreInterpolatedAndFramesHeldFromTheRowBefore) {
    const std::vector<feed::inputs::TimedRow> rows = {{1, 0, 0, 10, std::nullopt},
                                                      {2, 10, -10, 10, ReferenceFrame::North},
                                                      {4, 20, -10, 0, std::nullopt}};
    const feed::core::TimedTrack stop(rows, ReferenceFrame::East, feed::core::TrackEnd::Stop);
    const feed::core::TimedTrack loop(rows, ReferenceFrame::East, feed::core::TrackEnd::Loop);
    struct Row {
        std::chrono::milliseconds elapsed;
        const char* stopping;
        const char* looping;
    };
    const Row table[] = {
        {0ms, "E 0.00,0.00,10.00", "E 0.00,0.00,10.00"},  // before the first row: held
        {1000ms, "E 0.00,0.00,10.00", "E 0.00,0.00,10.00"},
        {1500ms, "E 5.00,-5.00,10.00", "E 5.00,-5.00,10.00"},
        {1999ms, "E 9.99,-9.99,10.00", "E 9.99,-9.99,10.00"},
        {2000ms, "N 10.00,-10.00,10.00", "N 10.00,-10.00,10.00"},
        {3000ms, "N 15.00,-10.00,5.00", "N 15.00,-10.00,5.00"},
        {4000ms, "E 20.00,-10.00,0.00", "E 0.00,0.00,10.00"},  // looping: 4 s is 0 s again
        {4001ms, "end", "E 0.00,0.00,10.00"},
        {9500ms, "end", "E 5.00,-5.00,10.00"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.elapsed.count());
        EXPECT_EQ(at(stop, row.elapsed), row.stopping);
        EXPECT_EQ(at(loop, row.elapsed), row.looping);
        EXPECT_EQ(stop.ended_at(row.elapsed), std::string(row.stopping) == "end");
        EXPECT_FALSE(loop.ended_at(row.elapsed));
    }
}

}  // namespace
