#include "feed/cli/named_inputs.h"

#include "feed/inputs/timed_track.h"

namespace feed::cli {

NamedInputs read_named_inputs(const core::Options& options) {
    NamedInputs named;
    if (options.track) {
        inputs::TimedTrackResult timed = inputs::read_timed_track(*options.track);
        if (!timed.error.empty()) {
            named.error = std::move(timed.error);
            return named;
        }
        if (timed.timed) {
            named.timed_track.emplace(
                std::move(timed.rows), options.frame,
                options.time.loop ? core::TrackEnd::Loop : core::TrackEnd::Stop);
        }
    }
    if (options.time.replay) {
        const inputs::BadLines bad = options.time.keep_bad   ? inputs::BadLines::Keep
                                     : options.time.skip_bad ? inputs::BadLines::Skip
                                                             : inputs::BadLines::Refuse;
        inputs::ReplayLog log = inputs::read_replay_log(*options.time.replay, bad);
        if (!log.error.empty()) {
            named.error = std::move(log.error);
            return named;
        }
        named.replay = std::move(log);
    }
    if (options.track && !named.timed_track && *options.track != "-") {
        inputs::TrackResult track = inputs::read_track(*options.track);
        if (!track.error.empty()) {
            named.error = std::move(track.error);
            return named;
        }
        named.rows = std::move(track.rows);
    }
    return named;
}

}  // namespace feed::cli
