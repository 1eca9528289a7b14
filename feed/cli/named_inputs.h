// The files the options name, read whole before the run starts: a track, plain or timed, and a
// log to replay. A track on standard input is left to the run, which reads it as rows arrive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "feed/core/run_options.h"
#include "feed/core/timed_track.h"
#include "feed/inputs/replay_log.h"
#include "feed/inputs/track.h"

namespace feed::cli {

struct NamedInputs {
    std::vector<inputs::TrackRow> rows;  // a track without the "t" header
    std::optional<core::TimedTrack> timed_track;
    std::optional<inputs::ReplayLog> replay;
    std::string error;  // the first file that cannot be used, and why; empty when all can
};

NamedInputs read_named_inputs(const core::Options& options);

}  // namespace feed::cli
