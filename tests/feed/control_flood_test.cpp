// The control port of the real quarvel-feed when descriptors are short: its connections beyond
// their cap are answered 503 and leave the feed's clients their descriptors, and once the process
// has run out of them, the control port takes connections again when they are back. The binary
// runs with a lowered RLIMIT_NOFILE, beside a watchdog client of the feed that must see every
// sentence whole and in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/feed_process.h"
#include "tests/support/loopback_client.h"
#include "tests/support/step_watchdog.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackClient;
using test_support::StepWatchdog;
using test_support::wait_until;

constexpr test_support::Wait kLong{30s};
// The control port's default cap on HTTP connections.
constexpr int kMaxConnections = 64;

// quarvel-feed with RLIMIT_NOFILE at `files`, hard and soft alike (it raises the soft limit to
// the hard one at start), X one more each sentence.
class Feed {
  public:
    Feed(int files, const std::string& interval)
        : process_(
              {"--tcp", "127.0.0.1:0", "--control", "0", "--interval", interval, "--step", "1,0,0"},
              {.wrapper = {"prlimit",
                           "--nofile=" + std::to_string(files) + ":" + std::to_string(files)}}) {
        if (const auto ready = process_.wait_ready()) {
            tcp_port = ready->tcp_port;
            control_port = ready->control_port;
        }
    }
    bool ready() const { return tcp_port != 0 && control_port != 0; }
    std::string err() { return process_.err(); }
    std::uint16_t tcp_port = 0;
    std::uint16_t control_port = 0;

  private:
    test_support::FeedProcess process_;
};

const std::string kAsk = "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(ControlFlood, ControlConnectionsLeaveTheFeedItsDescriptors) {
    // 256 descriptors: the feed's server keeps the last 64; the control port takes 64 at most.
    Feed feed(256, "20");
    ASSERT_TRUE(feed.ready()) << feed.err();
    StepWatchdog watchdog(feed.tcp_port);
    constexpr int kControl = 200;
    std::vector<std::unique_ptr<LoopbackClient>> control;
    for (int i = 0; i < kControl; ++i) {
        control.push_back(std::make_unique<LoopbackClient>(feed.control_port));
    }
    // Each beyond the cap is answered 503, then closed; those within stay, saying nothing.
    int refused = 0;
    int answered_503 = 0;
    wait_until(
        [&] {
            watchdog.read();
            refused = 0;
            answered_503 = 0;
            for (const auto& client : control) {
                if (!client->drain()) {
                    ++refused;
                    answered_503 += client->received().starts_with("HTTP/1.1 503 ");
                }
            }
            return refused >= kControl - kMaxConnections;
        },
        kLong);
    EXPECT_EQ(refused, kControl - kMaxConnections);
    EXPECT_EQ(answered_503, refused);
    // The feed's new clients all get sentences: none is turned away at the reserve.
    constexpr int kFeedClients = 60;
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kFeedClients; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(feed.tcp_port));
    }
    int fed = 0;
    int turned_away = 0;
    wait_until(
        [&] {
            watchdog.read();
            fed = 0;
            turned_away = 0;
            for (const auto& client : clients) {
                turned_away += !client->drain();
                fed += client->received().find("\r\n") != std::string::npos;
            }
            return fed + turned_away == kFeedClients;
        },
        kLong);
    EXPECT_EQ(fed, kFeedClients);
    EXPECT_EQ(turned_away, 0);
    // On a quiet machine all this takes less than the ten sentences judged below.
    wait_until(
        [&] {
            watchdog.read();
            return watchdog.lines() >= 10;
        },
        kLong);
    EXPECT_EQ(watchdog.verdict(10), "");
}

TEST(ControlFlood, TheControlPortTakesConnectionsAgainOnceDescriptorsAreBack) {
    // Fewer descriptors than the feed server's reserve: its clients can take them all.
    Feed feed(40, "50");
    ASSERT_TRUE(feed.ready()) << feed.err();
    StepWatchdog watchdog(feed.tcp_port);
    // Feed clients until one is turned away at once: the feeder is out of descriptors.
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    bool out = false;
    while (!out && clients.size() < 64) {
        auto client = std::make_unique<LoopbackClient>(feed.tcp_port);
        ASSERT_TRUE(wait_until(
            [&] {
                watchdog.read();
                out = !client->drain();
                return out || !client->received().empty();
            },
            kLong));
        if (!out) {
            clients.push_back(std::move(client));
        }
    }
    ASSERT_TRUE(out) << "the feeder took " << clients.size() << " clients";
    // This one waits in the system's queue: accepting it fails for want of a descriptor.
    LoopbackClient waiting(feed.control_port);
    ASSERT_EQ(waiting.send_without_blocking(kAsk), kAsk.size());
    const std::size_t lines = watchdog.lines();
    wait_until(
        [&] {
            watchdog.read();
            return watchdog.lines() > lines + 5;
        },
        kLong);
    // Descriptors come back: it is answered, and so is the next.
    clients.resize(clients.size() - 5);
    const auto answered = [&](LoopbackClient& client) {
        return wait_until(
            [&] {
                watchdog.read();
                client.drain();
                return client.received().find("\r\n\r\n") != std::string::npos;
            },
            kLong);
    };
    ASSERT_TRUE(answered(waiting)) << "the control port stopped taking connections";
    EXPECT_TRUE(waiting.received().starts_with("HTTP/1.1 200 ")) << waiting.received();
    LoopbackClient next(feed.control_port);
    ASSERT_EQ(next.send_without_blocking(kAsk), kAsk.size());
    ASSERT_TRUE(answered(next));
    EXPECT_TRUE(next.received().starts_with("HTTP/1.1 200 ")) << next.received();
    EXPECT_EQ(watchdog.verdict(10), "");
}

}  // namespace
