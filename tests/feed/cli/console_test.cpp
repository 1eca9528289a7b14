// What the program tells as a run starts: the ready line that names what is open, the seed when
// a fault is asked for, and which of the start lines -q keeps.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "feed/cli/console.h"

namespace {

using feed::core::Endpoint;
using feed::core::Options;

// Builds an endpoint from a literal address; value() is taken without a check, so only texts that
// parse belong here.
Endpoint endpoint(const char* address, std::uint16_t port) {
    return Endpoint{platform::parse_ip_address(address).value(), port};
}

// Sets one fault's chance in the plan of one output; plans are indexed by the OutletKind's numeric
// value.
void ask_fault(Options& options, feed::core::OutletKind output, feed::core::FaultKind kind,
               double chance) {
    options.faults.plans[static_cast<std::size_t>(output)].set(kind, chance);
}

// The seed is named when a fault may happen: a jitter, an outage or a chance above 0.
TEST(Console, ReadyLineNamesWhatIsOpenInOrder) {
    using feed::core::FaultKind;
    using feed::core::OutletKind;
    // Every output at once, so this row fixes the order of the ready line: serial, tcp, each udp
    // in the order given, stdout, control, then the seed. IPv6 addresses are bracketed, as in
    // "[ff02::1]:9".
    Options every;
    every.serial = feed::core::SerialLine{"/dev/ttyUSB0"};
    every.udp = {endpoint("192.0.2.7", 10110), endpoint("ff02::1", 9)};
    every.to_stdout = true;
    every.faults.seed = 42;
    ask_fault(every, OutletKind::Udp, FaultKind::Checksum, 0.02);
    // Jitter alone is enough for the seed to be named; the TCP endpoint in the line comes from the
    // row, not from these options.
    Options tcp_only;
    tcp_only.faults.seed = 7;
    tcp_only.faults.jitter = std::chrono::milliseconds(5);
    Options no_seed;
    no_seed.to_stdout = true;
    // The seed rows start from this copy and differ in one fault each: a drop of chance 0, an
    // outage, and a reset of chance 1. Only the last two let a fault happen, so only they name
    // seed 3.
    Options seed_without_fault;
    seed_without_fault.to_stdout = true;
    seed_without_fault.faults.seed = 3;
    Options fault_of_no_chance = seed_without_fault;
    ask_fault(fault_of_no_chance, OutletKind::Stdout, FaultKind::Drop, 0);
    Options outage = seed_without_fault;
    outage.faults.plans[static_cast<std::size_t>(OutletKind::Stdout)].silence =
        feed::core::Silence{std::chrono::seconds(1), std::chrono::seconds(10)};
    Options reset = seed_without_fault;
    ask_fault(reset, OutletKind::Tcp, FaultKind::Reset, 1);
    struct Row {
        const char* name;
        // Held by reference; the named options above outlive the loop.
        const Options& options;
        std::optional<Endpoint> tcp;
        std::optional<std::string> control;
        std::string line;
    };
    const Row rows[] = {
        {"every output", every, endpoint("::", 4100), "http://127.0.0.1:8099/",
         "ready: serial /dev/ttyUSB0, tcp [::]:4100, udp 192.0.2.7:10110, udp [ff02::1]:9, "
         "stdout, control http://127.0.0.1:8099/, seed 42"},
        // The port the system chose, not the 0 asked for.
        {"TCP as bound",
         tcp_only,
         endpoint("127.0.0.1", 40123),
         {},
         "ready: tcp 127.0.0.1:40123, seed 7"},
        {"no seed", no_seed, {}, {}, "ready: stdout"},
        {"a seed without a fault", seed_without_fault, {}, {}, "ready: stdout"},
        {"a fault of no chance", fault_of_no_chance, {}, {}, "ready: stdout"},
        {"an outage", outage, {}, {}, "ready: stdout, seed 3"},
        {"a reset of TCP clients", reset, {}, {}, "ready: stdout, seed 3"},
        {"nothing", Options{}, {}, {}, "ready:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // ready_line takes the options, the TCP endpoint as bound and the control URL. With
        // nothing open it yields "ready:" with nothing after.
        EXPECT_EQ(feed::cli::ready_line(row.options, row.tcp, row.control), row.line);
    }
}

// start_lines gives the opened lines, then "seed N" when a fault may happen, then the ready line.
// With -q only the ready line stays, plus the TCP line when port 0 was asked, since that line then
// shows the port the system chose.
TEST(Console, QuietKeepsTheReadyLineAndAPortTheSystemChose) {
    const std::vector<std::string> opened = {"TCP on 127.0.0.1:40123", "serial /dev/ttyS0 9600 8N1",
                                             "stdout"};
    const Endpoint bound = endpoint("127.0.0.1", 40123);
    const std::string ready = "ready: serial /dev/ttyS0, tcp 127.0.0.1:40123, stdout, seed 9";
    struct Row {
        const char* name;
        bool quiet;
        std::uint16_t asked_port;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"told", false, 0, {opened[0], opened[1], opened[2], "seed 9", ready}},
        {"told, port given", false, 40123, {opened[0], opened[1], opened[2], "seed 9", ready}},
        {"-q, port chosen", true, 0, {opened[0], ready}},
        {"-q, port given", true, 40123, {ready}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Options options;
        options.quiet = row.quiet;
        // The port asked for; the bound endpoint passed below always carries 40123.
        options.tcp = endpoint("127.0.0.1", row.asked_port);
        options.serial = feed::core::SerialLine{"/dev/ttyS0"};
        options.to_stdout = true;
        options.faults.seed = 9;
        // A garble of chance 0.5 on serial lets a fault happen, so a "seed 9" line appears and the
        // ready line names the seed.
        ask_fault(options, feed::core::OutletKind::Serial, feed::core::FaultKind::Garble, 0.5);
        EXPECT_EQ(feed::cli::start_lines(options, opened, bound, std::nullopt), row.lines);
    }
}

// Without a fault no seed shapes the run: neither the seed line nor the ready line names one.
TEST(Console, NoSeedLineWithoutAFault) {
    Options options;
    options.to_stdout = true;
    options.faults.seed = 9;
    // With seed 9 and no fault, only the opened line and "ready: stdout" come out.
    EXPECT_EQ(feed::cli::start_lines(options, {"stdout"}, std::nullopt, std::nullopt),
              (std::vector<std::string>{"stdout", "ready: stdout"}));
}

}  // namespace
