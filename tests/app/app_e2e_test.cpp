// Ending the real binary by a signal, with its serial port (a pseudo-terminal offered through
// QUARVEL_SERIALCOMM) open and clients on its port 4099.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/e2e_io.h"
#include "tests/support/e2e_network.h"
#include "tests/support/loopback_client.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// Whether another process holds the exclusive mark on the line (TIOCEXCL).
bool marked_exclusive(const test_support::Pty& pty) {
    int held = 0;
    ::ioctl(pty.slave(), TIOCGEXCL, &held);
    return held != 0;
}

// Reads the far end of the line until a whole telegram came (or 10 s passed).
std::string telegram_from(const test_support::Pty& pty) {
    std::string got;
    test_support::wait_until(
        [&] {
            got += pty.receive(1, 20ms);
            return got.ends_with("\r\n");
        },
        {.events = test_support::Events::Hold});
    return got;
}

// The port stays marked exclusive while the test holds the line open, as socat would: only an
// orderly close takes the mark away, so that the next start can open the port.
TEST(AppEndToEnd, EndSignalClosesThePortThenTheClientsAndEndsWithZero) {
    e2e::display().start_window_manager();
    const std::pair<const char*, int> rows[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& [name, number] : rows) {
        SCOPED_TRACE(name);
        test_support::Pty line;
        ASSERT_TRUE(line.ok());
        test_support::TempTree tree;
        const auto map = tree.dir("ports");
        // COM200: above the machine's own ports, so it is the last item of the list.
        std::filesystem::create_symlink(line.path(), map / "COM200");
        const auto keeper = e2e::network_keeper();
        e2e::App app(e2e::Env{{"QUARVEL_SERIALCOMM", map.string()}}, e2e::quarvel_binary(),
                     e2e::network_of(keeper));
        ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
        ASSERT_TRUE(e2e::pick_last_port(app));
        ASSERT_TRUE(test_support::wait_until([&] { return marked_exclusive(line); },
                                             {.events = test_support::Events::Hold}))
            << "the port did not open";

        std::vector<std::unique_ptr<test_support::LoopbackClient>> clients;
        {
            e2e::InNetworkOf in_program_network(keeper ? keeper->pid() : 0);
            for (int i = 0; i < 3; ++i) {
                clients.push_back(std::make_unique<test_support::LoopbackClient>(e2e::kPanelPort));
                ASSERT_TRUE(clients.back()->ok());
            }
        }
        // Connected and accepted: each gets the telegram that the line gets.
        app.press(e2e::PanelButton::Single);
        const std::string telegram = telegram_from(line);
        ASSERT_TRUE(telegram.starts_with("$PXTQSSB,")) << telegram;
        for (auto& client : clients) {
            ASSERT_TRUE(client->wait_for_bytes(telegram.size()));
            EXPECT_EQ(client->received(), telegram);
        }

        ASSERT_EQ(::kill(app.process().pid(), number), 0);
        const auto code = app.process().wait_exit(30s);
        ASSERT_TRUE(code.has_value()) << "still running after the signal";
        EXPECT_EQ(*code, 0);
        EXPECT_FALSE(marked_exclusive(line)) << "the port was left marked exclusive";
        for (auto& client : clients) {
            EXPECT_TRUE(client->wait_for_close()) << "a client was not closed";
        }
    }
}

}  // namespace
