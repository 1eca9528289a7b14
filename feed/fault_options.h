// The feeder's options for breaking the feed on purpose: --fault [OUTPUT/]KIND[:VALUE]
// (repeatable), --seed N and --summary. Kept apart from the other options so that each fault's
// rule reads in one place.
#pragma once

#include <QCommandLineParser>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "outlets/faults.h"

namespace feed {

struct Options;

struct FaultOptions {
    // Per kind of output; a fault given without an output is in every plan it means something
    // for, and one given with an output wins over it there.
    outlets::FaultPlans plans{};
    // Each departure moves by a uniform amount within this, around a grid shifted by it.
    std::optional<std::chrono::milliseconds> jitter;
    std::optional<std::uint64_t> seed;
    bool summary = false;
};

void add_fault_options(QCommandLineParser& parser);

// Reads --fault, --seed and --summary into options.faults, once the period and the outputs are
// read (a fault is checked against them). "" on success, else the one line that says why,
// naming the option.
std::string read_fault_options(const QCommandLineParser& parser, Options& options);

}  // namespace feed
