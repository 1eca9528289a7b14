// A timed track played: each sentence carries the position interpolated at its own time, so the
// same track gives the same path at any --interval.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "feed/core/position.h"
#include "feed/inputs/timed_track.h"

namespace feed::core {

using inputs::TimedRow;

class TimedTrack {
  public:
    // `rows` as inputs::parse_timed_track gives them; rows without a frame take `frame`. At the
    // last row's time the track ends (Stop) or starts again from its first row (Loop).
    TimedTrack(std::vector<inputs::TimedRow> rows, telegram::ReferenceFrame frame, TrackEnd end);

    // The position at `elapsed` from the start: linear between the rows around it, the frame of
    // the row at or before it; before the first row's time, the first row. nullopt after the
    // last row's time of a Stop track.
    std::optional<Position> at(std::chrono::nanoseconds elapsed) const;
    // True when at(elapsed) gives nothing.
    bool ended_at(std::chrono::nanoseconds elapsed) const;

  private:
    std::vector<inputs::TimedRow> rows_;
    telegram::ReferenceFrame frame_;
    TrackEnd end_;
};

}  // namespace feed::core
