// The options that concern time: the clock of the time field (--utc, --start-time), the grid on
// the wall clock (--align, --phase), timed tracks and replays (--loop), recording (--record) and
// replaying a log (--replay, --speed, --retime, --keep-bad, --skip-bad, --epochs), and --no-pace.
#pragma once

#include <QCommandLineParser>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "feed/core/run_options.h"

namespace feed::cli {

using core::Options;

inline constexpr double kMinSpeed = 0.1;
inline constexpr double kMaxSpeed = 100.0;

// Adds the time options to `parser`.
void define_time_options(QCommandLineParser& parser);

// Reads them into options.time, after the other options are read into `options`. "" when good,
// else the one line that says why (an option out of range, or two that contradict each other).
std::string read_time_options(const QCommandLineParser& parser, Options& options);

}  // namespace feed::cli
