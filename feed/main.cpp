// quarvel-feed: the panel's sentences without a window, for test rigs and CI.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <csignal>
#include <optional>

#include "feed/cli/console.h"
#include "feed/cli/named_inputs.h"
#include "feed/cli/options.h"
#include "feed/cli/reload.h"
#include "feed/cli/service_notice.h"
#include "feed/control/control_server.h"
#include "feed/core/feeder.h"
#include "feed/core/position.h"
#include "feed/core/stderr_lines.h"
#include "platform/open_files_limit.h"
#include "platform/random_seed.h"
#include "platform/signal_watch.h"

namespace {

using feed::cli::kBadOptions;
using feed::cli::kRunFailure;
using feed::cli::refuse;

// The process as a run needs it; an exit status when it cannot be had.
std::optional<int> set_up_process(const feed::core::Options& options) {
    if (options.verbose) {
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
        feed::cli::tell(options,
                        "the limit of open files stays as it is: " + platform::describe(raised),
                        feed::core::Priority::Warning);
    }
    return std::nullopt;
}

// "" once the options hold a seed, else why none could be drawn.
std::string draw_seed(feed::core::Options& options) {
    if (!options.faults.seed) {
        platform::SysError error;
        options.faults.seed = platform::random_seed(error);
        if (error.failed()) {
            return "--seed: none given and none drawn: " + platform::describe(error);
        }
    }
    return {};
}

// --check: the options and the files they name, read as a run reads them; nothing is opened and
// standard input is left alone.
int check_options(const feed::core::Options& options) {
    feed::core::Options files = options;
    if (files.track == "-") {
        files.track.reset();
    }
    if (files.time.replay == "-") {
        files.time.replay.reset();
    }
    if (const feed::cli::NamedInputs inputs = feed::cli::read_named_inputs(files);
        !inputs.error.empty()) {
        return refuse(kBadOptions, inputs.error);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarvel-feed"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARVEL_VERSION));
    feed::cli::take_stderr_lines();

    feed::cli::ParseResult parsed = feed::cli::parse_options(QCoreApplication::arguments());
    if (parsed.action != feed::cli::ParseResult::Action::Run) {
        return feed::cli::answer(parsed, QUARVEL_VERSION);
    }
    feed::core::Options& options = parsed.options;
    if (parsed.check) {
        return check_options(options);
    }
    // What a reload compares its reading with: the options as read, before a seed is drawn.
    const feed::core::Options first_reading = options;
    if (const std::optional<int> status = set_up_process(options)) {
        return *status;
    }
    // Files are read whole while Ctrl-C still ends the program; standard input is read row by
    // row as the run goes.
    feed::cli::NamedInputs inputs = feed::cli::read_named_inputs(options);
    if (!inputs.error.empty()) {
        return refuse(kBadOptions, inputs.error);
    }
    // Before the serial watcher thread starts, so that it cannot take the signals instead of
    // the feeder's watch.
    if (const platform::SysError blocked = platform::block_end_signals(); blocked.failed()) {
        return refuse(kRunFailure, platform::describe(blocked));
    }
    if (const platform::SysError blocked = platform::block_reload_signal(); blocked.failed()) {
        return refuse(kRunFailure, platform::describe(blocked));
    }
    platform::SysError watch_error;
    std::unique_ptr<platform::SignalWatch> reload_watch =
        platform::SignalWatch::create({SIGUSR1}, "the reload signal", watch_error);
    if (!reload_watch) {
        return refuse(kRunFailure, platform::describe(watch_error));
    }
    if (const std::string error = draw_seed(options); !error.empty()) {
        return refuse(kRunFailure, error);
    }

    feed::core::Feeder feeder(options,
                              feed::core::make_position_source(options, std::move(inputs.rows)),
                              telegram::wall_clock(options.time.base));
    if (inputs.timed_track) {
        feeder.play_timed_track(std::move(*inputs.timed_track));
    }
    if (inputs.replay) {
        feed::cli::tell_skipped(options, *inputs.replay);
        feeder.replay(std::move(*inputs.replay));
    }
    QObject::connect(&feeder, &feed::core::Feeder::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    std::unique_ptr<feed::control::ControlServer> control;
    if (options.control) {
        std::optional<feed::control::TlsFiles> tls;
        if (options.control_cert_file && options.control_key_file) {
            tls = feed::control::TlsFiles{*options.control_cert_file, *options.control_key_file};
        }
        feed::control::OpenedControl opened = feed::control::open_control(
            feeder, *options.control, options.control_token_file,
            {options.control_allow_hosts, options.control_allow_origins}, tls);
        if (!opened.bad_option.empty()) {
            return refuse(kBadOptions, opened.bad_option);
        }
        if (!opened.failure.empty()) {
            return refuse(kRunFailure, opened.failure);
        }
        control = std::move(opened.server);
        QObject::connect(control.get(), &feed::control::ControlServer::changed_by,
                         [&options](const std::string& line) { feed::cli::tell(options, line); });
    }
    if (const std::string error = feeder.start(); !error.empty()) {
        return refuse(feeder.exit_status() == kBadOptions ? kBadOptions : kRunFailure, error);
    }
    feed::cli::tell_started(options, feeder,
                            control ? std::optional(control->url()) : std::nullopt);
    // Clients waited for (--wait-clients) come on the event loop, after this.
    feed::cli::ServiceNotice notice(options, feeder);
    std::optional<feed::cli::Reloader> reloader(std::in_place, std::move(reload_watch),
                                                QCoreApplication::arguments(), first_reading,
                                                feeder, notice);
    notice.ready();
    // Every line from here on while the loop runs, and those at its end.
    const feed::core::StderrQueue said;

    const int status = QCoreApplication::exec();
    notice.stopping();
    // Gone before the outputs are: a reload must not reach a stopped feeder while the streams
    // are told of the end.
    reloader.reset();
    feeder.stop();
    if (control) {
        control->end_streams();
    }
    control.reset();
    return feed::cli::tell_end(options, feeder, status);
}
