// What a run did, for --summary at its end and for whoever asks while it runs: plain counters,
// read as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feed/core/faults.h"

namespace feed::core {

struct RunCounters {
    std::uint64_t seed = 0;
    std::uint64_t composed = 0;  // sentences composed, whatever the faults did with them
    std::optional<std::chrono::milliseconds> jitter;
    std::chrono::nanoseconds largest_lateness{0};  // against each departure's planned moment
    std::vector<OutletCounters> outputs;           // in delivery order
};

// The block written to standard error: a first line for the run, then one line per output,
// each starting "quarvel-feed: summary: ".
std::string summary_text(const RunCounters& run);

}  // namespace feed::core
