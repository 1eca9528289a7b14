// A log replayed: when each of its lines is due, and the retiming of its sentences.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "feed/inputs/replay_log.h"
#include "telegram/telegram.h"
#include "telegram/time_field.h"

namespace feed::core {

using inputs::LogKind;
using inputs::LogLine;
using inputs::ReplayLog;

// `sentence` (without CR LF) as if sent at the instant `utc_ns`: a "$PXTQSSB" sentence gets the
// time of day in `base` and a fresh checksum; a standard sentence of any talker that carries a UTC
// time (kRetimedSentences) gets its time, and its date where it has one, in UTC, each field as
// precise as it was, and its checksum made anew when it had one. An empty or malformed time or
// date field is left as it is; any other sentence is unchanged.
std::string retime_sentence(std::string_view sentence, std::int64_t utc_ns,
                            telegram::TimeBase base);

// How a standard sentence writes its date: not at all, RMC's one field DDMMYY, or ZDA's three
// fields DD, MM, YYYY.
enum class DateLayout { None, Ddmmyy, DdMmYyyy };

// The standard sentences retimed: their formatter, the field (from 1, after the address) of their
// time, and the first field of their date.
struct RetimedSentence {
    std::string_view formatter;
    std::size_t time_field;
    DateLayout date = DateLayout::None;
    std::size_t date_field = 0;
};
inline constexpr std::array<RetimedSentence, 7> kRetimedSentences{
    {{"GGA", 1},
     {"RMC", 1, DateLayout::Ddmmyy, 9},
     {"GLL", 5},
     {"GNS", 1},
     {"ZDA", 1, DateLayout::DdMmYyyy, 2},
     {"GST", 1},
     {"GBS", 1}}};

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
