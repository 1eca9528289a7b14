// quarvel-feed: the panel's sentences without a window, for test rigs and CI.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstdio>

#include "feed/cli/options.h"
#include "feed/control/authorization.h"
#include "feed/control/control_server.h"
#include "feed/core/feeder.h"
#include "feed/core/position.h"
#include "feed/inputs/replay_log.h"
#include "feed/inputs/timed_track.h"
#include "feed/inputs/track.h"
#include "platform/open_files_limit.h"
#include "platform/random_seed.h"
#include "platform/signal_watch.h"

namespace {

constexpr int kBadOptions = 2;
constexpr int kRunFailure = 1;

int refuse(int status, const std::string& why) {
    std::fprintf(stderr, "quarvel-feed: %s\n", why.c_str());
    return status;
}

void tell(const feed::core::Options& options, const std::string& line) {
    if (!options.quiet) {
        std::fprintf(stderr, "quarvel-feed: %s\n", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarvel-feed"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARVEL_VERSION));

    const feed::cli::ParseResult parsed = feed::cli::parse_options(QCoreApplication::arguments());
    switch (parsed.action) {
        case feed::cli::ParseResult::Action::Help:
            std::fputs(parsed.text.c_str(), stdout);
            return 0;
        case feed::cli::ParseResult::Action::Version:
            std::printf("quarvel-feed %s\n", QUARVEL_VERSION);
            return 0;
        case feed::cli::ParseResult::Action::Refuse:
            refuse(kBadOptions, parsed.text);
            std::fputs("Try 'quarvel-feed --help'.\n", stderr);
            return kBadOptions;
        case feed::cli::ParseResult::Action::Run:
            break;
    }

    if (parsed.options.verbose) {
        // QT_LOGGING_RULES, read after these rules, still has the last word.
        QLoggingCategory::setFilterRules(QStringLiteral("quarvel.telegram.debug=true"));
    }
    // A reader of standard output that goes away ends the run through EPIPE, in order, instead
    // of the signal killing the process with the serial port marked and the clients not told.
    if (const platform::SysError ignored = platform::ignore_broken_pipe(); ignored.failed()) {
        return refuse(kRunFailure, platform::describe(ignored));
    }
    // A thousand TCP clients need more descriptors than the usual soft limit of 1024.
    if (const platform::SysError raised = platform::raise_open_files_limit(); raised.failed()) {
        tell(parsed.options,
             "the limit of open files stays as it is: " + platform::describe(raised));
    }

    // Files are read whole first (while Ctrl-C still ends the program); standard input is read
    // row by row as the run goes.
    std::optional<feed::core::TimedTrack> timed_track;
    if (parsed.options.track) {
        feed::inputs::TimedTrackResult timed =
            feed::inputs::read_timed_track(*parsed.options.track);
        if (!timed.error.empty()) {
            return refuse(kBadOptions, timed.error);
        }
        if (timed.timed) {
            timed_track.emplace(
                std::move(timed.rows), parsed.options.frame,
                parsed.options.time.loop ? feed::core::TrackEnd::Loop : feed::core::TrackEnd::Stop);
        }
    }
    std::optional<feed::inputs::ReplayLog> replay;
    if (parsed.options.time.replay) {
        replay = feed::inputs::read_replay_log(*parsed.options.time.replay,
                                               parsed.options.time.keep_bad);
        if (!replay->error.empty()) {
            return refuse(kBadOptions, replay->error);
        }
    }
    std::vector<feed::inputs::TrackRow> rows;
    if (parsed.options.track && !timed_track && *parsed.options.track != "-") {
        feed::inputs::TrackResult track = feed::inputs::read_track(*parsed.options.track);
        if (!track.error.empty()) {
            return refuse(kBadOptions, track.error);
        }
        rows = std::move(track.rows);
    }

    // Before the serial watcher thread starts, so that it cannot take the signals instead of
    // the feeder's watch.
    if (const platform::SysError blocked = platform::block_end_signals(); blocked.failed()) {
        return refuse(kRunFailure, platform::describe(blocked));
    }

    feed::core::Options options = parsed.options;
    if (!options.faults.seed) {
        platform::SysError error;
        options.faults.seed = platform::random_seed(error);
        if (error.failed()) {
            return refuse(kRunFailure,
                          "--seed: none given and none drawn: " + platform::describe(error));
        }
    }

    feed::core::Feeder feeder(options, feed::core::make_position_source(options, std::move(rows)),
                              telegram::wall_clock(options.time.base));
    if (timed_track) {
        feeder.play_timed_track(std::move(*timed_track));
    }
    if (replay) {
        feeder.replay(std::move(*replay));
    }
    QObject::connect(&feeder, &feed::core::Feeder::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    std::unique_ptr<feed::control::ControlServer> control;
    if (parsed.options.control) {
        std::string token;
        if (parsed.options.control_token_file) {
            std::string error;
            token = feed::control::read_token_file(*parsed.options.control_token_file, error);
            if (!error.empty()) {
                return refuse(kBadOptions, error);
            }
        }
        control = std::make_unique<feed::control::ControlServer>(feeder, std::move(token));
        if (const std::string error = control->listen_on(*parsed.options.control); !error.empty()) {
            return refuse(
                kRunFailure,
                "--control " + outlets::endpoint_text(*parsed.options.control) + ": " + error);
        }
    }
    if (const std::string error = feeder.start(); !error.empty()) {
        return refuse(kRunFailure, error);
    }
    for (const std::string& line : feeder.start_lines()) {
        // A port the system chose is told even with -q: nobody can reach it otherwise.
        if (line.starts_with("TCP on ") && options.tcp && options.tcp->port == 0) {
            std::fprintf(stderr, "quarvel-feed: %s\n", line.c_str());
        } else {
            tell(options, line);
        }
    }
    // Named before any sentence, so that a run that goes wrong can be repeated; with -q the ready
    // line below still names it.
    tell(options, "seed " + std::to_string(*options.faults.seed));
    std::fprintf(stderr, "quarvel-feed: %s\n",
                 feed::control::ready_line(options, feeder, control.get()).c_str());
    std::fflush(stderr);
    const int status = QCoreApplication::exec();
    control.reset();
    feeder.stop();
    if (options.faults.summary) {
        std::fputs(feed::core::summary_text(feeder.counters()).c_str(), stderr);
    }
    if (!feeder.failure().empty()) {
        return refuse(kRunFailure, feeder.failure());
    }
    if (feeder.exit_status() != 0) {
        return refuse(feeder.exit_status(), feeder.refusal());
    }
    return status;
}
