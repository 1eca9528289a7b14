// The feeder's command line: what to send, how often, for how long and where to. Parsing is
// plain code over QCommandLineParser so that every refusal is tested without running anything.
#pragma once

#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "feed/core/run_options.h"
#include "platform/host_lookup.h"
#include "platform/ip_address.h"
#include "telegram/telegram.h"

namespace feed::cli {

using core::Endpoint;
using core::FaultOptions;
using core::Options;
using core::SerialLine;
using core::Step;
using core::TimeOptions;

// Looks a host name up for --tcp, --udp and --control; the program asks the system's resolver.
using HostResolver = std::function<platform::HostLookup(const std::string&, platform::Transport)>;

struct ParseResult {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    Options options;
    // Help: the help text; Version: the version line; Refuse: the one line that says why.
    std::string text;
    // --check: the options are read and checked, and nothing runs.
    bool check = false;
};

// Parses the arguments, program name first. Never exits and prints nothing. Each
// --options-file FILE gives long options, one per line ("interval 500" or "--interval 500";
// blank and "#" lines skipped), read before the command line's own; a refusal caused by a line
// starts with FILE:LINE.
// A host name ("localhost:4099") is looked up through `resolve`, once; of several addresses the
// first IPv4 one is taken, else the first. A name that does not resolve is refused naming the
// option, the name and the resolver's reason.
ParseResult parse_options(const QStringList& arguments,
                          const HostResolver& resolve = platform::look_up_host);

// "[ADDR:]PORT" with ADDR an IPv4 literal or a bracketed IPv6 one ("[::]", "[::1]", scoped
// "[ff02::1%eth0]"); a missing ADDR is `default_address`. An IPv4-mapped address
// ("[::ffff:127.0.0.1]") becomes the IPv4 address. Port 0 to 65535. nullopt when malformed.
std::optional<Endpoint> parse_endpoint(std::string_view text,
                                       std::optional<platform::IpAddress> default_address);

// "HOST:PORT" for --tcp-connect: a host name or an IPv4 address, or an IPv6 address in brackets,
// and a port 1 to 65535. The name is kept as given, to be looked up at each connect. nullopt
// when malformed.
std::optional<outlets::ConnectTarget> parse_connect_target(std::string_view text);

}  // namespace feed::cli
