/*
 * Turns the run's state into what the program says on standard error and standard output.
 * take_stderr_lines picks the journal prefixes and then routes Qt's messages through
 * core::say_lines. answer settles a parse result that is not a run, and tell, tell_skipped,
 * tell_started and tell_end speak during one. Apart from answer's help and version, every line
 * goes through core::say or core::say_lines, so each gets the same prefix. tell_started hands the
 * feeder's opened lines and bound TCP endpoint to start_lines, which ends with ready_line.
 */
#include "feed/cli/console.h"

#include <QtGlobal>
#include <cstdio>

#include "feed/core/fault_text.h"
#include "feed/core/stderr_lines.h"
#include "platform/service_manager.h"
#include "telegram/quote_text.h"

namespace feed::cli {
namespace {

using core::Priority;
using core::say;

// QtCriticalMsg, QtFatalMsg and any value the switch does not name all leave it and become Error.
core::Priority priority_of(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return Priority::Debug;
        case QtInfoMsg:
            return Priority::Info;
        case QtWarningMsg:
            return Priority::Warning;
        case QtCriticalMsg:
        case QtFatalMsg:
            break;
    }
    return Priority::Error;
}

void qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // qFormatLogMessage applies Qt's message pattern first, and say_lines then takes the formatted
    // text as lines, each with the priority.
    core::say_lines(priority_of(type), qFormatLogMessage(type, context, text).toStdString());
}

}  // namespace

void take_stderr_lines() {
    // The prefixes are chosen before the handler goes in, so under the journal even Qt's first
    // message carries its priority.
    core::set_priority_prefixes(platform::stderr_is_journal());
    // Qt's own lines keep their text; they gain a level under the journal, and wait with the
    // feeder's for a reader of standard error that stopped.
    qInstallMessageHandler(qt_message);
}

int answer(const ParseResult& parsed, const char* version) {
    // Run is not answered here: like Refuse it falls to the refusal, with whatever parsed.text
    // holds.
    switch (parsed.action) {
        case ParseResult::Action::Help:
            std::fputs(parsed.text.c_str(), stdout);
            return 0;
        case ParseResult::Action::Version:
            std::printf("quarvel-feed %s\n", version);
            return 0;
        case ParseResult::Action::Refuse:
        case ParseResult::Action::Run:
            break;
    }
    // The status refuse gives back is dropped, because the same kBadOptions is returned after the
    // hint line.
    refuse(kBadOptions, parsed.text);
    core::say_lines(Priority::Error, "Try 'quarvel-feed --help'.\n");
    return kBadOptions;
}

int refuse(int status, const std::string& why) {
    say(Priority::Error, why);
    return status;
}

void tell(const Options& options, const std::string& line, core::Priority priority) {
    // -q silences only lines sent through tell; refuse still speaks, and start_lines does its own
    // filtering.
    if (!options.quiet) {
        say(priority, line);
    }
}

void tell_skipped(const Options& options, const inputs::ReplayLog& log) {
    // Each entry of log.first_skipped gives one line naming the replay path, the bad kind, its
    // line number, the reason and the quoted text.
    for (const inputs::SkippedLine& first : log.first_skipped) {
        tell(options, "--replay " + telegram::quote_text(options.time.replay.value_or("")) +
                          ": skipping bad lines (" +
                          std::string(inputs::bad_kind_name(first.kind)) + "), the first at line " +
                          std::to_string(first.line) + ": " + first.why + ": " + first.quoted);
    }
}

std::string ready_line(const Options& options, const std::optional<Endpoint>& tcp_bound,
                       const std::optional<std::string>& control_url) {
    std::vector<std::string> parts;
    if (options.serial) {
        parts.push_back("serial " + options.serial->port);
    }
    if (tcp_bound) {
        parts.push_back("tcp " + endpoint_text(*tcp_bound));
    }
    for (const outlets::ConnectTarget& target : options.tcp_connect) {
        parts.push_back("tcp-connect " + outlets::connect_target_text(target));
    }
    for (const Endpoint& udp : options.udp) {
        parts.push_back("udp " + endpoint_text(udp));
    }
    if (options.to_stdout) {
        parts.push_back("stdout");
    }
    if (control_url) {
        parts.push_back("control " + *control_url);
    }
    // A seed shapes a run only through a fault that may happen; told otherwise it would suggest
    // one.
    if (options.faults.seed && core::faults_asked(options.faults)) {
        // A run that went wrong is repeated with the same seed.
        parts.push_back("seed " + std::to_string(*options.faults.seed));
    }
    // With parts "serial /dev/ttyS0" and "stdout" the result is "ready: serial /dev/ttyS0,
    // stdout"; with no parts it is "ready:" alone.
    std::string line = "ready:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? " " : ", ") + parts[i];
    }
    return line;
}

std::vector<std::string> start_lines(const Options& options, const std::vector<std::string>& opened,
                                     const std::optional<Endpoint>& tcp_bound,
                                     const std::optional<std::string>& control_url) {
    std::vector<std::string> lines;
    for (const std::string& line : opened) {
        // Under -q an opened line survives only when it starts with "TCP on " and the TCP port was
        // asked as 0, since that line alone tells the port the system chose.
        if (!options.quiet ||
            (line.starts_with("TCP on ") && options.tcp && options.tcp->port == 0)) {
            lines.push_back(line);
        }
    }
    // Named before any sentence, so that a run that goes wrong can be repeated.
    if (!options.quiet && options.faults.seed && core::faults_asked(options.faults)) {
        lines.push_back("seed " + std::to_string(*options.faults.seed));
    }
    lines.push_back(ready_line(options, tcp_bound, control_url));
    return lines;
}

void tell_started(const Options& options, const core::Feeder& feeder,
                  const std::optional<std::string>& control_url) {
    for (const std::string& line :
         start_lines(options, feeder.start_lines(), feeder.tcp_bound(), control_url)) {
        say(Priority::Info, line);
    }
}

int tell_end(const Options& options, const core::Feeder& feeder, int status) {
    // The summary comes first; then a failure wins over a refusal. A failure returns kRunFailure,
    // a refusal returns the feeder's own nonzero status, and only when neither is set does the
    // event loop's status come back.
    if (options.faults.summary) {
        core::say_lines(Priority::Info, core::summary_text(feeder.counters()));
    }
    if (!feeder.failure().empty()) {
        return refuse(kRunFailure, feeder.failure());
    }
    if (feeder.exit_status() != 0) {
        return refuse(feeder.exit_status(), feeder.refusal());
    }
    return status;
}

}  // namespace feed::cli
