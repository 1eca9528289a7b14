// Tracks played by time: a header "t,x,y,z[,frame]" and rows whose t counts seconds from the
// start. Tracks without the header keep one row per sentence.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/inputs/track.h"

namespace feed::inputs {

struct TimedRow {
    double t = 0;  // seconds from the start, increasing from row to row
    double x = 0;
    double y = 0;
    double z = 0;
    std::optional<telegram::ReferenceFrame> frame;  // absent: the --frame of the run

    bool operator==(const TimedRow&) const = default;
};

struct TimedTrackResult {
    bool timed = false;  // the first row is the "t" header; false: an ordinary track
    std::vector<TimedRow> rows;
    std::string error;  // names the line and the problem; empty when good
};

// True when the first line that is neither blank nor a "#" comment names a column "t".
bool has_time_header(std::string_view content);

// Parses a track whose first row is the header "t,x,y,z" or "t,x,y,z,frame" (names in any case,
// blanks around them allowed). Rows as for parse_track with t in front; t is a number of seconds
// from 0 up, each row's above the one before. A header naming "t" in another shape, a t that
// does not increase, or no rows are refused with the line number. Without the header: timed
// false and nothing else.
TimedTrackResult parse_timed_track(std::string_view content);

// Reads `name` (a file; standard input is never taken as a timed track) and parses it as above.
// timed false when the file has no "t" header, so the caller reads it as an ordinary track.
TimedTrackResult read_timed_track(const std::string& name, std::size_t limit = kTrackLimit);

}  // namespace feed::inputs
