// The time of a sentence and the timed inputs: the time field's clocks, the --align grid, the
// ISO 8601 stamps, the time options, timed tracks and replayed logs. Sentences are checked by the
// validator that shares no code with the composer or the replay's checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "feed/inputs/timed_track.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;
using telegram::ReferenceFrame;

// A track is timed only when its first line that is not a comment or blank is a header naming t;
// the names are read with spaces around them and in either case.
TEST(TimedTrack, HeaderDecidesAndRowsAreRead) {
    // A header after a row of numbers does not make a timed track.
    EXPECT_FALSE(feed::inputs::has_time_header("1,2,3\nt,x,y,z\n"));
    EXPECT_TRUE(feed::inputs::has_time_header("# path\n\n T , X,y,z\n0,1,2,3\n"));
    // Without the header the result is not timed, and that is not an error.
    const feed::inputs::TimedTrackResult plain = feed::inputs::parse_timed_track("1,2,3\n");
    EXPECT_FALSE(plain.timed);
    EXPECT_EQ(plain.error, "");

    // The frame column is optional per row: "este" with spaces around the numbers gives East, and
    // an empty frame field leaves no frame, as does a row that stops at z.
    const feed::inputs::TimedTrackResult result = feed::inputs::parse_timed_track(
        "t,x,y,z,frame\r\n0,1,2,3\r\n0.5, 2,3,4 ,este\r\n2,3,4,5,\r\n");
    ASSERT_EQ(result.error, "");
    ASSERT_TRUE(result.timed);
    const std::vector<feed::inputs::TimedRow> expected = {{0, 1, 2, 3, std::nullopt},
                                                          {0.5, 2, 3, 4, ReferenceFrame::East},
                                                          {2, 3, 4, 5, std::nullopt}};
    EXPECT_EQ(result.rows, expected);
}

TEST(TimedTrack, BadTracksAreRefusedWithTheirLineNumber) {
    struct Row {
        const char* name;
        const char* content;
        const char* error;
    };
    // t must strictly rise, so a repeated 1 is refused as well as a fall; line numbers count
    // comment and blank lines, and coordinates are held to -1e19 to 1e19, so -1e19 passes and
    // -2e19 does not.
    const Row rows[] = {
        {"t not first", "x,y,z,t\n1,2,3,0\n", "line 1: a header naming t must read"},
        {"unknown column", "t,x,y,h\n", "line 1: a header naming t must read"},
        {"t repeats", "t,x,y,z\n0,1,1,1\n1,2,2,2\n1,3,3,3\n",
         "line 4: t does not increase (1 after 1)"},
        {"t goes back", "t,x,y,z\n# c\n2,1,1,1\n\n1,2,2,2\n", "line 5: t does not increase"},
        {"negative t", "t,x,y,z\n-1,0,0,0\n", "line 2: t is below 0"},
        {"t not a number", "t,x,y,z\nsoon,0,0,0\n", "line 2: t is not a number"},
        {"frame without its column", "t,x,y,z\n0,0,0,0,proa\n", "line 2: too many fields"},
        {"unknown frame", "t,x,y,z,frame\n0,0,0,0,sul\n", "line 2: frame is not proa"},
        {"missing field", "t,x,y,z\n0,0,0\n", "line 2: missing fields"},
        {"far beyond the coordinates sent", "t,x,y,z\n0,1e308,0,0\n1,-1e308,0,0\n",
         "line 2: x 1e+308 is outside -1e+19 to 1e+19"},
        {"beyond them in z", "t,x,y,z\n0,0,0,-1e19\n1,0,0,-2e19\n", "line 3: z -2e+19 is outside"},
        {"header only", "t,x,y,z\n", "no rows after the header"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::inputs::TimedTrackResult result = feed::inputs::parse_timed_track(row.content);
        // The header has already made the track timed, so a refused track is still reported as
        // timed, with no rows.
        EXPECT_TRUE(result.timed);
        EXPECT_TRUE(result.rows.empty());
        EXPECT_TRUE(result.error.starts_with(row.error)) << result.error;
    }
}

}  // namespace
