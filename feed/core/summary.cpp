/*
 * Renders RunCounters as the --summary block: one run line, then a line of skipped bad lines when
 * there are counts for them, then one line per output with its counts and faults.
 */
#include "feed/core/summary.h"

#include <cstdio>

namespace feed::core {
namespace {

constexpr const char* kPrefix = "quarvel-feed: summary: ";

std::string faults_text(const OutputTally& output) {
    std::string text;
    // Kinds with no count are left out; the rest keep kind order, joined by commas. When every
    // count is zero the text is "none".
    for (std::size_t kind = 0; kind < kFaultKinds; ++kind) {
        if (output.faults[kind] == 0) {
            continue;
        }
        text += text.empty() ? "" : ", ";
        text += std::string(fault_kind_name(static_cast<FaultKind>(kind))) + " " +
                std::to_string(output.faults[kind]);
    }
    return text.empty() ? "none" : text;
}

}  // namespace

std::string summary_text(const RunCounters& run) {
    char lateness[32];
    // Milliseconds with three decimals: a lateness of 1500 microseconds prints "1.500".
    std::snprintf(lateness, sizeof lateness, "%.3f",
                  std::chrono::duration<double, std::milli>(run.largest_lateness).count());
    std::string text = std::string(kPrefix) + "seed " + std::to_string(run.seed) + ", " +
                       std::to_string(run.composed) + " sentences composed, largest lateness " +
                       lateness + " ms against the grid";
    if (run.jitter) {
        text += ", jitter " + std::to_string(run.jitter->count()) + " ms";
    }
    text += "\n";
    if (run.skipped_lines) {
        text += std::string(kPrefix) + "bad lines skipped: ";
        // Unlike the faults, every bad kind is listed, zero counts included.
        for (std::size_t kind = 0; kind < inputs::kBadKinds; ++kind) {
            text += std::string(kind == 0 ? "" : ", ") +
                    std::string(inputs::bad_kind_name(static_cast<inputs::BadKind>(kind))) + " " +
                    std::to_string((*run.skipped_lines)[kind]);
        }
        text += "\n";
    }
    for (const OutputTally& output : run.outputs) {
        text += std::string(kPrefix) + output.name + ": " + std::to_string(output.sent) +
                " sent, " + std::to_string(output.bytes_taken) + " bytes taken";
        // Only a TCP output reports clients reached.
        if (output.kind == OutletKind::Tcp) {
            text += ", " + std::to_string(output.clients) + " clients reached";
        }
        text += "; faults: " + faults_text(output) + "\n";
    }
    return text;
}

}  // namespace feed::core
