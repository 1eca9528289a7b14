// What the program tells as a run starts: the ready line that names what is open, and which of
// the start lines -q keeps.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "feed/cli/console.h"

namespace {

using feed::core::Endpoint;
using feed::core::Options;

Endpoint endpoint(const char* address, std::uint16_t port) {
    return Endpoint{platform::parse_ip_address(address).value(), port};
}

TEST(Console, ReadyLineNamesWhatIsOpenInOrder) {
    Options every;
    every.serial = feed::core::SerialLine{"/dev/ttyUSB0"};
    every.udp = {endpoint("192.0.2.7", 10110), endpoint("ff02::1", 9)};
    every.to_stdout = true;
    every.faults.seed = 42;
    Options tcp_only;
    tcp_only.faults.seed = 7;
    Options no_seed;
    no_seed.to_stdout = true;
    struct Row {
        const char* name;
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
        {"nothing", Options{}, {}, {}, "ready:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(feed::cli::ready_line(row.options, row.tcp, row.control), row.line);
    }
}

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
        options.tcp = endpoint("127.0.0.1", row.asked_port);
        options.serial = feed::core::SerialLine{"/dev/ttyS0"};
        options.to_stdout = true;
        options.faults.seed = 9;
        EXPECT_EQ(feed::cli::start_lines(options, opened, bound, std::nullopt), row.lines);
    }
}

}  // namespace
