// A log replayed: when each of its lines is due, and the retiming of our own sentences.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "feed/inputs/replay_log.h"
#include "telegram/telegram.h"

namespace feed::core {

using inputs::LogKind;
using inputs::LogLine;
using inputs::ReplayLog;

// A "$PXTQSSB" sentence (without CR LF) with its time field set to `time` and its checksum made
// anew; any other sentence unchanged.
std::string retime_sentence(std::string_view sentence, const telegram::LocalTime& time);

// When each line of a log is due, as the gap from the line before: a timed log keeps its gaps
// divided by `speed`, a plain one sends a line every period / `speed`, or with `epochs` keeps the
// gaps between its epochs (epoch_offsets) divided by `speed`. With `loop` the log starts again one
// such period after its last line.
class ReplaySchedule {
  public:
    ReplaySchedule(const inputs::ReplayLog& log, double speed, bool loop, bool epochs = false);

    struct Due {
        std::chrono::nanoseconds gap;  // from the line before; 0 for the first
        std::size_t index;             // into the log's lines
    };
    // The next line and its gap when the period is `period`; nullopt at the end of a log that
    // does not loop.
    std::optional<Due> next(std::chrono::milliseconds period);
    // True when the log's own times (or its epochs') set the gaps.
    bool timed() const { return timed_; }
    // A plain log's gap, and the gap before a log starts again, for `period`.
    std::chrono::nanoseconds period_gap(std::chrono::milliseconds period) const;

  private:
    std::int64_t scaled(std::size_t index) const;

    std::vector<std::int64_t> times_;  // each line's time from the first, before scaling
    double speed_;
    bool timed_;
    bool loop_;
    std::size_t index_ = 0;
    bool begun_ = false;
};

}  // namespace feed::core
