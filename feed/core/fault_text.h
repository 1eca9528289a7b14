// The faults in the words --fault takes, [OUTPUT/]KIND[:VALUE]: read into the plans, checked
// against the run's outputs and period, and written back from them. The command line and the
// control port read them here, so that a text means and is refused the same on both.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "feed/core/run_options.h"
#include "feed/core/state.h"

namespace feed::core {

// Which kinds of output a run has (by OutletKind): a fault named for one it lacks is refused.
using OutputKinds = std::array<bool, kOutletKinds>;
OutputKinds output_kinds(const Options& options);

// A fault text refused: the text as given, and why.
struct FaultTextProblem {
    std::string text;
    std::string why;
};
// "--fault 'TEXT': why", as the command line tells it.
std::string fault_option_refusal(const FaultTextProblem& problem);

// Every fault plan and the jitter that `texts` give together: a fault given with an output wins
// over one given without, for that output. `period` is the one the jitter must stay under half
// of.
std::variant<StatePatch::Faults, FaultTextProblem> read_fault_texts(
    const std::vector<std::string>& texts, const OutputKinds& outputs,
    std::chrono::milliseconds period);

// The texts that read back (read_fault_texts) to the same plans for each output the run has, and
// to the same jitter: a fault alike on all of them once without an output, the kinds in the order
// --help names them, a chance always with its value.
std::vector<std::string> fault_texts(const FaultPlans& plans,
                                     std::optional<std::chrono::milliseconds> jitter,
                                     const OutputKinds& outputs);

// Whether a fault may happen at all: a chance above 0, an outage or a jitter.
bool faults_asked(const FaultOptions& faults);

}  // namespace feed::core
