// What a reload of the options files may change in a running feed. The position, the frame, the
// interval and the faults change through the same Feeder::apply as the control port's changes;
// only the options whose reading changed are applied, so that a value changed on the control port
// since stays unless its line in the file changed too. Everything else was set up at the start
// (outputs, control port, seed, source and clock) and is kept, each with why.
#pragma once

#include <string>
#include <vector>

#include "feed/core/run_options.h"
#include "feed/core/state.h"

namespace feed::core {

struct ReloadPlan {
    // The live fields whose reading changed, at their new values.
    StatePatch patch;
    // One line per option the reading changed that a running feed keeps: "--tcp: ...".
    std::vector<std::string> kept;
};

// `first` is the reading the run started from, `previous` the last one a reload took (or `first`),
// `next` the new one.
ReloadPlan plan_reload(const Options& first, const Options& previous, const Options& next);

// The reading the next reload compares with: `next`, but with the live fields in `refused` as
// `previous` had them, so that a change that could not be applied is tried, and told, again.
Options settled_reading(Options next, const Options& previous, const StatePatch& refused);

}  // namespace feed::core
