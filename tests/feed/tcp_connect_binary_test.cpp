// quarvel-feed connecting out to a reader that listens (--tcp-connect), as such a reader meets it:
// whole sentences; a reader that goes away and comes back is connected to again, the failure
// and the recovery told once each; a name is looked up; a refused or unanswered connect holds
// up neither the feed's other outputs nor --wait-clients' count; tcp/ faults end its connection
// as they end a client's; a reader that vanishes without a reset is noticed. Real parts only: the
// binary, loopback sockets and a network namespace.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e_network.h"
#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/refusing_port.h"
#include "tests/support/step_watchdog.h"
#include "tests/support/telegram_check.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::FeedProcess;
using test_support::split_lines;
using Clock = std::chrono::steady_clock;

// A reader that listens on 127.0.0.1, takes one connection at a time and reads it.
class Reader {
  public:
    // `port` 0: the system picks one. `backlog` as listen() takes it.
    explicit Reader(std::uint16_t port = 0, int backlog = 4) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, backlog) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~Reader() { go_away(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::uint16_t port() const { return port_; }
    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

    // Takes the next connection, waiting up to `wait`; what the last one sent is forgotten.
    bool accept(std::chrono::milliseconds wait = 10s) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) {
            return false;
        }
        drop_connection();
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        received_.clear();
        return connection_ >= 0;
    }
    // The first `count` lines of the connection, or fewer when it ended or `wait` passed.
    std::vector<std::string> lines(std::size_t count, std::chrono::milliseconds wait = 10s) {
        const auto deadline = Clock::now() + wait;
        while (whole_lines() < count && Clock::now() < deadline) {
            pollfd ready{connection_, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(connection_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        std::vector<std::string> all = split_lines(received_);
        if (all.size() > count) {
            all.resize(count);
        }
        return all;
    }
    // True when the connection ended (end-of-file or reset) within `wait`, nothing read counted.
    bool connection_ends(std::chrono::milliseconds wait = 10s) {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            pollfd ready{connection_, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1) {
                continue;
            }
            char buffer[4096];
            if (::read(connection_, buffer, sizeof buffer) <= 0) {
                return true;
            }
        }
        return false;
    }
    // The listener first, so that the feeder's next connect is refused.
    void go_away() {
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
        drop_connection();
    }

  private:
    std::size_t whole_lines() const {
        std::size_t count = 0;
        for (const char c : received_) {
            count += c == '\n' ? 1 : 0;
        }
        return count;
    }
    void drop_connection() {
        if (connection_ >= 0) {
            ::close(connection_);
            connection_ = -1;
        }
    }

    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
    std::string received_;
};

void expect_whole_sentences(const std::vector<std::string>& lines, std::size_t count) {
    ASSERT_EQ(lines.size(), count);
    for (const std::string& line : lines) {
        const test_support::TelegramCheck check = test_support::check_telegram(line);
        EXPECT_TRUE(check.ok) << check.why << ": " << line;
    }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(TcpConnect, AReaderThatGoesAwayAndComesBackGetsWholeSentencesAgain) {
    auto reader = std::make_unique<Reader>();
    ASSERT_NE(reader->port(), 0);
    const std::uint16_t port = reader->port();
    const std::string name = "tcp-connect " + reader->target();
    FeedProcess feed({"--no-tcp", "--tcp-connect", reader->target(), "--interval", "50"});
    ASSERT_TRUE(reader->accept()) << feed.err();
    expect_whole_sentences(reader->lines(3), 3);

    reader.reset();
    EXPECT_EQ(feed.wait_stderr_line("quarvel-feed: " + name + ": failing: "),
              "the reader closed the connection; connecting again, every 100 ms at first, up to "
              "every 5 s");
    // Gone for a while, some refused connects.
    std::this_thread::sleep_for(1500ms);
    reader = std::make_unique<Reader>(port);
    ASSERT_EQ(reader->port(), port);
    ASSERT_TRUE(reader->accept()) << feed.err();
    expect_whole_sentences(reader->lines(3), 3);

    const std::string again =
        feed.wait_stderr_line("quarvel-feed: " + name + ": connected again after ");
    const std::size_t attempts = std::stoul(again.empty() ? "0" : again);
    EXPECT_GE(attempts, 1U) << feed.err();
    // A wait that grows: at a steady 100 ms the time away would have taken some fifteen.
    EXPECT_LT(attempts, 10U) << feed.err();
    feed.pump();
    EXPECT_EQ(occurrences(feed.err(), ": failing: "), 1U) << feed.err();
    EXPECT_EQ(occurrences(feed.err(), "connected again"), 1U) << feed.err();
}

// A reader that vanishes without a word (no reset, no end: its network goes down under it) is
// noticed within seconds, from the sentences it no longer acknowledges, and connected to again
// when it is back. Without that the sentences would pile up in the socket for minutes, unseen.
// The feeder and the reader share a network of their own, whose loopback the test takes down.
TEST(TcpConnect, AReaderThatVanishesWithoutAResetIsNoticed) {
    if (!e2e::private_network()) {
        GTEST_SKIP() << "a network namespace of its own needs root";
    }
    const std::unique_ptr<e2e::Child> keeper = e2e::network_keeper();
    ASSERT_TRUE(keeper);
    std::unique_ptr<Reader> reader;
    {
        const e2e::InNetworkOf inside(keeper->pid());
        reader = std::make_unique<Reader>();
    }
    ASSERT_NE(reader->port(), 0);
    const std::string network = "--net=/proc/" + std::to_string(keeper->pid()) + "/ns/net";
    const auto loopback = [&](const char* state) {
        return e2e::run_command({"nsenter", network, "ip", "link", "set", "lo", state}, {}).code;
    };
    test_support::FeedSetup setup;
    setup.wrapper = {"nsenter", network, "--"};
    FeedProcess feed({"--no-tcp", "--tcp-connect", reader->target(), "--interval", "50"}, setup);
    ASSERT_TRUE(reader->accept()) << feed.err();
    expect_whole_sentences(reader->lines(3), 3);

    ASSERT_EQ(loopback("down"), 0);
    const std::string why =
        feed.wait_stderr_line("quarvel-feed: tcp-connect " + reader->target() + ": failing: ");
    EXPECT_FALSE(why.empty()) << feed.err();
    EXPECT_FALSE(reader->connection_ends(0ms)) << "the reader was told nothing";

    ASSERT_EQ(loopback("up"), 0);
    ASSERT_TRUE(reader->accept(20s)) << feed.err();
    expect_whole_sentences(reader->lines(3), 3);
    // Made again at once or after failed attempts, as the timing falls: a recovery either way.
    EXPECT_TRUE(test_support::wait_until([&] {
        feed.pump(50ms);
        return feed.err().find("quarvel-feed: tcp-connect " + reader->target() +
                               ": connected again") != std::string::npos;
    })) << feed.err();
}

TEST(TcpConnect, AHostNameIsLookedUp) {
    Reader reader;
    ASSERT_NE(reader.port(), 0);
    // localhost may name ::1 first, where nobody listens: the next address is tried.
    FeedProcess feed({"--no-tcp", "--tcp-connect", "localhost:" + std::to_string(reader.port()),
                      "--interval", "50"});
    ASSERT_TRUE(reader.accept()) << feed.err();
    expect_whole_sentences(reader.lines(3), 3);
    feed.pump();
    EXPECT_EQ(feed.err().find("failing"), std::string::npos) << feed.err();
}

TEST(TcpConnect, AConnectThatFailsOrHangsHoldsUpNoOtherOutput) {
    // A queue already full: the kernel drops the next connect's SYN, which then hangs.
    Reader full(0, 0);
    ASSERT_NE(full.port(), 0);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(full.port());
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued.push_back(client);
    }
    struct Case {
        const char* name;
        std::string target;
    };
    const test_support::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const Case cases[] = {
        {"refused", refusing.target()},
        {"unanswered", full.target()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedProcess feed({"--tcp", "127.0.0.1:0", "--tcp-connect", c.target, "--wait-clients", "1",
                          "--interval", "100", "--count", "30", "--step", "1,0,0"});
        const auto ready = feed.wait_ready();
        ASSERT_TRUE(ready) << feed.err();
        test_support::StepWatchdog watchdog(ready->tcp_port);
        test_support::wait_until([&] {
            watchdog.read();
            feed.pump();
            return feed.ended();
        });
        watchdog.read();
        EXPECT_EQ(watchdog.verdict(30), "");
        EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text() << feed.err();
    }
    for (const int client : queued) {
        ::close(client);
    }
}

TEST(TcpConnect, WaitClientsCountsTheConnectionOut) {
    test_support::RefusingPort refusing;
    const std::uint16_t port = refusing.port();
    ASSERT_NE(port, 0);
    FeedProcess feed({"--no-tcp", "--tcp-connect", refusing.target(), "--wait-clients", "1",
                      "--interval", "50", "--stdout", "--count", "5"});
    ASSERT_TRUE(feed.wait_ready()) << feed.err();
    std::this_thread::sleep_for(500ms);
    feed.pump();
    EXPECT_EQ(feed.out(), "") << "nothing goes before the reader is there";
    refusing.release();
    Reader reader(port);
    ASSERT_EQ(reader.port(), port);
    ASSERT_TRUE(reader.accept()) << feed.err();
    const std::vector<std::string> got = reader.lines(5);
    expect_whole_sentences(got, 5);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
    EXPECT_EQ(split_lines(feed.out()), got) << "the reader got every sentence from the first";
}

TEST(TcpConnect, TcpFaultsEndItsConnectionAsAClients) {
    Reader reader;
    ASSERT_NE(reader.port(), 0);
    FeedProcess feed({"--no-tcp", "--tcp-connect", reader.target(), "--interval", "200", "--fault",
                      "tcp/close:1", "--seed", "7", "--summary", "--duration", "3"});
    // Each connection is ended by the next sentence's fault and made again.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(reader.accept()) << feed.err();
        EXPECT_TRUE(reader.connection_ends());
    }
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
    EXPECT_EQ(feed.err().find("failing"), std::string::npos) << "no failure of the reader's";
    // The summary counts the faults on the connection out, as on a client of the server.
    // Not std::regex: GCC 12's automaton warns under the sanitizers' optimisation.
    const QRegularExpression summary(QString::fromStdString(
        "quarvel-feed: summary: tcp-connect 127\\.0\\.0\\.1:" + std::to_string(reader.port()) +
        ": [0-9]+ sent, [0-9]+ bytes taken, 0 clients reached; faults: "
        "close [1-9][0-9]*\n"));
    EXPECT_TRUE(summary.match(QString::fromStdString(feed.err())).hasMatch()) << feed.err();
}

}  // namespace
