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

#include "feed/fault_options.h"
#include "feed/time_options.h"
#include "outlets/serial_line.h"
#include "outlets/tcp_server.h"
#include "platform/host_lookup.h"
#include "platform/ip_address.h"
#include "telegram/telegram.h"

namespace feed {

using outlets::Endpoint;
using outlets::endpoint_text;

// A step in hundredths, so that adding it many times never drifts off two decimals.
struct Step {
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    std::int64_t dz = 0;
};

// port: a device path or a COMn name of the port map, as given.
using outlets::SerialLine;

struct Options {
    // The coordinates as typed: each is read the panel's way (telegram::read_number).
    std::string x_text = "0";
    std::string y_text = "0";
    std::string z_text = "0";
    telegram::ReferenceFrame frame = telegram::ReferenceFrame::Bow;
    std::chrono::milliseconds interval = telegram::kDefaultPeriod;
    std::optional<std::uint64_t> count;
    std::optional<std::chrono::milliseconds> duration;
    std::optional<Endpoint> tcp = Endpoint{platform::ipv4_any(), outlets::kDefaultTcpPort};
    std::optional<SerialLine> serial;
    std::vector<Endpoint> udp;
    int udp_ttl = 1;
    std::optional<Step> step;
    std::optional<std::string> track;  // a file name, "-" for standard input
    bool to_stdout = false;
    // The HTTP control port, its token file, and how many TCP clients the first sentence waits for.
    std::optional<Endpoint> control;
    std::optional<std::string> control_token_file;
    int wait_clients = 0;
    TimeOptions time;
    FaultOptions faults;
    // -q: no start, failure or recovery lines; -v: the quarvel.telegram line for each sentence;
    // --strict: the first failure of an output ends the run with status 1.
    bool quiet = false;
    bool verbose = false;
    bool strict = false;
};

// Looks a host name up for --tcp, --udp and --control; the program asks the system's resolver.
using HostResolver = std::function<platform::HostLookup(const std::string&, platform::Transport)>;

struct ParseResult {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    Options options;
    // Help: the help text; Version: the version line; Refuse: the one line that says why.
    std::string text;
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

// A whole text that is one decimal number (optional sign, digits with at most one ".",
// optional exponent), blanks around it allowed, read in the C locale; nullopt otherwise.
std::optional<double> read_strict_number(std::string_view text);

// "[ADDR:]PORT" with ADDR an IPv4 literal or a bracketed IPv6 one ("[::]", "[::1]", scoped
// "[ff02::1%eth0]"); a missing ADDR is `default_address`. An IPv4-mapped address
// ("[::ffff:127.0.0.1]") becomes the IPv4 address. Port 0 to 65535. nullopt when malformed.
std::optional<Endpoint> parse_endpoint(std::string_view text,
                                       std::optional<platform::IpAddress> default_address);

}  // namespace feed
