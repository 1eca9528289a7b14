// What a run is asked to do, as the command line (or an options file) gave it: the first state
// of the feed, its outputs, its pace and its faults. The core reads it; only the command line
// builds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feed/core/state.h"
#include "outlets/serial_line.h"
#include "outlets/tcp_server.h"
#include "platform/ip_address.h"
#include "telegram/telegram.h"
#include "telegram/time_field.h"

namespace feed::core {

using outlets::Endpoint;
using outlets::endpoint_text;
// port: a device path or a COMn name of the port map, as given.
using outlets::SerialLine;

// A step in hundredths, so that adding it many times never drifts off two decimals.
struct Step {
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    std::int64_t dz = 0;
    bool operator==(const Step&) const = default;
};

// The clock of the time field (--utc, --start-time), the grid on the wall clock (--align,
// --phase), timed tracks and replays (--loop), recording (--record) and replaying a log
// (--replay, --speed, --retime, --keep-bad, --skip-bad, --epochs), or no pace at all (--no-pace).
struct TimeOptions {
    telegram::TimeBase base = telegram::TimeBase::Local;
    std::optional<std::int64_t> start_ms;  // --start-time, milliseconds since midnight
    bool align = false;
    std::chrono::milliseconds phase{0};
    bool loop = false;
    std::optional<std::string> record;  // a file name, "-" for standard output
    std::optional<std::string> replay;  // a file name, "-" for standard input
    double speed = 1.0;
    bool retime = false;
    bool keep_bad = false;
    bool skip_bad = false;
    bool epochs = false;   // a plain log paced by its sentences' own times
    bool unpaced = false;  // as fast as the outputs take them, on the virtual clock
    bool operator==(const TimeOptions&) const = default;
};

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
    // Who may use a pseudo-terminal's far end (--serial pty:PATH) besides the feeder's user.
    std::optional<std::string> pty_group;
    std::vector<Endpoint> udp;
    // Readers that listen, connected to (--tcp-connect), in the order given.
    std::vector<outlets::ConnectTarget> tcp_connect;
    int udp_ttl = 1;
    std::optional<Step> step;
    std::optional<std::string> track;  // a file name, "-" for standard input
    bool to_stdout = false;
    // The HTTP control port, its token file, and how many TCP clients the first sentence waits for.
    std::optional<Endpoint> control;
    std::optional<std::string> control_token_file;
    // With both, the control port speaks HTTPS: its certificate (PEM) and private key files.
    std::optional<std::string> control_cert_file;
    std::optional<std::string> control_key_file;
    // Host names and browser origins the control port takes beyond its own, as given.
    std::vector<std::string> control_allow_hosts;
    std::vector<std::string> control_allow_origins;
    int wait_clients = 0;
    TimeOptions time;
    FaultOptions faults;
    // -q: no start, failure or recovery lines; -v: the quarvel.telegram line for each sentence;
    // --strict: the first failure of an output ends the run with status 1.
    bool quiet = false;
    bool verbose = false;
    bool strict = false;
};

// The state a run starts from. A replayed log's kind is known once it is read: Feeder::replay
// tells the state.
State first_state(const Options& options);

}  // namespace feed::core
