// quarvel-feed: the panel's sentences without a window, for test rigs and CI.
#include <QCoreApplication>
#include <cstdio>

#include "feed/feeder.h"
#include "feed/options.h"
#include "feed/position.h"
#include "feed/track.h"
#include "platform/random_seed.h"
#include "platform/signal_watch.h"

namespace {

constexpr int kBadOptions = 2;
constexpr int kRunFailure = 1;

int refuse(int status, const std::string& why) {
    std::fprintf(stderr, "quarvel-feed: %s\n", why.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarvel-feed"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARVEL_VERSION));

    const feed::ParseResult parsed = feed::parse_options(QCoreApplication::arguments());
    switch (parsed.action) {
        case feed::ParseResult::Action::Help:
            std::fputs(parsed.text.c_str(), stdout);
            return 0;
        case feed::ParseResult::Action::Version:
            std::printf("quarvel-feed %s\n", QUARVEL_VERSION);
            return 0;
        case feed::ParseResult::Action::Refuse:
            return refuse(kBadOptions, parsed.text);
        case feed::ParseResult::Action::Run:
            break;
    }

    // Read while Ctrl-C still ends the program: a track on a terminal waits for Ctrl-D.
    std::vector<feed::TrackRow> rows;
    if (parsed.options.track) {
        feed::TrackResult track = feed::read_track(*parsed.options.track);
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

    feed::Options options = parsed.options;
    if (!options.faults.seed) {
        platform::SysError error;
        options.faults.seed = platform::random_seed(error);
        if (error.failed()) {
            return refuse(kRunFailure,
                          "--seed: none given and none drawn: " + platform::describe(error));
        }
    }

    feed::Feeder feeder(options, feed::make_position_source(options, std::move(rows)));
    QObject::connect(&feeder, &feed::Feeder::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (const std::string error = feeder.start(); !error.empty()) {
        return refuse(kRunFailure, error);
    }
    // Named before any sentence, so that a run that goes wrong can be repeated.
    std::fprintf(stderr, "quarvel-feed: seed %llu\n",
                 static_cast<unsigned long long>(*options.faults.seed));
    std::fflush(stderr);
    const int status = QCoreApplication::exec();
    feeder.stop();
    if (options.faults.summary) {
        std::fputs(feed::summary_text(feeder.counters()).c_str(), stderr);
    }
    return status;
}
