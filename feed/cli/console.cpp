#include "feed/cli/console.h"

#include <cstdio>

#include "telegram/quote_text.h"

namespace feed::cli {
namespace {

void say(const std::string& line) {
    std::fprintf(stderr, "quarvel-feed: %s\n", line.c_str());
}

}  // namespace

int answer(const ParseResult& parsed, const char* version) {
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
    refuse(kBadOptions, parsed.text);
    std::fputs("Try 'quarvel-feed --help'.\n", stderr);
    return kBadOptions;
}

int refuse(int status, const std::string& why) {
    say(why);
    return status;
}

void tell(const Options& options, const std::string& line) {
    if (!options.quiet) {
        say(line);
    }
}

void tell_skipped(const Options& options, const inputs::ReplayLog& log) {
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
    for (const Endpoint& udp : options.udp) {
        parts.push_back("udp " + endpoint_text(udp));
    }
    if (options.to_stdout) {
        parts.push_back("stdout");
    }
    if (control_url) {
        parts.push_back("control " + *control_url);
    }
    if (options.faults.seed) {
        // A run that went wrong is repeated with the same seed.
        parts.push_back("seed " + std::to_string(*options.faults.seed));
    }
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
        if (!options.quiet ||
            (line.starts_with("TCP on ") && options.tcp && options.tcp->port == 0)) {
            lines.push_back(line);
        }
    }
    // Named before any sentence, so that a run that goes wrong can be repeated.
    if (!options.quiet && options.faults.seed) {
        lines.push_back("seed " + std::to_string(*options.faults.seed));
    }
    lines.push_back(ready_line(options, tcp_bound, control_url));
    return lines;
}

void tell_started(const Options& options, const core::Feeder& feeder,
                  const std::optional<std::string>& control_url) {
    for (const std::string& line :
         start_lines(options, feeder.start_lines(), feeder.tcp_bound(), control_url)) {
        say(line);
    }
    std::fflush(stderr);
}

int tell_end(const Options& options, const core::Feeder& feeder, int status) {
    if (options.faults.summary) {
        std::fputs(core::summary_text(feeder.counters()).c_str(), stderr);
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
