// The options that concern time: the clock of the time field (--utc, --start-time), the grid on
// the wall clock (--align, --phase), timed tracks and replays (--loop), recording (--record) and
// replaying a log (--replay, --speed, --retime, --keep-bad).
#pragma once

#include <QCommandLineParser>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "feed/time_field.h"

namespace feed {

struct Options;

struct TimeOptions {
    TimeBase base = TimeBase::Local;
    std::optional<std::int64_t> start_ms;  // --start-time, milliseconds since midnight
    bool align = false;
    std::chrono::milliseconds phase{0};
    bool loop = false;
    std::optional<std::string> record;  // a file name, "-" for standard output
    std::optional<std::string> replay;  // a file name, "-" for standard input
    double speed = 1.0;
    bool retime = false;
    bool keep_bad = false;
};

inline constexpr double kMinSpeed = 0.1;
inline constexpr double kMaxSpeed = 100.0;

// Adds the time options to `parser`.
void define_time_options(QCommandLineParser& parser);

// Reads them into options.time, after the other options are read into `options`. "" when good,
// else the one line that says why (an option out of range, or two that contradict each other).
std::string read_time_options(const QCommandLineParser& parser, Options& options);

}  // namespace feed
