// The feeder's options for breaking the feed on purpose: --fault [OUTPUT/]KIND[:VALUE]
// (repeatable), --seed N and --summary. What a fault text means and why one is refused is the
// core's (feed/core/fault_text.h), which the control port reads faults with too.
#pragma once

#include <QCommandLineParser>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "feed/core/run_options.h"

namespace feed::cli {

using core::Options;

void add_fault_options(QCommandLineParser& parser);

// Reads --fault, --seed and --summary into options.faults, once the period and the outputs are
// read (a fault is checked against them). "" on success, else the one line that says why,
// naming the option.
std::string read_fault_options(const QCommandLineParser& parser, Options& options);

}  // namespace feed::cli
