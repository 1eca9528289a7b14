// The server as a user meets it: the real binary on a private X server, clients on port 4099.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/e2e_io.h"
#include "tests/support/e2e_network.h"
#include "tests/support/loopback_client.h"
#include "tests/support/pty.h"
#include "tests/support/telegram_check.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using e2e::complete_lines;
using e2e::InNetworkOf;
using e2e::message_box_text;
using e2e::network_keeper;
using e2e::network_of;
using test_support::Connect;
using test_support::LoopbackClient;
using test_support::wait_until;

// The soft and hard limits of open files of a running process, from /proc; {0, 0} if unreadable.
std::pair<std::string, std::string> open_files_limits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(std::string("Max open files").size()));
            std::pair<std::string, std::string> soft_hard;
            fields >> soft_hard.first >> soft_hard.second;
            return soft_hard;
        }
    }
    return {"0", "0"};
}

// Whether the server has closed the client's connection (end-of-file or reset).
bool client_closed(LoopbackClient& client) {
    return client.wait_for_close(5s);
}

// How many descriptors a running process holds.
int descriptors_of(pid_t pid) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

// Started under the usual soft limit of 1024 descriptors, the program lifts it to the hard
// limit, or a thousand clients (and its own descriptors) would not fit.
TEST(NetEndToEnd, StartUpLiftsTheDescriptorLimitForAThousandClients) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    constexpr rlim_t kUsualSoftLimit = 1024;
    if (saved.rlim_max <= kUsualSoftLimit) {
        GTEST_SKIP() << "the hard limit of open files is only " << saved.rlim_max;
    }
    rlimit lowered = saved;
    lowered.rlim_cur = kUsualSoftLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::unique_ptr<e2e::App> app;
    try {
        app = std::make_unique<e2e::App>();
    } catch (...) {
        ::setrlimit(RLIMIT_NOFILE, &saved);
        throw;
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_FALSE(app->wait_window().empty()) << app->no_window_reason();
    const auto [soft, hard] = open_files_limits(app->process().pid());
    EXPECT_EQ(hard, std::to_string(saved.rlim_max));
    EXPECT_EQ(soft, hard) << "the soft limit stayed where the program found it";
}

TEST(NetEndToEnd, TakenPortShowsTheBindErrorAndEndsWithZero) {
    e2e::display().start_window_manager();
    const auto keeper = network_keeper();
    std::optional<test_support::PortHolder> other_program;
    {
        InNetworkOf in_program_network(keeper ? keeper->pid() : 0);
        other_program.emplace(e2e::kPanelPort);
        ASSERT_TRUE(other_program->ok());
    }

    e2e::App app({}, e2e::quarvel_binary(), network_of(keeper));
    const std::string box = app.wait_window();
    ASSERT_FALSE(box.empty()) << "no error box";
    std::string text;
    wait_until(
        [&] {
            text = message_box_text(box, "bind");
            return text.find("bind") != std::string::npos;
        },
        {.timeout = 15s, .poll = 100ms});
    EXPECT_EQ(text.rfind("Windows socket error: ", 0), 0u) << text;
    EXPECT_NE(text.find("on API 'bind'"), std::string::npos) << text;

    e2e::press_keys({"Return"}, box);
    const auto code = app.process().wait_exit(30s);
    ASSERT_TRUE(code.has_value()) << "still running after the error box";
    EXPECT_EQ(*code, 0);
}

// Clients connected before "Start" each get every tick's telegram, whole and identical; closing
// the window gives each of them end-of-file, frees the port, and a new run binds at once.
TEST(NetEndToEnd, ClientsGetEveryTelegramAndCloseFreesThePortForARestart) {
    e2e::display().start_window_manager();
    const auto keeper = network_keeper();
    const pid_t network = keeper ? keeper->pid() : 0;
    auto app = std::make_unique<e2e::App>(e2e::Env{{"INTERVAL", "50"}}, e2e::quarvel_binary(),
                                          network_of(keeper));
    ASSERT_FALSE(app->wait_window().empty()) << app->no_window_reason();
    ASSERT_TRUE(app->wait_caption(e2e::title_of())) << app->caption();

    std::vector<std::unique_ptr<LoopbackClient>> clients;
    {
        InNetworkOf in_program_network(network);
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<LoopbackClient>(e2e::kPanelPort));
            ASSERT_TRUE(clients.back()->ok());
        }
    }
    app->press(e2e::PanelButton::Start);
    constexpr std::size_t kWanted = 8;
    for (auto& client : clients) {
        ASSERT_TRUE(wait_until(
            [&] {
                client->drain();
                return complete_lines(client->received()).size() >= kWanted;
            },
            {.timeout = 20s}))
            << client->received();
    }

    e2e::display().close_window(app->window());
    for (auto& client : clients) {
        EXPECT_TRUE(client->wait_for_close(10s)) << "no end-of-file after the close";
    }
    const auto code = app->process().wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    {
        InNetworkOf in_program_network(network);
        EXPECT_FALSE(LoopbackClient(e2e::kPanelPort).ok())
            << "port 4099 still taken after the close";
    }

    // Each client saw the same whole telegrams, except that the earliest connected may have one
    // more at the front if a tick fell between two connects.
    const std::vector<std::string> last = complete_lines(clients.back()->received());
    for (auto& client : clients) {
        const std::vector<std::string> lines = complete_lines(client->received());
        ASSERT_GE(lines.size(), last.size());
        for (std::size_t n = 0; n < lines.size(); ++n) {
            SCOPED_TRACE(lines[n]);
            const auto check = test_support::check_telegram(lines[n]);
            EXPECT_TRUE(check.ok) << check.why;
        }
        const std::size_t skip = lines.size() - last.size();
        EXPECT_LE(skip, 1u);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(skip),
                                           lines.end()),
                  last);
        EXPECT_EQ(client->received().back(), '\n') << "a telegram was cut";
    }
    clients.clear();

    // The server closed first, so its ends of those connections wait in TIME-WAIT.
    app = std::make_unique<e2e::App>(e2e::Env{}, e2e::quarvel_binary(), network_of(keeper));
    ASSERT_FALSE(app->wait_window().empty()) << app->no_window_reason();
    EXPECT_TRUE(app->wait_caption(e2e::title_of())) << app->caption() << " (an error box?)";
    {
        InNetworkOf in_program_network(network);
        EXPECT_TRUE(LoopbackClient(e2e::kPanelPort).ok())
            << "the restarted program does not listen";
    }
    e2e::display().close_window(app->window());
    EXPECT_TRUE(app->process().wait_exit(30s).has_value());
}

// The real program under a limit of 300 descriptors, and more clients than fit: those beyond
// its reserve are turned away at once, while "Config." still opens its dialog, the serial port
// still opens, and the clients let in get every telegram.
TEST(NetEndToEnd, ClientsAtTheCapLeaveTheDialogThePortAndTheFirstClientsWorking) {
    e2e::display().start_window_manager();
    constexpr int kLimit = 300;
    constexpr int kClients = 400;
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < 2 * kClients) {
        GTEST_SKIP() << "the hard limit of open files is only " << own.rlim_max;
    }
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);

    test_support::Pty line;
    ASSERT_TRUE(line.ok());
    test_support::TempTree tree;
    const auto map = tree.dir("ports");
    std::filesystem::create_symlink(line.path(), map / "COM200");
    const auto keeper = network_keeper();
    e2e::App app(e2e::Env{{"QUARVEL_SERIALCOMM", map.string()}}, "prlimit", network_of(keeper),
                 {"--nofile=" + std::to_string(kLimit) + ":" + std::to_string(kLimit),
                  e2e::quarvel_binary()});
    ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
    ASSERT_EQ(open_files_limits(app.process().pid()).first, std::to_string(kLimit));

    std::vector<std::unique_ptr<LoopbackClient>> clients;
    {
        InNetworkOf in_program_network(keeper ? keeper->pid() : 0);
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<LoopbackClient>(e2e::kPanelPort));
            ASSERT_TRUE(clients.back()->ok()) << i;
        }
    }
    // Those turned away see their connection closed; the others get the telegram of "Single".
    app.press(e2e::PanelButton::Single);
    std::size_t kept = 0;
    for (auto& client : clients) {
        const bool fed =
            wait_until([&] { return !client->drain() || client->received().ends_with("\r\n"); },
                       {.events = test_support::Events::Hold});
        ASSERT_TRUE(fed) << "client " << kept << " neither fed nor closed";
        if (client->received().empty()) {
            break;
        }
        ++kept;
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, clients.size());
    for (std::size_t i = kept; i < clients.size(); ++i) {
        EXPECT_TRUE(client_closed(*clients[i])) << "client " << i << " beyond the cap was kept";
    }

    ASSERT_TRUE(e2e::pick_last_port(app)) << "\"Config.\" did not open its dialog";
    app.press(e2e::PanelButton::Single);
    std::string telegram;
    wait_until(
        [&] {
            telegram += line.receive(1, 20ms);
            return telegram.ends_with("\r\n");
        },
        {.events = test_support::Events::Hold});
    ASSERT_TRUE(telegram.starts_with("$PXTQSSB,")) << "the serial port did not open: " << telegram;
    for (std::size_t i = 0; i < kept; ++i) {
        const std::string first = clients[i]->received();
        ASSERT_TRUE(clients[i]->wait_for_bytes(first.size() + telegram.size())) << i;
        EXPECT_EQ(clients[i]->received(), first + telegram) << i;
    }
    RecordProperty("clients_kept", static_cast<int>(kept));
    RecordProperty("descriptors_open", descriptors_of(app.process().pid()));

    e2e::display().close_window(app.window());
    const auto code = app.process().wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

}  // namespace
