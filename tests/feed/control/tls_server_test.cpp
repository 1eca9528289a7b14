// The control port over TLS in process, its bounds set apart so that each shows alone: a
// connection still in its handshake counts toward the cap of connections, and its handshake runs
// on the first request's clock, however long the idle bound. Throwaway pair made by openssl.
#include <gtest/gtest.h>

#include <QUrl>
#include <memory>
#include <vector>

#include "feed/control/control_server.h"
#include "feed/control/tls_files.h"
#include "feed/core/position.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tls_pair.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using feed::control::ControlLimits;
using feed::control::ControlServer;
using test_support::LoopbackClient;
using test_support::wait_until;

constexpr test_support::Wait kLong{20s};

// A TLS control port on loopback with `limits`, for a feeder that is never started.
class TlsPort {
  public:
    explicit TlsPort(const ControlLimits& limits) {
        options_.tcp.reset();
        options_.to_stdout = true;
        feeder_ = std::make_unique<feed::core::Feeder>(
            options_, feed::core::make_position_source(options_, {}));
        pair_ = test_support::make_tls_pair(tree_.root().string(), "port");
        std::string error;
        auto tls = feed::control::read_tls_files({pair_.certificate, pair_.key}, error);
        if (!tls) {
            return;
        }
        server_ = std::make_unique<ControlServer>(*feeder_, "", limits,
                                                  feed::control::OriginRules{}, nullptr, tls);
        const std::string failed =
            server_->listen_on({*platform::parse_ip_address("127.0.0.1"), 0});
        if (failed.empty()) {
            port = static_cast<std::uint16_t>(QUrl(QString::fromStdString(server_->url())).port());
        }
    }
    int connections() const { return server_->connections(); }
    std::uint16_t port = 0;

  private:
    test_support::TempTree tree_;
    test_support::TlsPair pair_;
    feed::core::Options options_;
    std::unique_ptr<feed::core::Feeder> feeder_;
    std::unique_ptr<ControlServer> server_;
};

// Whether `client` was closed, with nothing sent to it, before the wait ran out.
bool closed_unanswered(LoopbackClient& client) {
    return wait_until([&] { return !client.drain(); }, kLong) && client.received().empty();
}

TEST(TlsControlServer, AHandshakeRunsOnTheFirstRequestsClock) {
    ControlLimits limits;
    limits.idle = 600s;
    limits.request_deadline = 1s;
    TlsPort port(limits);
    ASSERT_NE(port.port, 0);
    LoopbackClient silent(port.port);
    LoopbackClient partial(port.port);
    // A record head that announces a ClientHello longer than what follows.
    partial.send_without_blocking(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
    EXPECT_TRUE(closed_unanswered(silent));
    EXPECT_TRUE(closed_unanswered(partial));
    EXPECT_TRUE(wait_until([&] { return port.connections() == 0; }, kLong));
}

TEST(TlsControlServer, AHandshakeCountsTowardTheCap) {
    ControlLimits limits;
    limits.idle = 600s;
    limits.request_deadline = 600s;
    limits.max_connections = 2;
    TlsPort port(limits);
    ASSERT_NE(port.port, 0);
    std::vector<std::unique_ptr<LoopbackClient>> held;
    held.push_back(std::make_unique<LoopbackClient>(port.port));
    held.push_back(std::make_unique<LoopbackClient>(port.port));
    ASSERT_TRUE(wait_until([&] { return port.connections() == 2; }, kLong));
    LoopbackClient beyond(port.port);
    // A client of TLS could not read a plain 503: it is closed without a word.
    EXPECT_TRUE(closed_unanswered(beyond));
    held.front()->close();
    ASSERT_TRUE(wait_until([&] { return port.connections() == 1; }, kLong));
    LoopbackClient again(port.port);
    EXPECT_TRUE(wait_until([&] { return port.connections() == 2; }, kLong));
    EXPECT_TRUE(again.drain()) << "taken once there was room";
}

}  // namespace
