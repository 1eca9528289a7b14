// The real quarvel-feed under a service manager, played by the test: a datagram socket named by
// NOTIFY_SOCKET that the test reads, as systemd's is. Ready once its ports accept and before the
// clients it waits for, a status at most once a second, the watchdog's keep-alive only for the
// process it names, stopping on SIGTERM; and each line on standard error with its priority when,
// and only when, standard error is the journal's stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/loopback_client.h"
#include "tests/support/refusing_port.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::FeedProcess;
using test_support::FeedSetup;
using Args = std::vector<std::string>;

constexpr std::chrono::milliseconds kWait = 20s;

// The service manager's end of NOTIFY_SOCKET.
class NotifySocket {
  public:
    NotifySocket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        path_ = dir_.filePath(QStringLiteral("notify")).toStdString();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ >= 0 && path_.size() < sizeof address.sun_path) {
            std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
            bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
    }
    ~NotifySocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }

    // The next message, each a datagram of "NAME=value" lines; nullopt after `wait`.
    std::optional<std::string> next(std::chrono::milliseconds wait = kWait) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0) {
            return std::nullopt;
        }
        return std::string(buffer, static_cast<std::size_t>(got));
    }
    // Messages until one holds `line` (that one included); `found` tells whether it came.
    std::vector<std::string> until(const std::string& line, bool& found,
                                   std::chrono::milliseconds wait = kWait) {
        std::vector<std::string> messages;
        const auto deadline = Clock::now() + wait;
        found = false;
        while (!found) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) {
                break;
            }
            const std::optional<std::string> message = next(left);
            if (!message) {
                break;
            }
            messages.push_back(*message);
            found = has_line(*message, line);
        }
        return messages;
    }

    static bool has_line(const std::string& message, const std::string& line) {
        for (const std::string& each : test_support::split_lines(message + "\n")) {
            if (each == line + "\n") {
                return true;
            }
        }
        return false;
    }
    // The value of `name` in `message`; nullopt when it holds no such line.
    static std::optional<std::string> value(const std::string& message, const std::string& name) {
        for (const std::string& each : test_support::split_lines(message + "\n")) {
            if (each.rfind(name + "=", 0) == 0) {
                return each.substr(name.size() + 1, each.size() - name.size() - 2);
            }
        }
        return std::nullopt;
    }

  private:
    QTemporaryDir dir_;
    int fd_;
    std::string path_;
    bool bound_ = false;
};

FeedSetup notified_by(const NotifySocket& socket, test_support::FeedEnv more = {}) {
    FeedSetup setup;
    setup.env = {{"NOTIFY_SOCKET", socket.path()}};
    setup.env.insert(setup.env.end(), more.begin(), more.end());
    return setup;
}

// Runs the binary under sh, which sets `assignment` (evaluated by the shell that then becomes
// the feeder, so $$ is the feeder's pid and /proc/self/fd/2 its standard error) first.
std::vector<std::string> exported(const std::string& assignment) {
    return {"sh", "-c", "export " + assignment + "; exec \"$@\"", "sh"};
}

// "0 sentences sent" -> 0.
long long sentences_of(const std::string& status) {
    return std::stoll(status.substr(0, status.find(' ')));
}

TEST(Service, ReadyOnceThePortsAcceptAndBeforeTheClientsItWaitsFor) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound()) << manager.path();
    FeedProcess feed(Args{"--tcp", "127.0.0.1:0", "--control", "0", "--wait-clients", "1"},
                     notified_by(manager));
    bool ready = false;
    const std::vector<std::string> before = manager.until("READY=1", ready);
    ASSERT_TRUE(ready) << feed.err();
    ASSERT_EQ(before.size(), 1u) << "nothing told before READY=1: " << before.front();
    // Nobody has connected yet: the run is ready although it waits for its client.
    EXPECT_EQ(NotifySocket::value(before.back(), "STATUS"), "0 sentences sent, 0 TCP clients");

    const std::optional<test_support::FeedReady> addresses = feed.wait_ready(0ms);
    ASSERT_TRUE(addresses.has_value()) << "the ready line precedes READY=1: " << feed.err();
    test_support::LoopbackClient control(addresses->control_port);
    EXPECT_TRUE(control.ok());
    test_support::LoopbackClient client(addresses->tcp_port);
    ASSERT_TRUE(client.ok());
    EXPECT_TRUE(client.wait_for_bytes(1, kWait)) << "the client waited for gets its sentence";

    feed.signal(SIGTERM);
    bool stopping = false;
    const std::vector<std::string> after = manager.until("STOPPING=1", stopping);
    EXPECT_TRUE(stopping) << feed.err();
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
    ASSERT_FALSE(after.empty());
    const std::optional<std::string> last = NotifySocket::value(after.back(), "STATUS");
    ASSERT_TRUE(last.has_value()) << after.back();
    EXPECT_GE(sentences_of(*last), 1) << *last;
    EXPECT_NE(last->find(", 1 TCP clients"), std::string::npos) << *last;
}

// A sentence every 10 ms for a few seconds: the status follows them, a second apart at least.
TEST(Service, StatusAtMostOnceASecond) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound()) << manager.path();
    const auto start = Clock::now();
    FeedProcess feed(Args{"--tcp", "127.0.0.1:0", "--interval", "10"}, notified_by(manager));
    bool ready = false;
    manager.until("READY=1", ready);
    ASSERT_TRUE(ready) << feed.err();
    std::vector<long long> told;
    while (Clock::now() - start < 3500ms) {
        const std::optional<std::string> message = manager.next(100ms);
        if (message && NotifySocket::value(*message, "STATUS")) {
            told.push_back(sentences_of(*NotifySocket::value(*message, "STATUS")));
        }
    }
    feed.signal(SIGTERM);
    bool stopping = false;
    manager.until("STOPPING=1", stopping);
    EXPECT_TRUE(stopping) << feed.err();
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    // Hundreds of sentences, one status for each whole second at most, the first one apart.
    EXPECT_GE(told.size(), 2u);
    EXPECT_LE(told.size(), static_cast<std::size_t>(seconds.count()) + 1);
    for (std::size_t i = 1; i < told.size(); ++i) {
        EXPECT_GT(told[i], told[i - 1]) << "each status tells the sentences since";
    }
}

// WATCHDOG=1 is sent only when the manager asks it of this very process.
TEST(Service, WatchdogKeepAliveForTheProcessNamed) {
    struct Row {
        const char* what;
        test_support::FeedEnv env;
        std::vector<std::string> wrapper;
        bool expected;
    };
    const Row rows[] = {
        {"WATCHDOG_USEC alone", {{"WATCHDOG_USEC", "200000"}}, {}, true},
        {"WATCHDOG_USEC with WATCHDOG_PID of the feeder",
         {{"WATCHDOG_USEC", "200000"}},
         exported("WATCHDOG_PID=$$"),
         true},
        {"WATCHDOG_PID of another process",
         {{"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", "1"}},
         {},
         false},
        {"no WATCHDOG_USEC", {}, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NotifySocket manager;
        ASSERT_TRUE(manager.bound()) << manager.path();
        FeedSetup setup = notified_by(manager, row.env);
        setup.wrapper = row.wrapper;
        FeedProcess feed(Args{"--tcp", "127.0.0.1:0"}, setup);
        // A second is five half-intervals.
        int keep_alives = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < 1s) {
            if (const std::optional<std::string> message = manager.next(100ms)) {
                keep_alives += NotifySocket::has_line(*message, "WATCHDOG=1") ? 1 : 0;
            }
        }
        if (row.expected) {
            EXPECT_GE(keep_alives, 3) << feed.err();
        } else {
            EXPECT_EQ(keep_alives, 0) << feed.err();
        }
        feed.signal(SIGTERM);
        EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
    }
}

// A UDP port on loopback that nobody listens on: a destination that refuses.
std::uint16_t refusing_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

TEST(Service, PrioritiesOnlyWhenStandardErrorIsTheJournal) {
    const std::uint16_t port = refusing_udp_port();
    ASSERT_NE(port, 0);
    const std::string udp = "127.0.0.1:" + std::to_string(port);
    const test_support::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const std::string tcp = refusing.target();
    // Info (the start and the summary, and with -v Qt's sentence log), warnings (the refused
    // destination and connection), and errors (a refusal of an option).
    const std::vector<std::string> run = {"--no-tcp", "--udp",      udp,  "--tcp-connect",
                                          tcp,        "--stdout",   "-v", "--count",
                                          "20",       "--interval", "20", "--summary"};
    const std::vector<std::string> bad = {"--frame", "sur"};
    const auto journal = exported("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2)");
    struct Row {
        const char* what;
        std::vector<std::string> args;
        test_support::FeedEnv env;
        std::vector<std::string> wrapper;
        // The first line starting with each text (after the prefix) and the prefix it must carry.
        std::vector<std::pair<std::string, std::string>> lines;
    };
    const std::string failing = "quarvel-feed: udp " + udp + ": failing: ";
    const std::string refused = "quarvel-feed: tcp-connect " + tcp + ": failing: ";
    const Row rows[] = {
        {"the journal's stream",
         run,
         {},
         journal,
         {{"quarvel-feed: ready: ", "<6>"},
          {failing, "<4>"},
          {refused, "<4>"},
          {"quarvel-feed: summary: ", "<6>"}}},
        {"a refusal to the journal",
         bad,
         {},
         journal,
         {{"quarvel-feed: --frame", "<3>"}, {"Try 'quarvel-feed --help'.", "<3>"}}},
        {"a terminal",
         run,
         {{"JOURNAL_STREAM", ""}},
         {},
         {{"quarvel-feed: ready: ", ""}, {failing, ""}, {refused, ""}}},
        {"a stream handed on from the journal",
         run,
         {{"JOURNAL_STREAM", "1:1"}},
         {},
         {{"quarvel-feed: ready: ", ""}, {failing, ""}, {refused, ""}}},
        {"a refusal to a terminal",
         bad,
         {{"JOURNAL_STREAM", ""}},
         {},
         {{"quarvel-feed: --frame", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FeedSetup setup;
        setup.env = row.env;
        setup.wrapper = row.wrapper;
        const test_support::FeedRun ran = test_support::run_feed(row.args, setup);
        ASSERT_TRUE(ran.status.has_value()) << ran.status_text;
        const std::vector<std::string> lines = test_support::split_lines(ran.err);
        const bool prefixed = !row.lines.front().second.empty();
        for (const std::string& line : lines) {
            // Every line, Qt's included, or none.
            const bool has = line.size() > 3 && line[0] == '<' && line[2] == '>' &&
                             line[1] >= '0' && line[1] <= '7';
            EXPECT_EQ(has, prefixed) << line;
        }
        for (const auto& [text, prefix] : row.lines) {
            const auto found = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
                return line.find(text) != std::string::npos;
            });
            ASSERT_NE(found, lines.end()) << text << " in:\n" << ran.err;
            EXPECT_EQ(found->substr(0, found->find(text)), prefix) << *found;
        }
    }
}

}  // namespace

// A reload is told as systemd 252 takes it from a Type=notify service: RELOADING=1, then READY=1
// once it is done, a refused file included; its lines carry their priority under the journal.
TEST(Service, ReloadToldAsReloadingThenReady) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound()) << manager.path();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rig.conf"));
    const auto write = [&path](const char* text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    write("tcp 127.0.0.1:0\nx 1\n");
    FeedSetup setup = notified_by(manager);
    setup.wrapper = exported("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2)");
    FeedProcess feed(Args{"--options-file", path.toStdString()}, setup);
    bool ready = false;
    manager.until("READY=1", ready);
    ASSERT_TRUE(ready) << feed.err();

    struct Row {
        const char* file;
        const char* line;  // the reload's line on standard error, with its priority
    };
    const Row rows[] = {
        {"tcp 127.0.0.1:0\nx 2\n", "<6>quarvel-feed: reload: applied x 2\n"},
        {"tcp 127.0.0.1:0\ninterval soon\n",
         "<3>quarvel-feed: reload refused, the feed goes on as it was: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        write(row.file);
        feed.signal(SIGUSR1);
        bool reloading = false;
        manager.until("RELOADING=1", reloading);
        EXPECT_TRUE(reloading) << feed.err();
        bool done = false;
        manager.until("READY=1", done);
        EXPECT_TRUE(done) << feed.err();
        EXPECT_TRUE(
            test_support::wait_until([&] { return feed.err().find(row.line) != std::string::npos; },
                                     test_support::Wait{kWait}))
            << feed.err();
    }
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
}
