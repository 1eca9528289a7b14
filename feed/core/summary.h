// What a run did, for --summary at its end: the tally and the departures' lateness, read as they
// are.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feed/core/tally.h"
#include "feed/inputs/replay_log.h"

namespace feed::core {

struct RunCounters {
    std::uint64_t seed = 0;
    std::uint64_t composed = 0;  // sentences handed to the outputs, whatever the faults did
    std::optional<std::chrono::milliseconds> jitter;
    std::chrono::nanoseconds largest_lateness{0};  // against each departure's planned moment
    std::vector<OutputTally> outputs;  // those a reload closed, then those open, in delivery order
    std::optional<inputs::BadLineCounts> skipped_lines;  // a replay's, with --skip-bad
};

// The block written to standard error: a first line for the run, the bad lines a replay left out
// when it leaves them out, then one line per output, each starting "quarvel-feed: summary: ".
std::string summary_text(const RunCounters& run);

}  // namespace feed::core
