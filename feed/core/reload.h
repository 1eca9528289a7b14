// What a reload of the options files may change in a running feed. The position, the frame, the
// interval and the faults change through the same Feeder::apply as the control port's changes;
// only the options whose reading changed are applied, so that a value changed on the control port
// since stays unless its line in the file changed too. The serial line, the UDP destinations and
// the connections out whose options changed are opened again, each group alone. Everything else
// was set up at the start (the TCP server, standard output, control port, seed, source and clock)
// and is kept, each with why.
#pragma once

#include <string>
#include <vector>

#include "feed/core/run_options.h"
#include "feed/core/state.h"

namespace feed::core {

// The outputs a reload may open again, by the options that give them.
struct OutputGroups {
    bool serial = false;       // --serial, its line settings, --pty-group
    bool udp = false;          // --udp, --udp-ttl
    bool tcp_connect = false;  // --tcp-connect

    bool any() const { return serial || udp || tcp_connect; }
};

struct ReloadPlan {
    // The live fields whose reading changed, at their new values.
    StatePatch patch;
    // The outputs whose options the reading changed.
    OutputGroups reopen;
    // One line per option the reading changed that a running feed keeps: "--tcp: ...".
    std::vector<std::string> kept;
};

// `first` is the reading the run started from, `previous` the last one a reload took (or `first`),
// `next` the new one.
ReloadPlan plan_reload(const Options& first, const Options& previous, const Options& next);

// The reading the next reload compares with: `next`, but with the live fields in `refused` as
// `previous` had them, so that a change that could not be applied is tried, and told, again; and
// so with the outputs in `kept`, which stayed as they were.
Options settled_reading(Options next, const Options& previous, const StatePatch& refused,
                        const OutputGroups& kept = {});

}  // namespace feed::core
