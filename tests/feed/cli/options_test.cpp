// The command line: what each accepted form means, and that every bad option is refused with a
// message that names it.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include "feed/core/feeder.h"

#include "feed/cli/options.h"
#include "telegram/numbers.h"

namespace {

using feed::cli::ParseResult;

// Prepends the program's name, as parse_options expects a whole argument list, and converts each
// argument from UTF-8.
ParseResult parse(std::initializer_list<const char*> args) {
    QStringList list{QStringLiteral("quarvel-feed")};
    for (const char* arg : args) {
        list << QString::fromUtf8(arg);
    }
    return feed::cli::parse_options(list);
}

// A literal address; value() is taken unchecked, so the text must parse.
platform::IpAddress ip(const char* text) {
    return platform::parse_ip_address(text).value();
}

// Adds an interface scope: "1" is used as the index directly, and any other text is looked up by
// name, so a name such as "lo" must exist on the machine running the test.
platform::IpAddress scoped(const char* text, const char* scope) {
    platform::IpAddress address = ip(text);
    const std::string name = scope;
    address.scope = name == "1" ? 1 : platform::interface_index(name).value();
    return address;
}

// Durations past what an int of milliseconds holds are parsed exactly; the run ends on a kernel
// deadline of that many nanoseconds, which nothing wraps.
TEST(Options, LongDurationsAreExact) {
    using std::chrono::milliseconds;
    // Seconds as typed and the milliseconds they must become.
    struct Row {
        const char* text;
        std::int64_t ms;
    };
    // 2147483.648 s is 2147483648 ms, one past what a 32-bit int holds, and 4294967.296 s is 2^32
    // ms. Each comes out exact, and 0.001 s is 1 ms.
    const Row rows[] = {
        {"0.25", 250},
        {"0.2", 200},
        {"2147483.647", 2147483647},
        {"2147483.648", 2147483648},
        {"4294967.296", 4294967296},
        {"4294970", 4294970000},
        {"1000000000", 1000000000000},
        {"0.001", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const ParseResult result = parse({"--duration", row.text});
        ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
        EXPECT_EQ(result.options.duration, milliseconds(row.ms));
    }
    // One millisecond past 1000000000 s is refused, although 1000000000 s itself is taken.
    EXPECT_EQ(parse({"--duration", "1000000000.001"}).action, ParseResult::Action::Refuse);
}

// With no arguments the feeder serves TCP on the IPv4 wildcard at port 4099, every 2000 ms, and
// nothing else is set.
TEST(Options, DefaultsSendToTcp4099Every2Seconds) {
    const ParseResult result = parse({});
    ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
    const feed::core::Options& o = result.options;
    ASSERT_TRUE(o.tcp.has_value());
    EXPECT_EQ(*o.tcp, (outlets::Endpoint{platform::ipv4_any(), 4099}));
    EXPECT_EQ(o.interval, std::chrono::milliseconds(2000));
    // Each optional and flag converts to bool, so one false over all of them means none is set.
    EXPECT_FALSE(o.count || o.duration || o.serial || o.step || o.track || o.to_stdout);
    EXPECT_TRUE(o.udp.empty());
}

// Coordinate values are stored as the text given, with trailing junk and a leading blank kept.
// "-5" after -x is a value, not an option. "Norte" here and "norte" in the options file both map
// to North.
TEST(Options, CoordinatesKeepTheirTextAndNegativeValuesAreValues) {
    const ParseResult result = parse({"-x", "-5", "-y", "12.5abc", "-z", " 7", "--frame", "Norte"});
    ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
    EXPECT_EQ(result.options.x_text, "-5");
    EXPECT_EQ(result.options.y_text, "12.5abc");
    EXPECT_EQ(result.options.z_text, " 7");
    EXPECT_EQ(result.options.frame, telegram::ReferenceFrame::North);
}

TEST(Options, OutputsAndLine) {
    // Port 0 for TCP is accepted. The 1.5 stop bits go with 5 data bits; the bad-option table
    // refuses that pairing with 8 data bits.
    const ParseResult result = parse({"--tcp",       "[::]:0",
                                      "--udp",       "127.0.0.1:10110",
                                      "--udp",       "[ff02::1]:9",
                                      "--udp-ttl",   "4",
                                      "--serial",    "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
                                      "--baud",      "115200",
                                      "--parity",    "mark",
                                      "--data-bits", "5",
                                      "--stop-bits", "1.5",
                                      "--stdout",    "--interval",
                                      "2",           "--count",
                                      "10",          "--duration",
                                      "0.0001"});
    ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
    const feed::core::Options& o = result.options;
    // "[::]" is the IPv6 wildcard.
    EXPECT_EQ(*o.tcp, (outlets::Endpoint{platform::ipv6_any(), 0}));
    ASSERT_EQ(o.udp.size(), 2u);
    EXPECT_EQ(o.udp[0], (outlets::Endpoint{ip("127.0.0.1"), 10110}));
    EXPECT_EQ(o.udp[1], (outlets::Endpoint{ip("ff02::1"), 9}));
    EXPECT_EQ(o.udp_ttl, 4);
    ASSERT_TRUE(o.serial.has_value());
    EXPECT_EQ(o.serial->port, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    EXPECT_EQ(o.serial->baud, 115200);
    EXPECT_EQ(o.serial->parity, mark_parity);
    EXPECT_EQ(o.serial->data_bits, databits5);
    EXPECT_EQ(o.serial->stop_bits, stop1x5);
    EXPECT_TRUE(o.to_stdout);
    // --interval counts milliseconds, so "2" is 2 ms, while --duration counts seconds.
    EXPECT_EQ(o.interval, std::chrono::milliseconds(2));
    EXPECT_EQ(o.count, 10u);
    // A duration shorter than a millisecond still lets the first sentence out.
    EXPECT_EQ(o.duration, std::chrono::milliseconds(1));
}

// Step values are stored in hundredths: 0.1 is 10 and 1e2 is 10000. -2.255 becomes -226, so half a
// hundredth rounds away from zero.
TEST(Options, NoTcpAndStepInHundredths) {
    const ParseResult result = parse({"--no-tcp", "--stdout", "--step", "0.1,-2.255,1e2"});
    ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
    EXPECT_FALSE(result.options.tcp.has_value());
    ASSERT_TRUE(result.options.step.has_value());
    EXPECT_EQ(result.options.step->dx, 10);
    EXPECT_EQ(result.options.step->dy, -226);
    EXPECT_EQ(result.options.step->dz, 10000);
}

// A coordinate is read the panel's way; one whose number the feeder would not send is refused
// with that number, while every text the panel's edit holds without an exponent is taken.
TEST(Options, CoordinatesBeyondThoseSentAreRefused) {
    struct Row {
        const char* option;
        const char* text;
        const char* refusal;  // nullptr: taken
    };
    // 1e309 overflows to infinity and is refused as inf, while 1e19 itself is the bound and is
    // taken. Text after a number, text that is no number at all, and 1e-400 are taken, since they
    // give no number beyond the bound.
    const Row rows[] = {
        {"-x", "1e309", "-x '1e309': inf is outside -1e+19 to 1e+19"},
        {"-y", "-1e309", "-y '-1e309': -inf is outside -1e+19 to 1e+19"},
        {"-z", "1.5e19", "-z '1.5e19': 1.5e+19 is outside -1e+19 to 1e+19"},
        {"-x", "-1.0000000000001e19", "-x '-1.0000000000001e19': -1.0000000000001e+19 is"},
        {"-x", "1e19", nullptr},
        {"-y", "-1e19 and more", nullptr},
        {"-z", "9999999999999999999", nullptr},
        {"-x", "123456789012345678", nullptr},
        {"-y", "1e-400", nullptr},
        {"-z", "not a number", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.option) + " " + row.text);
        const ParseResult result = parse({row.option, row.text});
        if (row.refusal == nullptr) {
            EXPECT_EQ(result.action, ParseResult::Action::Run) << result.text;
            continue;
        }
        EXPECT_EQ(result.action, ParseResult::Action::Refuse);
        // The refusal names the option, the text as given, and the number as read, in exponent
        // form.
        EXPECT_TRUE(result.text.starts_with(row.refusal)) << result.text;
    }
}

// "-h" and "--help" ask for the help text and "--version" for the version. The help must name the
// main options, and the verbosity flags in their "-q, --quiet" form.
TEST(Options, HelpAndVersion) {
    const ParseResult help = parse({"--help"});
    EXPECT_EQ(help.action, ParseResult::Action::Help);
    for (const char* option : {"--interval", "--tcp", "--serial", "--udp", "--track", "--step"}) {
        EXPECT_NE(help.text.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(parse({"-h"}).action, ParseResult::Action::Help);
    // The program as a user types it, whatever path started it.
    EXPECT_TRUE(help.text.starts_with("Usage: quarvel-feed [options]\n")) << help.text;
    // Qt's --help-all would only repeat --help: it is no option of this program.
    EXPECT_EQ(help.text.find("help-all"), std::string::npos) << help.text;
    const ParseResult help_all = parse({"--help-all"});
    EXPECT_EQ(help_all.action, ParseResult::Action::Refuse);
    // --help-all is refused with the feeder's own unknown-option text, not Qt's.
    EXPECT_EQ(help_all.text, "unknown option '--help-all'");
    EXPECT_EQ(parse({"--version"}).action, ParseResult::Action::Version);
    for (const char* option : {"-q, --quiet", "-v, --verbose", "-V, --version", "--strict"}) {
        EXPECT_NE(help.text.find(option), std::string::npos) << option;
    }
}

// Reads a file of the source tree, named relative to QUARVEL_SOURCE_DIR. A file that does not open
// is reported and yields empty text, so every search in it fails as well.
std::string source_file(const char* path) {
    QFile file(QStringLiteral(QUARVEL_SOURCE_DIR "/") + QString::fromLatin1(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll().toStdString();
}

// The pages a user reads name the frames, the longest period and the longest sentence as the
// code has them, so a change to one of those tables shows here.
TEST(Options, ManPageCompletionAndReadmeSayWhatTheCodeTakes) {
    // bars joins the frame words with "|" for the man page and README; blanks joins them with
    // spaces for the bash completion list.
    std::string bars;
    std::string blanks;
    for (const telegram::FrameNames& names : telegram::kFrames) {
        bars += (bars.empty() ? "" : "|") + std::string(names.word);
        blanks += (blanks.empty() ? "" : " ") + std::string(names.word);
    }
    // The period range comes from telegram::kMaxPeriod and the longest sentence from
    // telegram::kLongestSentence, so these pages must follow those values.
    const std::string period = "1 to " + std::to_string(telegram::kMaxPeriod.count());
    const std::string longest = std::to_string(telegram::kLongestSentence);
    const std::string man = source_file("packaging/quarvel-feed.1.in");
    // The man page source writes each dash as "\-", so "--frame" appears as "\-\-frame". Some
    // expected texts hold "\n" where the man source wraps its lines.
    for (const std::string& said :
         {"\\-\\-frame \" " + bars + "\"", "The period in milliseconds, " + period + ".",
          "interval_ms (" + period + ")",
          "longest sentence\nthe feeder composes is " + longest + " characters with CR LF",
          "or\nat most " + longest + " in the layout the feeder composes"}) {
        EXPECT_NE(man.find(said), std::string::npos) << said;
    }
    EXPECT_NE(source_file("packaging/quarvel-feed.bash-completion").find("'" + blanks + "'"),
              std::string::npos);
    const std::string readme = source_file("README.md");
    std::string escaped = bars;
    // The README shows the frame list inside backticks with each "|" escaped as "\|". After a
    // backslash is inserted at position at, the bar sits at at + 1, so the next search starts at
    // at + 2: "a|b" becomes "a\|b", and the search resumes after the bar.
    for (std::size_t at = escaped.find('|'); at != std::string::npos;
         at = escaped.find('|', at + 2)) {
        escaped.insert(at, "\\");
    }
    for (const std::string& said : {"`--frame " + escaped + "`", "period, " + period + " ms",
                                    "up to its longest, " + longest}) {
        EXPECT_NE(readme.find(said), std::string::npos) << said;
    }
}

// A refused command line and the text its refusal must contain.
struct BadRow {
    const char* name;
    std::vector<const char*> args;
    const char* named;  // what the message must name
};

// Rows fix these limits: an interval from 1 ms to a day (86400000 ms), and a port up to 65535.
// IPv6 goes only in brackets, dotted digits are never a host name, and UDP port 0 is refused.
// --tcp with --no-tcp is refused, serial settings need --serial, and a pseudo-terminal allows
// neither 7 data bits nor parity.
TEST(Options, BadOptionsAreRefusedNamingTheProblem) {
    const BadRow rows[] = {
        {"unknown option", {"--colour"}, "colour"},
        {"value missing", {"--interval"}, "interval"},
        {"positional argument", {"extra"}, "extra"},
        {"interval zero", {"--interval", "0"}, "--interval"},
        {"interval above a day", {"--interval", "86400001"}, "--interval"},
        {"interval with text", {"--interval", "10ms"}, "--interval"},
        {"count zero", {"--count", "0"}, "--count"},
        {"duration zero", {"--duration", "0"}, "--duration"},
        {"duration text", {"--duration", "soon"}, "--duration"},
        {"frame unknown", {"--frame", "sul"}, "--frame"},
        {"tcp port too large", {"--tcp", "65536"}, "--tcp"},
        {"tcp dotted digits are no host name", {"--tcp", "1.2.3:4099"}, "--tcp"},
        {"udp name with a blank", {"--udp", "my host:5000"}, "--udp"},
        {"udp name without a port", {"--udp", "localhost"}, "--udp"},
        {"tcp IPv6 without brackets", {"--tcp", "::1:4099"}, "--tcp"},
        {"tcp bad IPv4", {"--tcp", "10.0.0.256:1"}, "--tcp"},
        {"tcp and no-tcp", {"--tcp", "4099", "--no-tcp"}, "--no-tcp"},
        {"udp without host", {"--udp", "10110"}, "--udp"},
        {"udp port zero", {"--udp", "127.0.0.1:0"}, "--udp"},
        {"udp empty brackets", {"--udp", "[]:9"}, "--udp"},
        {"udp ttl too large", {"--udp-ttl", "256"}, "--udp-ttl"},
        {"baud without serial", {"--baud", "9600"}, "--baud"},
        {"baud zero", {"--serial", "/dev/null", "--baud", "0"}, "--baud"},
        {"parity unknown", {"--serial", "/dev/null", "--parity", "high"}, "--parity"},
        {"four data bits", {"--serial", "/dev/null", "--data-bits", "4"}, "--data-bits"},
        {"stop bits 3", {"--serial", "/dev/null", "--stop-bits", "3"}, "--stop-bits"},
        {"1.5 stop bits with 8 data bits", {"--serial", "/dev/null", "--stop-bits", "1.5"}, "1.5"},
        {"2 stop bits with 5 data bits",
         {"--serial", "/dev/null", "--data-bits", "5", "--stop-bits", "2"},
         "--stop-bits '2'"},
        {"step two numbers", {"--step", "1,2"}, "--step"},
        {"step four numbers", {"--step", "1,2,3,4"}, "--step"},
        {"step text", {"--step", "1,a,3"}, "--step"},
        {"step infinity", {"--step", "inf,0,0"}, "--step"},
        {"step and track", {"--step", "1,1,1", "--track", "t.csv"}, "--track"},
        {"allowed host without a control port",
         {"--control-allow-host", "prom.lab"},
         "--control-allow-host: only with --control"},
        {"pty without a path", {"--serial", "pty:"}, "--serial pty:: the link's path is empty"},
        {"pty group without serial", {"--pty-group", "dialout"}, "--pty-group: only with --serial"},
        {"pty group with a device",
         {"--serial", "/dev/null", "--pty-group", "dialout"},
         "--pty-group: only with --serial pty:PATH"},
        {"pty group empty",
         {"--serial", "pty:/tmp/q", "--pty-group", ""},
         "--pty-group: the group name is empty"},
        {"pty with 7 data bits",
         {"--serial", "pty:/tmp/q", "--data-bits", "7"},
         "--data-bits 7: a pseudo-terminal carries 8 data bits"},
        {"pty with parity",
         {"--serial", "pty:/tmp/q", "--parity", "even"},
         "--parity 'even': a pseudo-terminal carries no parity"},
        {"tcp-connect without a port", {"--tcp-connect", "localhost"}, "--tcp-connect"},
        {"tcp-connect port zero", {"--tcp-connect", "127.0.0.1:0"}, "--tcp-connect"},
        {"wait-clients with neither server nor connect",
         {"--no-tcp", "--stdout", "--wait-clients", "1"},
         "only with a TCP server or --tcp-connect"},
        {"allowed origin without a control port",
         {"--control-allow-origin", "https://panel.lab"},
         "--control-allow-origin: only with --control"},
    };
    for (const BadRow& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList list{QStringLiteral("quarvel-feed")};
        for (const char* arg : row.args) {
            list << QString::fromUtf8(arg);
        }
        const ParseResult result = feed::cli::parse_options(list);
        EXPECT_EQ(result.action, ParseResult::Action::Refuse);
        EXPECT_NE(result.text.find(row.named), std::string::npos) << result.text;
        // Every refusal is printed as one line.
        EXPECT_EQ(result.text.find('\n'), std::string::npos) << "one line: " << result.text;
    }
}

// parse_endpoint fills a bare port with the address it is given, here the IPv4 wildcard. Port 0 is
// accepted here. IPv4 in brackets, an empty host or port, a scope outside brackets and an unknown
// interface are refused.
TEST(Options, EndpointForms) {
    struct Row {
        const char* text;
        std::optional<outlets::Endpoint> expected;
    };
    const Row rows[] = {
        {"4099", outlets::Endpoint{platform::ipv4_any(), 4099}},
        {"127.0.0.1:0", outlets::Endpoint{ip("127.0.0.1"), 0}},
        {"[::1]:65535", outlets::Endpoint{ip("::1"), 65535}},
        {"[127.0.0.1]:80", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {":80", std::nullopt},
        {"[::1]80", std::nullopt},
        {"127.0.0.1:-1", std::nullopt},
        {"", std::nullopt},
        // A scope names the interface of a link-local or multicast destination.
        {"[::1%lo]:80", outlets::Endpoint{scoped("::1", "lo"), 80}},
        {"[ff02::1%1]:9", outlets::Endpoint{scoped("ff02::1", "1"), 9}},
        {"[::1%no-such-if0]:80", std::nullopt},
        {"[::1%]:80", std::nullopt},
        {"127.0.0.1%lo:80", std::nullopt},
        // An IPv4-mapped address is the IPv4 address it stands for.
        {"[::ffff:127.0.0.1]:80", outlets::Endpoint{ip("127.0.0.1"), 80}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(feed::cli::parse_endpoint(row.text, platform::ipv4_any()), row.expected);
    }
    // endpoint_text brackets IPv6 and shows a scope by the interface's name.
    EXPECT_EQ(outlets::endpoint_text({ip("::"), 4099}), "[::]:4099");
    EXPECT_EQ(outlets::endpoint_text({scoped("ff02::1", "lo"), 9}), "[ff02::1%lo]:9");
    const ParseResult unknown = parse({"--udp", "[ff02::1%no-such-if0]:9"});
    EXPECT_EQ(unknown.action, ParseResult::Action::Refuse);
    // Through the command line, the unknown interface is named in the refusal.
    EXPECT_NE(unknown.text.find("no network interface 'no-such-if0'"), std::string::npos)
        << unknown.text;
    EXPECT_EQ(outlets::endpoint_text({ip("192.0.2.7"), 1}), "192.0.2.7:1");
}

// parse_connect_target keeps a host name as text, drops IPv6 brackets and needs a port from 1 to
// 65535, so port 0, which parse_endpoint takes, is refused here. IPv4 in brackets and unbracketed
// IPv6 are refused.
TEST(Options, ConnectTargetForms) {
    using outlets::ConnectTarget;
    struct Row {
        const char* text;
        std::optional<ConnectTarget> expected;
    };
    const Row rows[] = {
        {"localhost:10110", ConnectTarget{"localhost", 10110}},
        {"logger.lab-2.example:1", ConnectTarget{"logger.lab-2.example", 1}},
        {"192.0.2.7:65535", ConnectTarget{"192.0.2.7", 65535}},
        {"[::1]:4100", ConnectTarget{"::1", 4100}},
        {"[192.0.2.7]:4100", std::nullopt},
        {"::1:4100", std::nullopt},
        {"localhost:0", std::nullopt},
        {"localhost:65536", std::nullopt},
        {"localhost:", std::nullopt},
        {":4100", std::nullopt},
        {"my host:4100", std::nullopt},
        {"localhost", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(feed::cli::parse_connect_target(row.text), row.expected);
    }
    // connect_target_text puts the brackets back on an IPv6 host.
    EXPECT_EQ(outlets::connect_target_text({"::1", 4100}), "[::1]:4100");
    EXPECT_EQ(outlets::connect_target_text({"localhost", 4100}), "localhost:4100");
    // Repeatable, in order, an output of its own, and a name is kept to be looked up later.
    const ParseResult both = parse({"--no-tcp", "--tcp-connect", "no-such-host.invalid:1",
                                    "--tcp-connect", "127.0.0.1:2", "--wait-clients", "2"});
    ASSERT_EQ(both.action, ParseResult::Action::Run) << both.text;
    // "no-such-host.invalid" is kept as given, since nothing is resolved for --tcp-connect while
    // parsing.
    EXPECT_EQ(both.options.tcp_connect,
              (std::vector<ConnectTarget>{{"no-such-host.invalid", 1}, {"127.0.0.1", 2}}));
    EXPECT_EQ(both.options.wait_clients, 2);
}

// The conventions of the tools beside it: -V/-v/-q, missing values, and a run that sends nowhere.
TEST(Options, CommandLineConventions) {
    using Check = std::function<void(const feed::core::Options&)>;
    // A command line, the action expected, part of the refusal, and a check on the options, which
    // runs only when the action is Run.
    struct Row {
        const char* name;
        std::vector<const char*> args;
        ParseResult::Action action;
        const char* text;  // part of the refusal; nullptr when not refused
        Check check;
    };
    // A check that checks nothing, for rows whose action says enough.
    const auto none = [](const feed::core::Options&) {};
    // Rows fix these conventions. -q and -v exclude each other. A value slot never takes a word
    // that names an option, not even after "=", while a negative number is a value. "-" is
    // standard input. A run with no output is refused, but a control port or a recording counts as
    // one.
    const Row rows[] = {
        {"-V is the version", {"-V"}, ParseResult::Action::Version, nullptr, none},
        {"-v is verbose",
         {"-v"},
         ParseResult::Action::Run,
         nullptr,
         [](const feed::core::Options& o) { EXPECT_TRUE(o.verbose && !o.quiet && !o.strict); }},
        {"long verbose",
         {"--verbose"},
         ParseResult::Action::Run,
         nullptr,
         [](const feed::core::Options& o) { EXPECT_TRUE(o.verbose); }},
        {"-q is quiet",
         {"-q", "--strict"},
         ParseResult::Action::Run,
         nullptr,
         [](const feed::core::Options& o) { EXPECT_TRUE(o.quiet && !o.verbose && o.strict); }},
        {"nothing said: neither",
         {},
         ParseResult::Action::Run,
         nullptr,
         [](const feed::core::Options& o) { EXPECT_FALSE(o.quiet || o.verbose || o.strict); }},
        {"quiet and verbose",
         {"--quiet", "-v"},
         ParseResult::Action::Refuse,
         "--quiet and --verbose",
         none},
        {"an option where a value belongs",
         {"--interval", "--count", "1"},
         ParseResult::Action::Refuse,
         "--interval: missing its value ('--count' is an option)",
         none},
        {"a short option where a value belongs",
         {"-x", "-q"},
         ParseResult::Action::Refuse,
         "-x: missing its value ('-q' is an option)",
         none},
        {"a flag after --udp",
         {"--udp", "--stdout"},
         ParseResult::Action::Refuse,
         "--udp: missing its value",
         none},
        {"an option as a value with =",
         {"--frame=--strict"},
         ParseResult::Action::Refuse,
         "--frame: missing its value",
         none},
        {"a negative number is a value",
         {"-x", "-5", "--step", "-1,-2,-3"},
         ParseResult::Action::Run,
         nullptr,
         [](const feed::core::Options& o) {
             EXPECT_EQ(o.x_text, "-5");
             // -1 in hundredths.
             EXPECT_EQ(o.step->dx, -100);
         }},
        {"- is standard input",
         {"--track", "-"},
         ParseResult::Action::Run,
         nullptr,
         [](const feed::core::Options& o) { EXPECT_EQ(o.track, "-"); }},
        {"no output at all",
         {"--no-tcp"},
         ParseResult::Action::Refuse,
         "no output: --no-tcp",
         none},
        {"a control port's stream is read",
         {"--no-tcp", "--control", "8099"},
         ParseResult::Action::Run,
         nullptr,
         [](const feed::core::Options& o) { EXPECT_TRUE(o.control.has_value()); }},
        // Read as given: the control port knows what a host and an origin are.
        {"allowed hosts and origins, in order",
         {"--control", "8099", "--control-allow-host", "prom.lab", "--control-allow-origin",
          "https://panel.lab", "--control-allow-host", "proxy.lab:8443"},
         ParseResult::Action::Run,
         nullptr,
         [](const feed::core::Options& o) {
             EXPECT_EQ(o.control_allow_hosts,
                       (std::vector<std::string>{"prom.lab", "proxy.lab:8443"}));
             EXPECT_EQ(o.control_allow_origins, std::vector<std::string>{"https://panel.lab"});
         }},
        {"a recording is an output",
         {"--no-tcp", "--record", "run.log"},
         ParseResult::Action::Run,
         nullptr,
         [](const feed::core::Options& o) { EXPECT_FALSE(o.tcp.has_value()); }},
        {"stdout alone", {"--no-tcp", "--stdout"}, ParseResult::Action::Run, nullptr, none},
        {"serial alone",
         {"--no-tcp", "--serial", "/dev/null"},
         ParseResult::Action::Run,
         nullptr,
         none},
        {"udp alone",
         {"--no-tcp", "--udp", "127.0.0.1:9"},
         ParseResult::Action::Run,
         nullptr,
         none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList list{QStringLiteral("quarvel-feed")};
        for (const char* arg : row.args) {
            list << QString::fromUtf8(arg);
        }
        const ParseResult result = feed::cli::parse_options(list);
        // ASSERT, because the text and option checks mean nothing under the wrong action.
        ASSERT_EQ(result.action, row.action) << result.text;
        if (row.text != nullptr) {
            EXPECT_NE(result.text.find(row.text), std::string::npos) << result.text;
            EXPECT_EQ(result.text.find('\n'), std::string::npos) << result.text;
        }
        // Options are only meaningful after Run.
        if (result.action == ParseResult::Action::Run) {
            row.check(result.options);
        }
    }
}

// Host names are looked up once, for the transport of their option; of several addresses the
// first IPv4 one is taken, else the first.
TEST(Options, HostNames) {
    // One call to the resolver: the name asked and the transport it was asked for.
    struct Lookup {
        std::string name;
        platform::Transport transport;
    };
    std::vector<Lookup> asked;
    // Stands in for the system's resolver and records each call. rig.example has an IPv6 address
    // before two IPv4 ones, six.example has only IPv6, and loop.example has loopback. Any other
    // name fails with the text given.
    const feed::cli::HostResolver resolve = [&asked](const std::string& name,
                                                     platform::Transport transport) {
        asked.push_back({name, transport});
        platform::HostLookup found;
        if (name == "rig.example") {
            found.addresses = {ip("2001:db8::5"), ip("192.0.2.7"), ip("192.0.2.8")};
        } else if (name == "six.example") {
            found.addresses = {ip("2001:db8::9"), ip("2001:db8::a")};
        } else if (name == "loop.example") {
            found.addresses = {ip("127.0.0.1")};
        } else {
            found.error = "Name or service not known";
        }
        return found;
    };
    // Like parse, but hands the recording resolver to parse_options.
    const auto parse_with = [&resolve](std::initializer_list<const char*> args) {
        QStringList list{QStringLiteral("quarvel-feed")};
        for (const char* arg : args) {
            list << QString::fromUtf8(arg);
        }
        return feed::cli::parse_options(list, resolve);
    };
    const ParseResult named = parse_with({"--tcp", "rig.example:4100", "--udp", "six.example:5000",
                                          "--control", "loop.example:8099"});
    ASSERT_EQ(named.action, ParseResult::Action::Run) << named.text;
    EXPECT_EQ(named.options.tcp, (outlets::Endpoint{ip("192.0.2.7"), 4100}));
    ASSERT_EQ(named.options.udp.size(), 1u);
    EXPECT_EQ(named.options.udp[0], (outlets::Endpoint{ip("2001:db8::9"), 5000}));
    EXPECT_EQ(named.options.control, (outlets::Endpoint{ip("127.0.0.1"), 8099}));
    // One lookup per option, in the order given: --tcp and --control ask for a stream, --udp for
    // datagrams.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].name, "rig.example");
    EXPECT_EQ(asked[0].transport, platform::Transport::Stream);
    EXPECT_EQ(asked[1].transport, platform::Transport::Datagram);
    EXPECT_EQ(asked[2].transport, platform::Transport::Stream);

    // Cleared so that the check below sees only the calls made for literal addresses.
    asked.clear();
    const ParseResult literal = parse_with({"--tcp", "127.0.0.1:4100", "--udp", "[::1]:9"});
    ASSERT_EQ(literal.action, ParseResult::Action::Run) << literal.text;
    EXPECT_TRUE(asked.empty()) << "a literal address needs no resolver";

    const struct {
        const char* option;
        const char* text;
    } unresolved[] = {{"--tcp", "nowhere.example:4099"},
                      {"--udp", "nowhere.example:5000"},
                      {"--control", "nowhere.example:8099"}};
    for (const auto& row : unresolved) {
        SCOPED_TRACE(row.option);
        const ParseResult refused = parse_with({row.option, row.text, "--stdout"});
        ASSERT_EQ(refused.action, ParseResult::Action::Refuse);
        // The refusal names the option and the text as given, then the host name, then the
        // resolver's own error after a colon.
        EXPECT_EQ(refused.text, std::string(row.option) + " '" + row.text +
                                    "': the host name 'nowhere.example' does not resolve: Name "
                                    "or service not known");
    }
    // Beyond loopback by name is beyond loopback still.
    const ParseResult open = parse_with({"--control", "rig.example:8099"});
    ASSERT_EQ(open.action, ParseResult::Action::Refuse);
    EXPECT_NE(open.text.find("--control-token"), std::string::npos) << open.text;
}

// The system's resolver, through /etc/hosts.
TEST(Options, LocalhostThroughTheSystemResolver) {
    const ParseResult result = parse({"--tcp", "localhost:4100", "--udp", "localhost:5000"});
    ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
    EXPECT_EQ(result.options.tcp, (outlets::Endpoint{ip("127.0.0.1"), 4100}));
    ASSERT_EQ(result.options.udp.size(), 1u);
    EXPECT_EQ(result.options.udp[0], (outlets::Endpoint{ip("127.0.0.1"), 5000}));
}

// read_strict_number takes the whole text as one decimal number, allowing blanks and tabs around
// it, a leading sign and an exponent. It gives nothing for trailing text, a decimal comma, nan,
// hex, two signs, a lone sign, an inner blank, or 1e999, which is past the double range.
TEST(Options, StrictNumbers) {
    struct Row {
        const char* text;
        std::optional<double> expected;
    };
    const Row rows[] = {
        {"12.5", 12.5}, {" -3 ", -3.0},  {"+7", 7.0}, {"1e3", 1000.0}, {".5", 0.5},
        {"", {}},       {"12.5abc", {}}, {"2,5", {}}, {"nan", {}},     {"0x10", {}},
        {"+-1", {}},    {"1e999", {}},   {"-", {}},   {"1 2", {}},     {"\t4.25\t", 4.25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(telegram::read_strict_number(row.text), row.expected);
    }
}

// An options file beside the command line: what each line means, that the command line has the
// last word, and that a refusal caused by a line names the file and the line.
TEST(Options, OptionsFile) {
    using Check = std::function<void(const feed::core::Options&)>;
    // A file's contents, the arguments after it, the refusal expected if any, and a check of the
    // options when they are taken.
    struct Row {
        const char* name;
        const char* file;                // nullptr: no file at that path
        std::vector<const char*> after;  // the command line after --options-file FILE
        const char* refusal;  // nullptr: the options are taken; else a part of the refusal
        Check check;
    };
    // Lines follow sh's quoting: "nor"'te' is one word, a backslash keeps the next character, ''
    // is an empty value, a ';' outside quotes is refused, and a blank then "#" starts a comment. A
    // name may have dashes or none. In "name=value" the "=" must not have blanks around it.
    // Refusals count blank and comment lines in their line numbers.
    const Row rows[] = {
        {"names with and without dashes",
         "interval 500\n--frame norte\n",
         {},
         nullptr,
         [](const feed::core::Options& o) {
             EXPECT_EQ(o.interval, std::chrono::milliseconds(500));
             EXPECT_EQ(o.frame, telegram::ReferenceFrame::North);
         }},
        {"comments, blank lines and CR LF skipped; value trimmed, inner blanks kept in quotes",
         "# a rig\n\n   \n  # indented\r\nx   \"12.5 abc\"  \r\ny\t-3\n",
         {},
         nullptr,
         [](const feed::core::Options& o) {
             // The quotes keep the inner blank, while the blanks and CR around the value are
             // dropped.
             EXPECT_EQ(o.x_text, "12.5 abc");
             EXPECT_EQ(o.y_text, "-3");
         }},
        {"quoted values",
         "x \"12.5\"\ny '-3'\nz 4\\0 # forty\nframe \"nor\"'te'\ncontrol-allow-origin "
         "'http://panel.lab'\ncontrol 0\n",
         {},
         nullptr,
         [](const feed::core::Options& o) {
             EXPECT_EQ(o.x_text, "12.5");
             EXPECT_EQ(o.y_text, "-3");
             // "4\0" keeps the 0, and " # forty" is a comment.
             EXPECT_EQ(o.z_text, "40");
             EXPECT_EQ(o.frame, telegram::ReferenceFrame::North);
             EXPECT_EQ(o.control_allow_origins, std::vector<std::string>{"http://panel.lab"});
         }},
        {"an empty value in quotes is a value",
         "serial pty:/tmp/q\npty-group ''\n",
         {},
         "rig.conf':2: --pty-group: the group name is empty",
         {}},
        {"inner blanks without quotes",
         "x 12.5 abc\n",
         {},
         "rig.conf':1: --x: one value a line, and this line has 2; a value with blanks goes in "
         "quotes",
         {}},
        {"a quote not closed",
         "x 1\nx \"12.5\n",
         {},
         "rig.conf':2: '\"12.5': a double quote is not closed",
         {}},
        {"an operator of sh",
         "record run.log;\n",
         {},
         "rig.conf':1: 'run.log;': ';' is an operator of sh",
         {}},
        {"name=value as on the command line",
         "interval=500\n--frame=\"norte\"\nx=-5\nno-tcp\nstdout\n",
         {},
         nullptr,
         [](const feed::core::Options& o) {
             EXPECT_EQ(o.interval, std::chrono::milliseconds(500));
             EXPECT_EQ(o.frame, telegram::ReferenceFrame::North);
             EXPECT_EQ(o.x_text, "-5");
         }},
        {"no name", "stdout\n--\nno-tcp\n", {}, "rig.conf':2: '--': no option's name", {}},
        {"an empty name", "'' 5\n", {}, "rig.conf':1: '': no option's name", {}},
        {"a value without a name", "=5\n", {}, "rig.conf':1: '=5': no option's name", {}},
        {"name = value",
         "interval = 500\n",
         {},
         "rig.conf':1: --interval: the '=' stands apart",
         {}},
        {"name =value", "interval =500\n", {}, "rig.conf':1: --interval: the '=' stands apart", {}},
        {"name=value and more", "interval=500 750\n", {}, "rig.conf':1: --interval: one value", {}},
        {"a flag given a value",
         "stdout=yes\n",
         {},
         "rig.conf':1: --stdout 'yes': takes no value",
         {}},
        {"flags and repeated options",
         "no-tcp\nstdout\nudp 127.0.0.1:1\nudp 127.0.0.1:2",
         {},
         nullptr,
         [](const feed::core::Options& o) {
             EXPECT_FALSE(o.tcp.has_value());
             EXPECT_TRUE(o.to_stdout);
             // Each repeated udp line adds one destination.
             EXPECT_EQ(o.udp.size(), 2u);
         }},
        {"the command line comes after the file",
         "interval 500\n",
         {"--interval", "750"},
         nullptr,
         [](const feed::core::Options& o) {
             // File lines go in before the command line, so the command line's value is the one
             // left. A bad file value that the command line replaces is never refused, so values
             // are checked as they finally stand.
             EXPECT_EQ(o.interval, std::chrono::milliseconds(750));
         }},
        {"a bad value the command line replaces",
         "interval 0\n",
         {"--interval", "5"},
         nullptr,
         [](const feed::core::Options& o) { EXPECT_EQ(o.interval, std::chrono::milliseconds(5)); }},
        {"unknown option",
         "interval 500\nfrobnicate 3\n",
         {},
         "rig.conf':2: unknown option '--frobnicate'",
         {}},
        {"missing value", "serial\n", {}, "rig.conf':1: --serial: missing its value", {}},
        {"value for a flag",
         "\nno-tcp yes\n",
         {},
         "rig.conf':2: --no-tcp 'yes': takes no value",
         {}},
        {"bad value", "x 1\n\n# ten\ninterval 0\n", {}, "rig.conf':4: --interval '0'", {}},
        {"the option needs another",
         "baud 4800\n",
         {},
         "rig.conf':1: --baud: only with --serial",
         {}},
        {"a bad value on the command line is not the file's",
         "interval 500\n",
         {"--interval", "0"},
         "--interval '0'",
         {}},
        {"no nesting", "options-file other.conf\n", {}, "rig.conf':1: --options-file", {}},
        {"help is for a terminal", "help\n", {}, "rig.conf':1: --help", {}},
        {"a coordinate beyond those sent", "z 2\nx 1e309\n", {}, "rig.conf':2: -x '1e309'", {}},
        {"missing file", nullptr, {}, "rig.conf", {}},
    };
    // One folder for all rows; each row writes rig.conf afresh.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rig.conf"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the previous row's file, so a row with no contents finds no file at the path.
        QFile::remove(path);
        if (row.file != nullptr) {
            // The QFile closes at the end of this block, before the parse reads the file.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.file);
        }
        QStringList arguments{QStringLiteral("quarvel-feed"), QStringLiteral("--options-file"),
                              path};
        for (const char* arg : row.after) {
            arguments << QString::fromUtf8(arg);
        }
        // A refusal caused by a file line starts with the file's path in quotes, then ":N:" with
        // the line number, as the rows' texts show.
        const ParseResult result = feed::cli::parse_options(arguments);
        if (row.refusal == nullptr) {
            ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
            row.check(result.options);
        } else {
            ASSERT_EQ(result.action, ParseResult::Action::Refuse);
            EXPECT_NE(result.text.find(row.refusal), std::string::npos) << result.text;
            // A refusal the command line caused names no line of the file.
            if (std::string_view(row.refusal).starts_with("--")) {
                EXPECT_TRUE(result.text.starts_with("--")) << result.text;
            }
        }
    }
}

// Under systemd's LoadCredential= the token file is in a folder only the environment names: an
// options file says $CREDENTIALS_DIRECTORY, expanded in the control port's files alone.
TEST(Options, ControlTokenFromTheCredentialsDirectory) {
    // A line after "control 0", the value of CREDENTIALS_DIRECTORY (nullptr leaves it unset), the
    // token file expected, and the refusal when no token is expected.
    struct Row {
        const char* name;
        const char* line;       // after "control 0"
        const char* directory;  // CREDENTIALS_DIRECTORY; nullptr: unset
        std::string token;      // the token file taken; "" when refused
        const char* refusal = "";
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rig.conf"));
    // What is not expanded is a path like any other, taken from the file's folder.
    const std::string folder = dir.path().toStdString() + "/";
    const Row rows[] = {
        {"braces", "control-token ${CREDENTIALS_DIRECTORY}/control-token", "/run/credentials/rig",
         "/run/credentials/rig/control-token"},
        {"bare", "--control-token $CREDENTIALS_DIRECTORY/t", "/run/c", "/run/c/t"},
        {"in double quotes", "control-token \"$CREDENTIALS_DIRECTORY/my token\"", "/run/c",
         "/run/c/my token"},
        {"no variable", "control-token /etc/quarvel/feed/rig.token", nullptr,
         "/etc/quarvel/feed/rig.token"},
        {"another name stays", "control-token $CREDENTIALS_DIRECTORYX/t", "/run/c",
         folder + "$CREDENTIALS_DIRECTORYX/t"},
        {"another variable stays", "control-token $HOME/t", "/run/c", folder + "$HOME/t"},
        // Where sh would keep the "$" as it is, so does the feeder.
        {"single quotes", "control-token '$CREDENTIALS_DIRECTORY/t'", "/run/c",
         folder + "$CREDENTIALS_DIRECTORY/t"},
        {"a backslash", "control-token \\$CREDENTIALS_DIRECTORY/t", "/run/c",
         folder + "$CREDENTIALS_DIRECTORY/t"},
        {"unset", "control-token ${CREDENTIALS_DIRECTORY}/t", nullptr, "",
         "rig.conf':2: --control-token names $CREDENTIALS_DIRECTORY, which is not set"},
        {"empty", "control-token $CREDENTIALS_DIRECTORY/t", "", "", "which is not set"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // setenv's last argument 1 replaces the value that an earlier row set.
        if (row.directory != nullptr) {
            ::setenv("CREDENTIALS_DIRECTORY", row.directory, 1);
        } else {
            ::unsetenv("CREDENTIALS_DIRECTORY");
        }
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray("control 0\n") + row.line + "\n");
        }
        const ParseResult result = feed::cli::parse_options(
            {QStringLiteral("quarvel-feed"), QStringLiteral("--options-file"), path});
        // An empty expected token marks a refused row.
        if (row.token.empty()) {
            ASSERT_EQ(result.action, ParseResult::Action::Refuse);
            EXPECT_NE(result.text.find(row.refusal), std::string::npos) << result.text;
        } else {
            ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
            EXPECT_EQ(result.options.control_token_file.value_or(""), row.token);
        }
    }
    ::unsetenv("CREDENTIALS_DIRECTORY");
}

// The TLS files come from an options file as any option does, and under LoadCredential= as the
// token does; one without the other is refused, from a file as from the command line.
TEST(Options, ControlCertAndKeyFromAnOptionsFile) {
    // The same layout as the token rows, with an expected cert and key instead of a token.
    struct Row {
        const char* name;
        const char* lines;      // after "control 0"
        const char* directory;  // CREDENTIALS_DIRECTORY; nullptr: unset
        std::string cert;       // the files taken; "" when refused
        std::string key;
        const char* refusal = "";
    };
    const Row rows[] = {
        {"plain paths", "control-cert /etc/q/rig.crt\ncontrol-key /etc/q/rig.key\n", nullptr,
         "/etc/q/rig.crt", "/etc/q/rig.key"},
        {"credentials", "control-cert /etc/q/rig.crt\ncontrol-key ${CREDENTIALS_DIRECTORY}/key\n",
         "/run/credentials/rig", "/etc/q/rig.crt", "/run/credentials/rig/key"},
        {"credentials unset", "control-cert /etc/q/rig.crt\ncontrol-key $CREDENTIALS_DIRECTORY/k\n",
         nullptr, "", "", "rig.conf':3: --control-key names $CREDENTIALS_DIRECTORY"},
        {"cert alone", "control-cert /etc/q/rig.crt\n", nullptr, "", "",
         "--control-cert: needs --control-key FILE"},
        {"key alone", "control-key /etc/q/rig.key\n", nullptr, "", "",
         "--control-key: needs --control-cert FILE"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rig.conf"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.directory != nullptr) {
            ::setenv("CREDENTIALS_DIRECTORY", row.directory, 1);
        } else {
            ::unsetenv("CREDENTIALS_DIRECTORY");
        }
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray("control 0\n") + row.lines);
        }
        const ParseResult result = feed::cli::parse_options(
            {QStringLiteral("quarvel-feed"), QStringLiteral("--options-file"), path});
        if (row.cert.empty()) {
            ASSERT_EQ(result.action, ParseResult::Action::Refuse);
            EXPECT_NE(result.text.find(row.refusal), std::string::npos) << result.text;
        } else {
            ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
            EXPECT_EQ(result.options.control_cert_file.value_or(""), row.cert);
            EXPECT_EQ(result.options.control_key_file.value_or(""), row.key);
        }
    }
    ::unsetenv("CREDENTIALS_DIRECTORY");
}

// The service runs from "/": a relative path in an options file is taken from the file's folder,
// every option that names a file alike; "-", a port map's name and an absolute path stay as they
// are, and the command line's paths stay the working directory's.
TEST(Options, RelativePathsInAnOptionsFileStartAtItsFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("etc")));
    const std::string etc = dir.path().toStdString() + "/etc/";
    using Check = std::function<void(const feed::core::Options&)>;
    struct Row {
        const char* name;
        const char* file;
        std::vector<const char*> after;  // the command line after --options-file FILE
        Check check;
    };
    // Paths for the track, replay, record, the control files, the serial device and the part after
    // "pty:" are joined to the file's folder without being normalised, so "../leg.csv" keeps its
    // "..". "-", absolute paths, names such as "com3" or "\\.\COM3", and a --pty-group name stay
    // as given.
    const Row rows[] = {
        {"a track",
         "track tracks/leg.csv\n",
         {},
         [&](const feed::core::Options& o) { EXPECT_EQ(o.track, etc + "tracks/leg.csv"); }},
        {"a track above the folder",
         "track ../leg.csv\n",
         {},
         [&](const feed::core::Options& o) { EXPECT_EQ(o.track, etc + "../leg.csv"); }},
        {"a track on standard input",
         "track -\n",
         {},
         [](const feed::core::Options& o) { EXPECT_EQ(o.track, "-"); }},
        {"an absolute track",
         "track=/srv/leg.csv\n",
         {},
         [](const feed::core::Options& o) { EXPECT_EQ(o.track, "/srv/leg.csv"); }},
        {"a replay and its recording",
         "replay 'logs/field one.nmea'\nrecord out/run.log\n",
         {},
         [&](const feed::core::Options& o) {
             EXPECT_EQ(o.time.replay, etc + "logs/field one.nmea");
             EXPECT_EQ(o.time.record, etc + "out/run.log");
         }},
        {"a recording to standard output",
         "no-tcp\nrecord -\n",
         {},
         [](const feed::core::Options& o) { EXPECT_EQ(o.time.record, "-"); }},
        {"the control port's files",
         "control 0\ncontrol-token rig.token\ncontrol-cert tls/rig.crt\ncontrol-key tls/rig.key\n",
         {},
         [&](const feed::core::Options& o) {
             EXPECT_EQ(o.control_token_file, etc + "rig.token");
             EXPECT_EQ(o.control_cert_file, etc + "tls/rig.crt");
             EXPECT_EQ(o.control_key_file, etc + "tls/rig.key");
         }},
        {"a device by a relative path",
         "serial by-id/port0\n",
         {},
         [&](const feed::core::Options& o) { EXPECT_EQ(o.serial->port, etc + "by-id/port0"); }},
        {"a pseudo-terminal's link",
         "serial pty:ttyQ\n",
         {},
         [&](const feed::core::Options& o) { EXPECT_EQ(o.serial->port, "pty:" + etc + "ttyQ"); }},
        {"an absolute link",
         "serial pty:/run/q/ttyQ\n",
         {},
         [](const feed::core::Options& o) { EXPECT_EQ(o.serial->port, "pty:/run/q/ttyQ"); }},
        {"a port map's name",
         "serial com3\n",
         {},
         [](const feed::core::Options& o) { EXPECT_EQ(o.serial->port, "com3"); }},
        {"a port map's name as a device",
         "serial '\\\\.\\COM3'\n",
         {},
         [](const feed::core::Options& o) { EXPECT_EQ(o.serial->port, "\\\\.\\COM3"); }},
        {"a name that is no file",
         "pty-group dialout\nserial pty:q\n",
         {},
         [](const feed::core::Options& o) { EXPECT_EQ(o.pty_group, "dialout"); }},
        {"the command line's own",
         "track tracks/leg.csv\n",
         {"--track", "here.csv"},
         [](const feed::core::Options& o) { EXPECT_EQ(o.track, "here.csv"); }},
    };
    // The file sits in etc/ inside the temporary folder, so etc is the prefix that relative paths
    // get.
    const QString path = dir.filePath(QStringLiteral("etc/rig.conf"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(row.file);
        }
        QStringList arguments{QStringLiteral("quarvel-feed"), QStringLiteral("--options-file"),
                              path};
        for (const char* arg : row.after) {
            arguments << QString::fromUtf8(arg);
        }
        const ParseResult result = feed::cli::parse_options(arguments);
        ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
        row.check(result.options);
    }

    // An options file named by a relative path is found from the working directory, and what it
    // names from its own folder.
    const QString before = QDir::currentPath();
    // The working directory is changed for the two parses below and set back before any of their
    // checks, since a failing ASSERT returns at once.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The expected prefix uses the working directory as Qt reports it after the change.
    const std::string here = QDir::currentPath().toStdString();
    // The file still holds the last row's "track tracks/leg.csv". The command line's --track
    // leg.csv replaces it and stays relative to the working directory.
    const ParseResult relative = feed::cli::parse_options(
        {QStringLiteral("quarvel-feed"), QStringLiteral("--options-file"),
         QStringLiteral("etc/rig.conf"), QStringLiteral("--track"), QStringLiteral("leg.csv")});
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Rewritten with a replay path that must be joined to etc/, as the file is found from the
        // working directory.
        file.write("replay field.nmea\n");
    }
    const ParseResult from_there =
        feed::cli::parse_options({QStringLiteral("quarvel-feed"), QStringLiteral("--options-file"),
                                  QStringLiteral("etc/rig.conf")});
    ASSERT_TRUE(QDir::setCurrent(before));
    ASSERT_EQ(relative.action, ParseResult::Action::Run) << relative.text;
    EXPECT_EQ(relative.options.track, "leg.csv");
    ASSERT_EQ(from_there.action, ParseResult::Action::Run) << from_there.text;
    EXPECT_EQ(from_there.options.time.replay, here + "/etc/field.nmea");
}

// Every refusal of the parser is told in the feeder's words, on one line, naming what was given;
// Qt's texts ("Unknown option 'bogus'.") never show.
TEST(Options, ParserRefusalsInTheFeedersWords) {
    // An argument list and the exact text of its refusal.
    struct Row {
        std::vector<const char*> args;
        const char* text;
    };
    // A single dash starts a cluster of short options, so "-qk" fails on k and "-interval" fails
    // on i with a hint about "--". A control character in an option is shown escaped. "--no-tcp="
    // gives an empty value, which is still a value. After "--" every word is an argument. Of
    // several problems, the first one given is reported.
    const Row rows[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=3", "--stdout"}, "unknown option '--bogus'"},
        {{"--stdout", "--Interval", "5"}, "unknown option '--Interval'"},
        {{"-k"}, "unknown option '-k'"},
        {{"-qk"}, "unknown option '-k' in '-qk'"},
        {{"-interval", "500"}, "unknown option '-i' in '-interval' (a long option starts with --)"},
        {{"-count=5"}, "unknown option '-c' in '-count=5' (a long option starts with --)"},
        {{"--bad\x1b[2Jname"}, "unknown option '--bad\\x1B[2Jname'"},
        {{"--interval"}, "--interval: missing its value"},
        {{"--stdout", "-x"}, "-x: missing its value"},
        {{"-qz"}, "-z: missing its value"},
        {{"--stdout=yes"}, "--stdout 'yes': takes no value"},
        {{"--no-tcp=", "--stdout"}, "--no-tcp '': takes no value"},
        {{"-q=1"}, "-q '1': takes no value"},
        {{"-vq=1"}, "-q '1': takes no value"},
        {{"--help-all"}, "unknown option '--help-all'"},
        {{"--stdout", "--", "--bogus"}, "unexpected argument '--bogus'"},
        // The first problem in the order given.
        {{"--interval", "5", "--bogus", "--stdout=1"}, "unknown option '--bogus'"},
        {{"--stdout=1", "--bogus"}, "--stdout '1': takes no value"},
    };
    for (const Row& row : rows) {
        QStringList list{QStringLiteral("quarvel-feed")};
        // The command line as typed, for the trace.
        std::string typed;
        for (const char* arg : row.args) {
            list << QString::fromUtf8(arg);
            typed += std::string(" ") + arg;
        }
        SCOPED_TRACE(typed);
        const ParseResult result = feed::cli::parse_options(list);
        ASSERT_EQ(result.action, ParseResult::Action::Refuse);
        EXPECT_EQ(result.text, row.text);
    }
    // The short forms the parser takes, beside those it refuses.
    const struct {
        std::vector<const char*> args;
        const char* x;
    } taken[] = {{{"-x5"}, "5"}, {{"-x=5"}, "5"}, {{"-qx", "5"}, "5"}, {{"--x=-5"}, "-5"}};
    for (const auto& row : taken) {
        QStringList list{QStringLiteral("quarvel-feed")};
        for (const char* arg : row.args) {
            list << QString::fromUtf8(arg);
        }
        const ParseResult result = feed::cli::parse_options(list);
        ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
        EXPECT_EQ(result.options.x_text, row.x);
    }
}

// The example the package installs is taken as it stands.
TEST(Options, TheExampleOptionsFileIsTaken) {
    // Parses the example options file kept under packaging/; x and interval show that its lines
    // were applied.
    const ParseResult result = feed::cli::parse_options(
        {QStringLiteral("quarvel-feed"), QStringLiteral("--options-file"),
         QStringLiteral(QUARVEL_SOURCE_DIR "/packaging/feed-example.conf")});
    ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
    EXPECT_EQ(result.options.x_text, "12.5");
    EXPECT_EQ(result.options.interval, std::chrono::milliseconds(500));
}

}  // namespace
