// Where the position of each sentence comes from: fixed, stepped after every sentence, or the
// rows of a track.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "feed/core/run_options.h"
#include "feed/inputs/track.h"

namespace feed::core {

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
    PositionSource(std::vector<inputs::TrackRow> rows, telegram::ReferenceFrame frame,
                   TrackEnd end);

    // Rows that arrive while the run goes on (push), until the end of input (close_input).
    // Rows without a frame take `frame`.
    explicit PositionSource(telegram::ReferenceFrame frame);
    void push(const inputs::TrackRow& row) { waiting_.push_back(row); }
    void close_input() { input_closed_ = true; }
    // Rows pushed and not yet given out.
    std::size_t waiting() const { return waiting_.size(); }

    // The position of the next sentence; nullopt once a Stop track is used up, and for arriving
    // rows before the first one. With no row waiting, the last one holds.
    std::optional<Position> next();
    // True when next() would give nothing and never will again.
    bool ended() const;

  private:
    Position start_;
    std::optional<Step> step_;
    Step moved_;  // the sum of the steps taken, in hundredths
    std::vector<inputs::TrackRow> rows_;
    std::size_t row_ = 0;
    TrackEnd end_ = TrackEnd::Loop;
    bool arriving_ = false;
    std::deque<inputs::TrackRow> waiting_;
    std::optional<Position> last_;
    bool input_closed_ = false;
};

// The options' source: a track file's rows (looping), rows arriving on standard input ("-"; rows
// unused), or the options' coordinates read the panel's way, with their step.
PositionSource make_position_source(const Options& options, std::vector<inputs::TrackRow> rows);

}  // namespace feed::core
