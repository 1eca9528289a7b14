// Where the position of each sentence comes from: fixed, stepped after every sentence, or the
// rows of a track.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "feed/options.h"
#include "feed/track.h"

namespace feed {

struct Position {
    double x = 0;
    double y = 0;
    double z = 0;
    telegram::ReferenceFrame frame = telegram::ReferenceFrame::Bow;
};

enum class TrackEnd { Loop, Stop };

class PositionSource {
  public:
    // The same position every time, moved by `step` after each one when given. The start is
    // kept apart from the steps summed in hundredths, so a long run never drifts.
    PositionSource(Position start, std::optional<Step> step);
    // The rows in order; rows without a frame take `frame`. At the end: again from the first
    // row (Loop) or no more positions (Stop).
    PositionSource(std::vector<TrackRow> rows, telegram::ReferenceFrame frame, TrackEnd end);

    // The position of the next sentence; nullopt once a Stop track is used up.
    std::optional<Position> next();
    // True when next() would give nothing.
    bool ended() const;

  private:
    Position start_;
    std::optional<Step> step_;
    Step moved_;  // the sum of the steps taken, in hundredths
    std::vector<TrackRow> rows_;
    std::size_t row_ = 0;
    TrackEnd end_ = TrackEnd::Loop;
};

// The options' source: a track's rows (looping, or stopping at the end of standard input), or
// the options' coordinates read the panel's way, with their step.
PositionSource make_position_source(const Options& options, std::vector<TrackRow> rows);

}  // namespace feed
