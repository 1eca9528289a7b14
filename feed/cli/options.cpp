#include "feed/cli/options.h"

#include "feed/cli/fault_options.h"
#include "feed/cli/shell_words.h"
#include "feed/cli/time_options.h"
#include "outlets/serial_line.h"
#include "platform/port_map.h"
#include "telegram/ascii.h"
#include "telegram/numbers.h"
#include "telegram/quote_text.h"

#include "platform/termios_translation.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace feed::cli {
namespace {

// A stepped coordinate stays far inside the range where hundredths are exact in a double.
constexpr double kMaxStep = 1e12;
constexpr double kMaxDurationSeconds = 1e9;

struct Refusal {
    std::string text;
};

// Every text a refusal shows, whether typed or read from an options file, bounded and escaped.
// Not "quoted": std::quoted would be found by its std::string argument.
std::string shown(std::string_view text) {
    return telegram::quote_text(text);
}

class Reader {
  public:
    explicit Reader(const QCommandLineParser& parser) : parser_(parser) {}

    bool has(const char* name) const { return parser_.isSet(QString::fromLatin1(name)); }
    // The last value given, as UTF-8.
    std::string value(const char* name) const {
        return parser_.value(QString::fromLatin1(name)).toStdString();
    }
    // Every value given, in order.
    QStringList values(const char* name) const { return parser_.values(QString::fromLatin1(name)); }
    std::int64_t integer(const char* name, std::int64_t low, std::int64_t high) const {
        const std::string text = value(name);
        const auto number = telegram::read_whole_number(text, low, high);
        if (!number) {
            throw Refusal{"--" + std::string(name) + " " + shown(text) +
                          ": not a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high)};
        }
        return *number;
    }

  private:
    const QCommandLineParser& parser_;
};

void define_options(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Sends $PXTQSSB position sentences, the same as Quarvel's panel, on a fixed period to TCP "
        "clients, a serial port, UDP destinations and standard output."));
    const auto add = [&parser](QStringList names, const char* help, const char* value = nullptr) {
        QCommandLineOption option(names, QString::fromUtf8(help));
        if (value != nullptr) {
            option.setValueName(QString::fromLatin1(value));
        }
        parser.addOption(option);
    };
    // Not addHelpOption(): its --help-all would show what --help shows, this program having no
    // Qt options of its own.
    add({"h", "help"}, "Print this help and end.");
    // -v is verbose, as in the tools beside it; the version is -V.
    add({"V", "version"}, "Print the version and end.");
    add({"q", "quiet"}, "No lines on what is sent where, what fails and what works again.");
    add({"v", "verbose"}, "One line per sentence on standard error: where it went.");
    add({"strict"}, "End with status 1 at the first failure of an output.");
    add({"x"}, "X, read as text typed into the panel (default 0).", "TEXT");
    add({"y"}, "Y, read as text typed into the panel (default 0).", "TEXT");
    add({"z"}, "Z, read as text typed into the panel (default 0).", "TEXT");
    const std::string frame_help = "Reference frame: " + telegram::frame_words(" or ") +
                                   " (default " +
                                   std::string(telegram::names_of(Options{}.frame).word) + ").";
    add({"frame"}, frame_help.c_str(), "FRAME");
    const std::string interval_help = "Period in milliseconds, 1 to " +
                                      std::to_string(telegram::kMaxPeriod.count()) + " (default " +
                                      std::to_string(telegram::kDefaultPeriod.count()) + ").";
    add({"interval"}, interval_help.c_str(), "MS");
    add({"count"}, "Stop after N sentences.", "N");
    add({"duration"}, "Stop after this many seconds.", "SECONDS");
    const std::string tcp_help =
        "TCP server address (default 0.0.0.0:" + std::to_string(outlets::kDefaultTcpPort) +
        "; [::] for IPv4 and IPv6; a host name binds its first IPv4 address, else its first).";
    add({"tcp"}, tcp_help.c_str(), "[HOST:]PORT");
    add({"no-tcp"}, "No TCP server.");
    add({"tcp-connect"},
        "Also connect to a reader listening on HOST:PORT (looked up at each connect), and "
        "connect again whenever the connection is lost; repeatable.",
        "HOST:PORT");
    add({"serial"},
        "Serial port: a device path or a COMn name of the port map; pty:PATH makes a "
        "pseudo-terminal and links PATH to its far end.",
        "PORT");
    add({"pty-group"}, "With --serial pty:PATH: the group that may read and write its far end.",
        "GROUP");
    add({"baud"}, "Baud rate (default 9600).", "RATE");
    add({"parity"}, "Parity: none, odd, even, mark or space (default none).", "PARITY");
    add({"data-bits"}, "Data bits, 5 to 8 (default 8).", "BITS");
    add({"stop-bits"}, "Stop bits: 1, 1.5 or 2 (default 1).", "BITS");
    add({"udp"},
        "Also send each sentence as a datagram to HOST:PORT (a name: its first IPv4 address, "
        "else its first); repeatable.",
        "HOST:PORT");
    add({"udp-ttl"}, "Hops of datagrams to a multicast group, 0 to 255 (default 1).", "TTL");
    add({"step"}, "After each sentence, add these to X, Y and Z (two decimals).", "DX,DY,DZ");
    add({"track"}, "CSV rows x,y,z[,frame], one per sentence, looping; - reads standard input.",
        "FILE");
    add({"stdout"}, "Also write each sentence to standard output.");
    add({"control"},
        "HTTP control port with a JSON API and a web panel; a bare port is on 127.0.0.1.",
        "[HOST:]PORT");
    add({"control-token"}, "File holding the bearer token the control port asks for.", "FILE");
    add({"control-allow-host"},
        "A Host name the control port answers to beyond its own address and loopback names, "
        "for a scraper or a proxy; any port unless given; repeatable.",
        "NAME[:PORT]");
    add({"control-allow-origin"},
        "A web page origin that may use the control port beyond its own page; repeatable.",
        "ORIGIN");
    add({"control-cert"},
        "PEM certificate (and chain) of the control port, which then speaks HTTPS; with "
        "--control-key.",
        "FILE");
    add({"control-key"},
        "PEM private key of --control-cert, without a passphrase, readable by its owner alone.",
        "FILE");
    add({"control-trusted-network"},
        "Let a control port beyond loopback without TLS carry its token in clear: the network "
        "reaches only trusted hosts.");
    add({"wait-clients"}, "Hold the first sentence until N TCP clients are connected.", "N");
    define_time_options(parser);
    add_fault_options(parser);
    add({"options-file"},
        "Read long options from FILE first, one a line (NAME VALUE or NAME=VALUE, quoted as in "
        "sh; relative paths from FILE's folder); repeatable.",
        "FILE");
    add({"check"},
        "Read and check the options and the files they name as a run would, open nothing, and "
        "end: status 0 when a run would take them, 2 and why when not.");
}

// Qt names the program in its usage line by the path it was started with; the help names it as a
// user types it.
std::string help_text(const QCommandLineParser& parser) {
    const std::string text = parser.helpText().toStdString();
    const std::size_t usage_end = text.find('\n');
    if (!text.starts_with("Usage: ") || usage_end == std::string::npos) {
        return text;
    }
    return "Usage: quarvel-feed [options]" + text.substr(usage_end);
}

// A scope that names no interface, told as such rather than as a malformed address.
void refuse_unknown_interface(const std::string& option, const std::string& text) {
    const std::size_t percent = text.find('%');
    const std::size_t close = text.find(']');
    if (!text.starts_with('[') || percent == std::string::npos || close == std::string::npos ||
        percent > close) {
        return;
    }
    const std::string name = text.substr(percent + 1, close - percent - 1);
    const bool number = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    if (!name.empty() && !number && !platform::interface_index(name)) {
        throw Refusal{option + " " + shown(text) + ": no network interface " + shown(name)};
    }
}

// Letters, digits, "-" and "." with at least one letter: "10.0.0.256" and "1.2.3" stay malformed
// addresses rather than names for the resolver (which would read "1.2.3" as 1.2.0.3).
bool is_host_name(std::string_view text) {
    bool letter = false;
    for (const char c : text) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        letter = letter || alpha;
        if (!alpha && !(c >= '0' && c <= '9') && c != '-' && c != '.') {
            return false;
        }
    }
    return letter && text.front() != '-' && text.front() != '.';
}

// NAME:PORT with a host name, looked up; nullopt when the text has no host name.
std::optional<Endpoint> named_endpoint(const std::string& option, const std::string& text,
                                       platform::Transport transport, const HostResolver& resolve) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || !is_host_name(std::string_view(text).substr(0, colon))) {
        return std::nullopt;
    }
    const auto port =
        telegram::read_whole_number(std::string_view(text).substr(colon + 1), 0, 65535);
    if (!port) {
        return std::nullopt;
    }
    const std::string name = text.substr(0, colon);
    const platform::HostLookup found = resolve(name, transport);
    if (found.addresses.empty()) {
        throw Refusal{option + " " + shown(text) + ": the host name " + shown(name) +
                      " does not resolve: " + found.error};
    }
    // A name with both families most often means the IPv4 clients the default server serves;
    // glibc lists ::1 first for localhost.
    const auto v4 = std::find_if(found.addresses.begin(), found.addresses.end(), [](const auto& a) {
        return a.family == platform::IpAddress::Family::V4;
    });
    const platform::IpAddress address = v4 != found.addresses.end() ? *v4 : found.addresses.front();
    return Endpoint{address, static_cast<std::uint16_t>(*port)};
}

Endpoint tcp_endpoint(const Reader& in, const HostResolver& resolve) {
    const std::string text = in.value("tcp");
    auto endpoint = parse_endpoint(text, platform::ipv4_any());
    if (!endpoint) {
        endpoint = named_endpoint("--tcp", text, platform::Transport::Stream, resolve);
    }
    if (!endpoint) {
        refuse_unknown_interface("--tcp", text);
        throw Refusal{"--tcp " + shown(text) +
                      ": not [HOST:]PORT with a host name, an IPv4 or [IPv6[%IFACE]] address and "
                      "a port 0 to 65535"};
    }
    return *endpoint;
}

std::vector<Endpoint> udp_endpoints(const QCommandLineParser& parser, const HostResolver& resolve) {
    std::vector<Endpoint> endpoints;
    for (const QString& value : parser.values(QStringLiteral("udp"))) {
        const std::string text = value.toStdString();
        auto endpoint = parse_endpoint(text, std::nullopt);
        if (!endpoint) {
            endpoint = named_endpoint("--udp", text, platform::Transport::Datagram, resolve);
        }
        if (!endpoint || endpoint->port == 0) {
            refuse_unknown_interface("--udp", text);
            throw Refusal{"--udp " + shown(text) +
                          ": not HOST:PORT with a host name, an IPv4 or [IPv6[%IFACE]] address "
                          "and a port 1 to 65535"};
        }
        endpoints.push_back(*endpoint);
    }
    return endpoints;
}

TParity parity_from_name(const std::string& name) {
    static const std::pair<const char*, TParity> kNames[] = {{"none", no_parity},
                                                             {"odd", odd_parity},
                                                             {"even", even_parity},
                                                             {"mark", mark_parity},
                                                             {"space", space_parity}};
    for (const auto& [text, parity] : kNames) {
        if (name == text) {
            return parity;
        }
    }
    throw Refusal{"--parity " + shown(name) + ": not none, odd, even, mark or space"};
}

SerialLine serial_line(const Reader& in) {
    SerialLine line;
    line.port = in.value("serial");
    if (line.port.empty()) {
        throw Refusal{"--serial: the port name is empty"};
    }
    if (line.port == outlets::kPtyPrefix) {
        throw Refusal{"--serial pty:: the link's path is empty"};
    }
    if (in.has("baud")) {
        line.baud = static_cast<std::int32_t>(
            in.integer("baud", 1, std::numeric_limits<std::int32_t>::max()));
    }
    if (in.has("parity")) {
        line.parity = parity_from_name(in.value("parity"));
    }
    int bits = 8;
    if (in.has("data-bits")) {
        bits = static_cast<int>(in.integer("data-bits", 5, 8));
        line.data_bits = static_cast<TDataBits>(bits - 4);
    }
    if (in.has("stop-bits")) {
        const std::string stop = in.value("stop-bits");
        if (stop == "1") {
            line.stop_bits = stop1;
        } else if (stop == "1.5") {
            line.stop_bits = stop1x5;
        } else if (stop == "2") {
            line.stop_bits = stop2;
        } else {
            throw Refusal{"--stop-bits " + shown(stop) + ": not 1, 1.5 or 2"};
        }
    }
    const platform::FrameRefusal refused =
        platform::refuse_stop_bits(static_cast<std::uint8_t>(bits), line.stop_bits);
    if (!refused.reason.empty()) {
        throw Refusal{"--stop-bits " + shown(in.value("stop-bits")) + ": " +
                      std::string(refused.reason)};
    }
    // The kernel gives every pseudo-terminal 8 data bits without parity, whatever it is asked.
    if (line.port.starts_with(outlets::kPtyPrefix)) {
        if (bits != 8) {
            throw Refusal{"--data-bits " + std::to_string(bits) +
                          ": a pseudo-terminal carries 8 data bits"};
        }
        if (line.parity != no_parity) {
            throw Refusal{"--parity " + shown(in.value("parity")) +
                          ": a pseudo-terminal carries no parity"};
        }
    }
    return line;
}

Step read_step(const std::string& text) {
    Step step;
    std::int64_t* parts[] = {&step.dx, &step.dy, &step.dz};
    std::string_view rest = text;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t comma = rest.find(',');
        const bool last = i == 2;
        if (last != (comma == std::string_view::npos)) {
            throw Refusal{"--step " + shown(text) + ": not three numbers DX,DY,DZ"};
        }
        const auto value = telegram::read_strict_number(rest.substr(0, comma));
        if (!value || std::fabs(*value) > kMaxStep) {
            throw Refusal{"--step " + shown(text) + ": not three numbers DX,DY,DZ"};
        }
        *parts[i] = std::llround(*value * 100.0);
        rest = last ? std::string_view() : rest.substr(comma + 1);
    }
    return step;
}

// A coordinate as typed, read the panel's way; one the feeder would not send is refused here.
std::string coordinate(const Reader& in, const char* name) {
    const std::string text = in.value(name);
    if (std::string problem = telegram::coordinate_problem(telegram::read_number(text));
        !problem.empty()) {
        throw Refusal{"-" + std::string(name) + " " + shown(text) + ": " + problem};
    }
    return text;
}

void read_position(const Reader& in, Options& options) {
    if (in.has("x")) {
        options.x_text = coordinate(in, "x");
    }
    if (in.has("y")) {
        options.y_text = coordinate(in, "y");
    }
    if (in.has("z")) {
        options.z_text = coordinate(in, "z");
    }
    if (in.has("frame")) {
        const std::string name = in.value("frame");
        const auto frame = telegram::frame_from_word(name);
        if (!frame) {
            throw Refusal{"--frame " + shown(name) + ": not " + telegram::frame_words(" or ")};
        }
        options.frame = *frame;
    }
    if (in.has("step")) {
        options.step = read_step(in.value("step"));
    }
    if (in.has("track")) {
        options.track = in.value("track");
        if (options.track->empty()) {
            throw Refusal{"--track: the file name is empty"};
        }
        if (options.step) {
            throw Refusal{"--step and --track: only one of them moves the position"};
        }
    }
}

void read_timing(const Reader& in, Options& options) {
    if (in.has("interval")) {
        options.interval =
            std::chrono::milliseconds(in.integer("interval", 1, telegram::kMaxPeriod.count()));
    }
    if (in.has("count")) {
        options.count = static_cast<std::uint64_t>(
            in.integer("count", 1, std::numeric_limits<std::int64_t>::max()));
    }
    if (in.has("duration")) {
        const std::string text = in.value("duration");
        const auto seconds = telegram::read_strict_number(text);
        if (!seconds || *seconds <= 0 || *seconds > kMaxDurationSeconds) {
            throw Refusal{"--duration " + shown(text) +
                          ": not a number of seconds above 0 and at most 1000000000"};
        }
        options.duration = std::chrono::milliseconds(std::llround(std::ceil(*seconds * 1000.0)));
    }
}

void read_outputs(const QCommandLineParser& parser, const Reader& in, const HostResolver& resolve,
                  Options& options) {
    if (in.has("no-tcp") && in.has("tcp")) {
        throw Refusal{"--tcp and --no-tcp: choose one"};
    }
    if (in.has("no-tcp")) {
        options.tcp.reset();
    } else if (in.has("tcp")) {
        options.tcp = tcp_endpoint(in, resolve);
    }
    if (in.has("serial")) {
        options.serial = serial_line(in);
    } else {
        for (const char* name : {"baud", "parity", "data-bits", "stop-bits", "pty-group"}) {
            if (in.has(name)) {
                throw Refusal{"--" + std::string(name) + ": only with --serial"};
            }
        }
    }
    if (in.has("pty-group")) {
        if (!options.serial->port.starts_with(outlets::kPtyPrefix)) {
            throw Refusal{"--pty-group: only with --serial pty:PATH"};
        }
        options.pty_group = in.value("pty-group");
        if (options.pty_group->empty()) {
            throw Refusal{"--pty-group: the group name is empty"};
        }
    }
    options.udp = udp_endpoints(parser, resolve);
    for (const QString& value : parser.values(QStringLiteral("tcp-connect"))) {
        const std::string text = value.toStdString();
        const auto target = parse_connect_target(text);
        if (!target) {
            throw Refusal{"--tcp-connect " + shown(text) +
                          ": not HOST:PORT with a host name, an IPv4 or [IPv6] address and a port "
                          "1 to 65535"};
        }
        options.tcp_connect.push_back(*target);
    }
    if (in.has("udp-ttl")) {
        options.udp_ttl = static_cast<int>(in.integer("udp-ttl", 0, 255));
    }
    options.to_stdout = in.has("stdout");
}

bool is_loopback(const platform::IpAddress& address) {
    if (address.family == platform::IpAddress::Family::V4) {
        return address.bytes[0] == 127;
    }
    return address == *platform::parse_ip_address("::1");
}

void read_control(const Reader& in, const HostResolver& resolve, Options& options) {
    if (in.has("control")) {
        const std::string text = in.value("control");
        options.control = parse_endpoint(text, platform::parse_ip_address("127.0.0.1"));
        if (!options.control) {
            options.control =
                named_endpoint("--control", text, platform::Transport::Stream, resolve);
        }
        if (!options.control) {
            throw Refusal{"--control " + shown(text) +
                          ": not [HOST:]PORT with a host name, an IPv4 or [IPv6] address and a "
                          "port 0 to 65535"};
        }
    }
    if (in.has("control-token")) {
        if (!options.control) {
            throw Refusal{"--control-token: only with --control"};
        }
        options.control_token_file = in.value("control-token");
    }
    for (const char* name : {"control-cert", "control-key"}) {
        if (in.has(name) && !options.control) {
            throw Refusal{"--" + std::string(name) + ": only with --control"};
        }
    }
    if (in.has("control-cert") != in.has("control-key")) {
        throw Refusal{in.has("control-cert") ? "--control-cert: needs --control-key FILE"
                                             : "--control-key: needs --control-cert FILE"};
    }
    if (in.has("control-cert")) {
        options.control_cert_file = in.value("control-cert");
        options.control_key_file = in.value("control-key");
    }
    for (const char* name : {"control-allow-host", "control-allow-origin"}) {
        if (in.has(name) && !options.control) {
            throw Refusal{"--" + std::string(name) + ": only with --control"};
        }
    }
    // Read by the control port itself, which knows what a host and an origin are.
    for (const QString& value : in.values("control-allow-host")) {
        options.control_allow_hosts.push_back(value.toStdString());
    }
    for (const QString& value : in.values("control-allow-origin")) {
        options.control_allow_origins.push_back(value.toStdString());
    }
    // Whoever reaches the control port moves the position every reader of the feed believes.
    if (options.control && !is_loopback(options.control->address) && !options.control_token_file) {
        throw Refusal{"--control " + endpoint_text(*options.control) +
                      ": a port beyond loopback needs --control-token FILE"};
    }
    if (in.has("control-trusted-network") && !options.control) {
        throw Refusal{"--control-trusted-network: only with --control"};
    }
    // Without TLS the token crosses the network as it is: anyone on the path may take it.
    if (options.control && !is_loopback(options.control->address) && !options.control_cert_file &&
        !in.has("control-trusted-network")) {
        throw Refusal{"--control " + endpoint_text(*options.control) +
                      ": the token would cross the network in clear; give the port TLS with "
                      "--control-cert and --control-key, or say that only trusted hosts reach "
                      "it with --control-trusted-network"};
    }
    if (in.has("wait-clients")) {
        if (!options.tcp && options.tcp_connect.empty()) {
            throw Refusal{"--wait-clients: only with a TCP server or --tcp-connect"};
        }
        options.wait_clients = static_cast<int>(in.integer("wait-clients", 1, 100000));
    }
}

// What QCommandLineParser refuses in a list of arguments, found by walking them as it does and
// told in the feeder's words: Qt's own ("Unknown option 'bogus'.") would stand beside ours, and
// follow the locale. One probe parser learns each name's kind once: defining the options anew per
// options-file line made a long file slow.
class ArgumentChecker {
  public:
    ArgumentChecker() { define_options(probe_); }

    // The first argument the parser would refuse, and why; "" when it takes them all. The
    // program's name comes first.
    std::string problem(const QStringList& arguments) {
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            const QString& argument = arguments[i];
            std::string why;
            if (argument == QStringLiteral("--")) {
                break;
            }
            if (argument.startsWith(QStringLiteral("--"))) {
                why = long_option(arguments, i);
            } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
                why = short_options(arguments, i);
            }
            if (!why.empty()) {
                return why;
            }
        }
        return {};
    }

  private:
    enum class Kind { Unknown, Flag, Valued };

    Kind kind(const QString& name) {
        if (name.isEmpty()) {
            return Kind::Unknown;
        }
        if (const auto known = kinds_.constFind(name); known != kinds_.constEnd()) {
            return *known;
        }
        // Alone, an option that needs a value is refused for the want of it.
        Kind found = Kind::Flag;
        if (!probe_.parse({QStringLiteral("quarvel-feed"), QStringLiteral("--") + name})) {
            found = probe_.unknownOptionNames().isEmpty() ? Kind::Valued : Kind::Unknown;
        }
        kinds_.insert(name, found);
        return found;
    }

    // "--name", "--name=value" or "--name value"; `i` moves past a value taken.
    std::string long_option(const QStringList& arguments, qsizetype& i) {
        const QString& argument = arguments[i];
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString given = equals < 0 ? argument : argument.left(equals);
        switch (kind(given.mid(2))) {
            case Kind::Unknown:
                return "unknown option " + shown(given.toStdString());
            case Kind::Flag:
                if (equals >= 0) {
                    return given.toStdString() + " " +
                           shown(argument.mid(equals + 1).toStdString()) + ": takes no value";
                }
                return {};
            case Kind::Valued:
                break;
        }
        if (equals < 0 && ++i == arguments.size()) {
            return given.toStdString() + ": missing its value";
        }
        return {};
    }

    // "-qv", "-x5", "-x=5" or "-x 5": one letter an option, up to one that takes a value.
    std::string short_options(const QStringList& arguments, qsizetype& i) {
        const QString& argument = arguments[i];
        for (qsizetype at = 1; at < argument.size(); ++at) {
            const QString letter = argument.mid(at, 1);
            const std::string option = "-" + letter.toStdString();
            switch (kind(letter)) {
                case Kind::Unknown:
                    return unknown_letter(argument, option);
                case Kind::Flag:
                    if (at + 1 < argument.size() && argument[at + 1] == QLatin1Char('=')) {
                        return option + " " + shown(argument.mid(at + 2).toStdString()) +
                               ": takes no value";
                    }
                    continue;
                case Kind::Valued:
                    if (at + 1 == argument.size() && ++i == arguments.size()) {
                        return option + ": missing its value";
                    }
                    return {};
            }
        }
        return {};
    }

    std::string unknown_letter(const QString& argument, const std::string& option) {
        if (argument.size() == 2) {
            return "unknown option " + shown(option);
        }
        std::string why =
            "unknown option " + shown(option) + " in " + shown(argument.toStdString());
        // "-interval 500": the long option with one dash.
        const QString word = argument.mid(1).section(QLatin1Char('='), 0, 0);
        if (word.size() > 1 && kind(word) != Kind::Unknown) {
            why += " (a long option starts with --)";
        }
        return why;
    }

    QCommandLineParser probe_;
    QHash<QString, Kind> kinds_;
};

// The parser refused `arguments`: why, in our words.
std::string refusal_of(const QStringList& arguments) {
    std::string why = ArgumentChecker().problem(arguments);
    // Only if the walk above and Qt ever disagree.
    return why.empty() ? "the options cannot be read" : why;
}

// One line of an options file as an argument, and where it came from for the operator.
struct FileOption {
    QString argument;
    std::string name;
    std::string where;  // 'FILE':LINE
};

// Under systemd's LoadCredential= the token, or the TLS key and certificate, is a file in the
// service's own credentials folder, whose path only the environment tells:
// "${CREDENTIALS_DIRECTORY}" or "$CREDENTIALS_DIRECTORY" in the value stands for it where sh
// would expand it (not between single quotes, nor after a backslash). Nothing else is expanded.
std::string with_credentials_directory(std::string_view option, const ShellWord& value,
                                       const std::string& where) {
    static constexpr std::string_view kName = "CREDENTIALS_DIRECTORY";
    const auto name_char = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    const std::string_view text = value.text;
    std::string out;
    std::size_t at = 0;
    for (const std::size_t dollar : value.dollars) {
        const std::string_view rest = text.substr(dollar + 1);
        std::size_t used = 0;
        if (rest.starts_with("{") && rest.substr(1).starts_with(kName) &&
            rest.substr(1 + kName.size()).starts_with("}")) {
            used = kName.size() + 2;
        } else if (rest.starts_with(kName) &&
                   (rest.size() == kName.size() || !name_char(rest[kName.size()]))) {
            used = kName.size();
        }
        if (used == 0) {
            continue;
        }
        const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
        if (directory == nullptr || *directory == '\0') {
            throw Refusal{where + ": --" + std::string(option) +
                          " names $CREDENTIALS_DIRECTORY, which is not set "
                          "(systemd sets it for a unit with LoadCredential=)"};
        }
        out.append(text.substr(at, dollar - at));
        out += directory;
        at = dollar + 1 + used;
    }
    out.append(text.substr(at));
    return out;
}

bool is_relative(std::string_view path) {
    return !path.empty() && path.front() != '/';
}

// An options file is written beside what it names, and the service runs from "/": a relative
// path in it is taken from the file's folder. "-" (standard input or output) and a port map's
// name are no paths.
std::string from_folder(const std::string& name, const std::string& value,
                        const std::string& folder) {
    if (name == "serial") {
        if (value.starts_with(outlets::kPtyPrefix)) {
            const std::string link = value.substr(outlets::kPtyPrefix.size());
            return is_relative(link) ? std::string(outlets::kPtyPrefix) + folder + "/" + link
                                     : value;
        }
        if (outlets::is_com_name(value) || value.starts_with(platform::kDevicePrefix)) {
            return value;
        }
    } else if (name == "track" || name == "replay" || name == "record") {
        if (value == "-") {
            return value;
        }
    } else if (name != "control-token" && name != "control-cert" && name != "control-key") {
        return value;
    }
    return is_relative(value) ? folder + "/" + value : value;
}

// Where an options file's lines come from, for what they say.
struct OptionsFile {
    std::string shown_name;  // quoted, as a refusal shows it
    std::string folder;      // absolute, where its relative paths start
};

// "NAME [VALUE]" or "NAME=VALUE", with an optional "--" before NAME, read as sh reads words;
// nullopt for a blank or comment line.
std::optional<FileOption> option_from_line(std::string_view line, const OptionsFile& file,
                                           const std::string& where, ArgumentChecker& checker) {
    const ShellLine read = read_shell_words(line);
    if (!read.error.empty()) {
        throw Refusal{where + ": " + shown(line.substr(read.error_at)) + ": " + read.error};
    }
    if (read.words.empty()) {
        return std::nullopt;
    }
    const ShellWord& first = read.words.front();
    const std::size_t dashes = first.text.starts_with("--") ? 2 : 0;
    const std::size_t equals = first.text.find('=', dashes);
    const std::string name = first.text.substr(dashes, equals - dashes);
    std::optional<ShellWord> value;
    std::size_t values = read.words.size() - 1;
    if (equals != std::string::npos) {
        value = first.from(equals + 1);
        ++values;
    } else if (read.words.size() > 1) {
        value = read.words[1];
    }
    // A bare "--" would make every option after it an argument.
    if (name.empty()) {
        throw Refusal{where + ": " + shown(first.text) + ": no option's name"};
    }
    // What only a person at a terminal asks for, and no nesting.
    for (const char* refused : {"options-file", "help", "version", "h", "V", "check"}) {
        if (name == refused) {
            throw Refusal{where + ": --" + name + " cannot be given in an options file"};
        }
    }
    std::string text;
    if (value) {
        text = value->text;
        if (name == "control-token" || name == "control-cert" || name == "control-key") {
            text = with_credentials_directory(name, *value, where);
        }
        text = from_folder(name, text, file.folder);
    }
    // Joined with "=", so that a value starting with "-" stays a value.
    const QString argument =
        QString::fromStdString("--" + name + (value ? "=" + text : std::string()));
    if (const std::string problem = checker.problem({QStringLiteral("quarvel-feed"), argument});
        !problem.empty()) {
        throw Refusal{where + ": " + problem};
    }
    if (equals == std::string::npos && value && value->text.starts_with('=')) {
        throw Refusal{where + ": --" + name +
                      ": the '=' stands apart from the name; write NAME=VALUE or NAME VALUE"};
    }
    if (values > 1) {
        throw Refusal{where + ": --" + name + ": one value a line, and this line has " +
                      std::to_string(values) + "; a value with blanks goes in quotes"};
    }
    return FileOption{argument, name, where};
}

std::vector<FileOption> read_options_file(const QString& path) {
    const OptionsFile about{shown(path.toStdString()),
                            QFileInfo(path).absolutePath().toStdString()};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Refusal{"--options-file " + about.shown_name + ": " +
                      file.errorString().toStdString()};
    }
    ArgumentChecker checker;
    std::vector<FileOption> options;
    for (int number = 1; !file.atEnd(); ++number) {
        const QByteArray bytes = file.readLine();
        std::string_view line(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        const std::string where = about.shown_name + ":" + std::to_string(number);
        if (auto option = option_from_line(line, about, where, checker)) {
            options.push_back(std::move(*option));
        }
    }
    if (file.error() != QFileDevice::NoError) {
        throw Refusal{"--options-file " + about.shown_name + ": " +
                      file.errorString().toStdString()};
    }
    return options;
}

// Every option's value, as QCommandLineParser takes the next argument whatever it is: in
// "--interval --count 1" it would take "--count" as the interval. A value starting with "--", or
// one of our short flags, is an option the user gave, so the one before misses its value. A single
// "-" starts a value: negative numbers ("-x -5") and "-" for standard input.
void refuse_missing_values(const QCommandLineParser& parser) {
    static const QStringList kShortFlags{QStringLiteral("-h"), QStringLiteral("-q"),
                                         QStringLiteral("-v"), QStringLiteral("-V")};
    // optionNames() has a name once per use: each name is looked at once, or a long options file
    // of one option costs its length squared.
    QSet<QString> seen;
    for (const QString& name : parser.optionNames()) {
        if (seen.contains(name)) {
            continue;
        }
        seen.insert(name);
        for (const QString& value : parser.values(name)) {
            if (value.startsWith(QStringLiteral("--")) || kShortFlags.contains(value)) {
                const std::string option = (name.size() == 1 ? "-" : "--") + name.toStdString();
                throw Refusal{option + ": missing its value (" + shown(value.toStdString()) +
                              " is an option)"};
            }
        }
    }
}

// A run that sends nowhere is a mistake in the command line, not a feed. A recording is a file of
// the sentences, and the control port's WebSocket stream carries each sentence to the web panel
// of a rig without a display: both are read, so both count.
void refuse_no_output(const Options& options) {
    if (!options.tcp && options.tcp_connect.empty() && !options.serial && options.udp.empty() &&
        !options.to_stdout && !options.time.record && !options.control) {
        throw Refusal{
            "no output: --no-tcp without --serial, --udp, --stdout, --record or --control sends "
            "nowhere"};
    }
}

void read_verbosity(const Reader& in, Options& options) {
    options.quiet = in.has("quiet");
    options.verbose = in.has("verbose");
    options.strict = in.has("strict");
    if (options.quiet && options.verbose) {
        throw Refusal{"--quiet and --verbose: choose one"};
    }
}

void interpret(const QCommandLineParser& parser, const HostResolver& resolve, Options& options) {
    refuse_missing_values(parser);
    if (!parser.positionalArguments().isEmpty()) {
        throw Refusal{"unexpected argument " +
                      shown(parser.positionalArguments().first().toStdString())};
    }
    const Reader in(parser);
    read_position(in, options);
    read_timing(in, options);
    read_verbosity(in, options);
    read_outputs(parser, in, resolve, options);
    read_control(in, resolve, options);
    if (std::string why = read_fault_options(parser, options); !why.empty()) {
        throw Refusal{std::move(why)};
    }
    if (std::string why = read_time_options(parser, options); !why.empty()) {
        throw Refusal{std::move(why)};
    }
    refuse_no_output(options);
}

// A refusal that names an option the file gave last (the command line did not give it again)
// is told with that line.
std::string located(const std::string& text, const std::vector<FileOption>& from_files,
                    const QCommandLineParser& command_line) {
    if (!text.starts_with('-')) {
        return text;
    }
    const std::size_t from = text.starts_with("--") ? 2 : 1;
    const std::string name = text.substr(from, text.find_first_of(" :", from) - from);
    if (command_line.isSet(QString::fromStdString(name))) {
        return text;
    }
    for (auto option = from_files.rbegin(); option != from_files.rend(); ++option) {
        if (option->name == name) {
            return option->where + ": " + text;
        }
    }
    return text;
}

// The command line with the options files' lines before its own arguments, so that it has the
// last word.
void interpret_with_files(const QStringList& arguments, const QCommandLineParser& command_line,
                          const HostResolver& resolve, Options& options) {
    std::vector<FileOption> from_files;
    for (const QString& path : command_line.values(QStringLiteral("options-file"))) {
        std::vector<FileOption> more = read_options_file(path);
        from_files.insert(from_files.end(), more.begin(), more.end());
    }
    QStringList merged{arguments.first()};
    for (const FileOption& option : from_files) {
        merged << option.argument;
    }
    merged << arguments.mid(1);
    QCommandLineParser parser;
    define_options(parser);
    if (!parser.parse(merged)) {
        throw Refusal{refusal_of(merged)};
    }
    try {
        interpret(parser, resolve, options);
    } catch (const Refusal& refusal) {
        throw Refusal{located(refusal.text, from_files, command_line)};
    }
}

}  // namespace

std::optional<Endpoint> parse_endpoint(std::string_view text,
                                       std::optional<platform::IpAddress> default_address) {
    std::optional<platform::IpAddress> address = default_address;
    std::string_view port_text = text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        address = platform::parse_ip_address(text.substr(1, close - 1));
        if (!address || address->family != platform::IpAddress::Family::V6) {
            return std::nullopt;
        }
        // Sent and bound as the IPv4 address it stands for: an IPv6-only socket refuses it.
        address = platform::unmap_ipv4(*address);
        port_text = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        address = platform::parse_ip_address(text.substr(0, colon));
        if (!address || address->family != platform::IpAddress::Family::V4) {
            return std::nullopt;
        }
        port_text = text.substr(colon + 1);
    }
    const auto port = telegram::read_whole_number(port_text, 0, 65535);
    if (!address || !port) {
        return std::nullopt;
    }
    return Endpoint{*address, static_cast<std::uint16_t>(*port)};
}

std::optional<outlets::ConnectTarget> parse_connect_target(std::string_view text) {
    std::string_view host;
    std::string_view port_text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        const auto address = platform::parse_ip_address(host);
        if (!address || address->family != platform::IpAddress::Family::V6) {
            return std::nullopt;
        }
        port_text = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        // A name is letters, digits, dots and hyphens; an IPv6 address needs its brackets.
        if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                                std::string_view::npos) {
            return std::nullopt;
        }
    }
    const auto port = telegram::read_whole_number(port_text, 1, 65535);
    if (!port) {
        return std::nullopt;
    }
    return outlets::ConnectTarget{std::string(host), static_cast<std::uint16_t>(*port)};
}

ParseResult parse_options(const QStringList& arguments, const HostResolver& resolve) {
    QCommandLineParser parser;
    define_options(parser);
    ParseResult result;
    if (!parser.parse(arguments)) {
        result.action = ParseResult::Action::Refuse;
        result.text = refusal_of(arguments);
        return result;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        result.action = ParseResult::Action::Help;
        result.text = help_text(parser);
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.action = ParseResult::Action::Version;
        return result;
    }
    try {
        if (parser.isSet(QStringLiteral("options-file"))) {
            interpret_with_files(arguments, parser, resolve, result.options);
        } else {
            interpret(parser, resolve, result.options);
        }
    } catch (const Refusal& refusal) {
        result.action = ParseResult::Action::Refuse;
        result.text = refusal.text;
    }
    result.check = parser.isSet(QStringLiteral("check"));
    return result;
}

}  // namespace feed::cli
