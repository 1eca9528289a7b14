/*
 * Reads the files the options name before a run starts. read_named_inputs tries the track as a
 * timed track first, then the replay log, then the track as plain rows. It stops at the first
 * error and stores it in the result, together with whatever was read before it. log_refusal checks
 * the replay log against --epochs and --no-pace once the log's kind is known.
 */
#include "feed/cli/named_inputs.h"

#include "feed/core/epochs.h"
#include "feed/inputs/timed_track.h"

namespace feed::cli {
namespace {

// What the log's kind rules out, known once it is read.
std::string log_refusal(const core::Options& options, const inputs::ReplayLog& log) {
    const bool plain = log.kind == inputs::LogKind::Plain;
    // --epochs is refused for a log that is not plain, and for a plain log in which no sentence
    // carries a time; --no-pace is refused for a plain log.
    if (options.time.epochs && !plain) {
        return "--epochs: the log keeps its own times (TIME<TAB>SENTENCE)";
    }
    if (options.time.epochs && core::epoch_offsets(log.lines).empty()) {
        return "--epochs: no sentence of the log carries a time (GGA, RMC, GLL, GNS, ZDA, GST, "
               "GBS or $PXTQSSB)";
    }
    if (options.time.unpaced && plain) {
        return "--no-pace: a plain log has no times of its own to carry; replay a recording "
               "(TIME<TAB>SENTENCE)";
    }
    return {};
}

}  // namespace

NamedInputs read_named_inputs(const core::Options& options) {
    NamedInputs named;
    if (options.track) {
        inputs::TimedTrackResult timed = inputs::read_timed_track(*options.track);
        if (!timed.error.empty()) {
            named.error = std::move(timed.error);
            return named;
        }
        // Only a track read as timed becomes a TimedTrack, which loops or stops as --loop says.
        if (timed.timed) {
            named.timed_track.emplace(
                std::move(timed.rows), options.frame,
                options.time.loop ? core::TrackEnd::Loop : core::TrackEnd::Stop);
        }
    }
    if (options.time.replay) {
        // keep_bad wins when both it and skip_bad are set; with neither, bad lines refuse the
        // whole log.
        const inputs::BadLines bad = options.time.keep_bad   ? inputs::BadLines::Keep
                                     : options.time.skip_bad ? inputs::BadLines::Skip
                                                             : inputs::BadLines::Refuse;
        inputs::ReplayLog log = inputs::read_replay_log(*options.time.replay, bad);
        if (!log.error.empty()) {
            named.error = std::move(log.error);
            return named;
        }
        if (std::string why = log_refusal(options, log); !why.empty()) {
            named.error = std::move(why);
            return named;
        }
        named.replay = std::move(log);
    }
    // The plain reading runs only when the timed one did not apply, and never for "-", which the
    // run reads from standard input.
    if (options.track && !named.timed_track && *options.track != "-") {
        inputs::TrackResult track = inputs::read_track(*options.track);
        if (!track.error.empty()) {
            named.error = std::move(track.error);
            return named;
        }
        if (options.time.unpaced && !options.count) {
            named.error = "--no-pace: a track of positions loops; give --count";
            return named;
        }
        named.rows = std::move(track.rows);
    }
    return named;
}

}  // namespace feed::cli
