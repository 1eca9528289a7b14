/*
 * Defines the time options on a QCommandLineParser and reads them into options.time once the rest
 * of Options is filled in. read_time_options runs four readers in a fixed order (clock, replay,
 * record and loop, then pace) and stops at the first that returns a reason. Later readers rely on
 * fields the earlier ones set, such as time.align, time.replay, time.loop and time.retime. A
 * refusal can therefore leave options.time partly filled.
 */
#include "feed/cli/time_options.h"

#include "feed/cli/options.h"
#include "telegram/numbers.h"
#include "telegram/quote_text.h"

namespace feed::cli {
namespace {

bool has(const QCommandLineParser& parser, const char* name) {
    return parser.isSet(QString::fromLatin1(name));
}

std::string value(const QCommandLineParser& parser, const char* name) {
    return parser.value(QString::fromLatin1(name)).toStdString();
}

// The first of `names` that is given, or nullptr.
const char* first_given(const QCommandLineParser& parser,
                        std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (has(parser, name)) {
            return name;
        }
    }
    return nullptr;
}

// only_with("phase", "align") gives "--phase: only with --align".
std::string only_with(const char* name, const char* needed) {
    return "--" + std::string(name) + ": only with --" + needed;
}

std::string read_clock(const QCommandLineParser& parser, Options& options) {
    TimeOptions& time = options.time;
    if (has(parser, "utc")) {
        time.base = telegram::TimeBase::Utc;
    }
    if (has(parser, "start-time")) {
        const std::string text = value(parser, "start-time");
        // A failed parse leaves start_ms empty, and the refusal quotes the text as it was given.
        time.start_ms = telegram::parse_start_time(text);
        if (!time.start_ms) {
            return "--start-time " + telegram::quote_text(text) +
                   ": not HHMMSS or HHMMSS.ss (000000 to 235959.99)";
        }
    }
    // align is read first so that --phase can be refused without it.
    time.align = has(parser, "align");
    if (has(parser, "phase")) {
        if (!time.align) {
            return only_with("phase", "align");
        }
        const std::string text = value(parser, "phase");
        // The upper bound comes from options.interval, read before this: with a 500 ms interval,
        // --phase takes 0 to 499.
        const auto ms = telegram::read_whole_number(text, 0, options.interval.count() - 1);
        if (!ms) {
            return "--phase " + telegram::quote_text(text) +
                   ": not a whole number of ms from 0 to the period less 1 (" +
                   std::to_string(options.interval.count() - 1) + ")";
        }
        time.phase = std::chrono::milliseconds(*ms);
    }
    return {};
}

std::string read_replay(const QCommandLineParser& parser, Options& options) {
    TimeOptions& time = options.time;
    // Without --replay, any of its companion options is refused, naming the first one given in
    // this list's order.
    if (!has(parser, "replay")) {
        if (const char* name =
                first_given(parser, {"speed", "retime", "keep-bad", "skip-bad", "epochs"})) {
            return only_with(name, "replay");
        }
        return {};
    }
    time.replay = value(parser, "replay");
    // "--replay=" gives an empty name, which is refused here rather than failing later as a file.
    if (time.replay->empty()) {
        return "--replay: the file name is empty";
    }
    // These options shape composed sentences, which a replay never builds; they are checked before
    // the replay's own flags are read.
    if (const char* name =
            first_given(parser, {"x", "y", "z", "frame", "step", "track", "start-time", "align"})) {
        return "--replay and --" + std::string(name) +
               ": a replay sends the log's lines, it composes nothing";
    }
    time.retime = has(parser, "retime");
    time.keep_bad = has(parser, "keep-bad");
    time.skip_bad = has(parser, "skip-bad");
    if (time.keep_bad && time.skip_bad) {
        return "--skip-bad and --keep-bad: a bad line is either left out or sent, not both";
    }
    time.epochs = has(parser, "epochs");
    if (has(parser, "speed")) {
        const std::string text = value(parser, "speed");
        const auto speed = telegram::read_strict_number(text);
        // The range is inclusive, so 0.1 and 100 are both taken.
        if (!speed || *speed < kMinSpeed || *speed > kMaxSpeed) {
            return "--speed " + telegram::quote_text(text) + ": not a number from 0.1 to 100";
        }
        time.speed = *speed;
    }
    return {};
}

std::string read_record_and_loop(const QCommandLineParser& parser, Options& options) {
    TimeOptions& time = options.time;
    if (has(parser, "record")) {
        time.record = value(parser, "record");
        if (time.record->empty()) {
            return "--record: the file name is empty";
        }
        // "-" sends the record to standard output, which --stdout already uses.
        if (*time.record == "-" && options.to_stdout) {
            return "--record - and --stdout: both would write to standard output";
        }
    }
    if (has(parser, "loop")) {
        // A loop needs a source that can be opened again, so it needs a track or a log, and
        // neither may be standard input.
        if (!time.replay && !options.track) {
            return "--loop: only with --track or --replay";
        }
        if ((time.replay && *time.replay == "-") || (options.track && *options.track == "-")) {
            return "--loop: standard input cannot be read again";
        }
        time.loop = true;
    }
    return {};
}

bool has_silence(const Options& options) {
    for (const core::FaultPlan& plan : options.faults.plans) {
        if (plan.silence) {
            return true;
        }
    }
    return false;
}

// Without a pace, nothing may hang on real time: every sentence's time comes from a fixed clock
// or the log, and the run must end by itself.
std::string read_unpaced(const QCommandLineParser& parser, Options& options) {
    TimeOptions& time = options.time;
    // The checks below run only with --no-pace; without it they are skipped.
    time.unpaced = has(parser, "no-pace");
    if (!time.unpaced) {
        return {};
    }
    const auto against = [](const char* other, const char* why) {
        return "--no-pace and " + std::string(other) + ": " + why;
    };
    // The checks run in this order, so when several options conflict only the first in this order
    // is named.
    if (time.align) {
        return against("--align", "the wall clock's grid is real time");
    }
    if (options.control) {
        return against("--control", "changes would land at no foreseeable sentence");
    }
    if (options.faults.jitter) {
        return against("jitter", "it moves departures in real time");
    }
    if (has_silence(options)) {
        return against("silence", "an outage lasts real time");
    }
    if (!options.udp.empty()) {
        return against("--udp", "a lost datagram is never known to its sender, so nothing waits");
    }
    if (options.duration) {
        return against("--duration", "it counts real time; give --count");
    }
    if (has(parser, "speed")) {
        return against("--speed", "there are no gaps to scale");
    }
    if (time.retime) {
        return against("--retime", "it reads the wall clock");
    }
    if (options.track && *options.track == "-") {
        return against("--track -", "standard input's rows come in real time");
    }
    // With --start-time but no --count, track or replay, the run has no end and is refused below.
    // With --replay log.nmea played once and no --count, it passes, because the log's end ends the
    // run. With --loop added, it is refused again.
    if (!time.start_ms && !time.replay) {
        return "--no-pace: needs a fixed clock (--start-time) or a --replay log with times";
    }
    if (!options.count && (time.loop || !(time.replay || options.track))) {
        return "--no-pace: needs an end (--count, or a log or timed track played once)";
    }
    return {};
}

}  // namespace

// Options given a value name take an argument and are read with value(); the rest are flags tested
// with isSet alone.
void define_time_options(QCommandLineParser& parser) {
    const auto add = [&parser](const char* name, const char* help, const char* value = nullptr) {
        QCommandLineOption option(QString::fromLatin1(name), QString::fromUtf8(help));
        if (value != nullptr) {
            option.setValueName(QString::fromLatin1(value));
        }
        parser.addOption(option);
    };
    add("utc", "Time field in UTC (default: local time, as the panel).");
    add("start-time",
        "Fixed clock: the first sentence carries this time, each next one a period "
        "more.",
        "HHMMSS[.ss]");
    add("align", "Send on whole multiples of the period from midnight of the wall clock.");
    add("phase", "With --align: shift the grid by this many milliseconds.", "MS");
    add("loop", "Start a timed track or a replayed log again at its end.");
    add("record", "Write each sentence sent, with its UTC departure time, to FILE (- stdout).",
        "FILE");
    add("replay", "Send the lines of a log instead of composing sentences (- stdin).", "FILE");
    add("speed", "With --replay: play the log's gaps this much faster, 0.1 to 100.", "F");
    add("retime",
        "With --replay: give $PXTQSSB lines, and the UTC time and date of GGA, RMC, GLL, GNS, "
        "ZDA, GST and GBS lines, the time of sending.");
    add("keep-bad", "With --replay: send bad lines (checksum, length, framing, junk) as they are.");
    add("skip-bad", "With --replay: leave bad lines out, told once per kind and counted.");
    add("epochs",
        "With --replay of a plain log: send the sentences of one time together, spaced as "
        "their times.");
    add("no-pace",
        "Send as fast as the outputs take the sentences, each with the time it would have had.");
}

std::string read_time_options(const QCommandLineParser& parser, Options& options) {
    // The order matters: each reader uses fields set by the ones before it.
    for (auto read : {&read_clock, &read_replay, &read_record_and_loop, &read_unpaced}) {
        if (std::string why = read(parser, options); !why.empty()) {
            return why;
        }
    }
    return {};
}

}  // namespace feed::cli
