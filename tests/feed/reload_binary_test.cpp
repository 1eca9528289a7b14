// The real quarvel-feed reloading its options file on SIGUSR1, as the service's reload does: a TCP
// client stays connected and the next sentences carry the new position and period; a value
// changed on the control port stays unless its line changed; a file that would be refused keeps
// the feed as it runs and says why once; an output whose options changed is opened again alone;
// what only a restart changes is told, not applied. And
// --check, the reload's first half: the same words and status as a run, and nothing opened.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/loopback_client.h"
#include "tests/support/raw_http.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::FeedProcess;
using test_support::LoopbackClient;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWait = 20s;

// An options file the test writes anew between reloads, whole at once as an editor saves it.
class OptionsFile {
  public:
    explicit OptionsFile(const std::string& text) { write(text); }
    const std::string& path() const { return path_; }
    std::string dir() const { return dir_.path().toStdString(); }
    void write(const std::string& text) {
        const QString next = dir_.filePath(QStringLiteral("rig.conf.new"));
        QFile file(next);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())),
                  static_cast<qint64>(text.size()));
        file.close();
        QFile::remove(QString::fromStdString(path_));
        ASSERT_TRUE(QFile::rename(next, QString::fromStdString(path_)));
    }

  private:
    QTemporaryDir dir_;
    std::string path_ = dir_.filePath(QStringLiteral("rig.conf")).toStdString();
};

// The fields of a sentence a reload may change.
struct Sentence {
    long centiseconds = 0;  // the time field, from midnight
    char frame = 0;
    std::string x, y, z;
};

// "$PXTQSSB,000000.30,B31,A,ExD,C,H,F,7.00,2.00,0.00,..."
std::optional<Sentence> parse_sentence(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1) {
        fields.push_back(line.substr(from, comma - from));
    }
    if (fields.size() < 11 || fields[0] != "$PXTQSSB" || fields[1].size() != 9 ||
        fields[6].size() != 1) {
        return std::nullopt;
    }
    const std::string& t = fields[1];
    Sentence s;
    s.centiseconds = ((std::stol(t.substr(0, 2)) * 60 + std::stol(t.substr(2, 2))) * 60 +
                      std::stol(t.substr(4, 2))) *
                         100 +
                     std::stol(t.substr(7, 2));
    s.frame = fields[6][0];
    // North sends Y before X.
    const bool north = s.frame == 'N';
    s.x = fields[north ? 9 : 8];
    s.y = fields[north ? 8 : 9];
    s.z = fields[10];
    return s;
}

// The sentences one TCP client of the feeder gets, on one connection for the whole test.
class Client {
  public:
    explicit Client(std::uint16_t port) : socket_(port) {}
    bool ok() const { return socket_.ok(); }
    // Waits for the sentence at `index` (0: the first the client got); nullptr when the
    // connection ended or the wait passed first.
    const Sentence* at(std::size_t index) {
        const auto deadline = Clock::now() + kWait;
        while (sentences_.size() <= index) {
            if (!socket_.drain()) {
                ADD_FAILURE() << "the connection ended after " << sentences_.size() << " sentences";
                return nullptr;
            }
            take_lines();
            if (sentences_.size() > index) {
                break;
            }
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "sentence " << index << " did not come";
                return nullptr;
            }
            socket_.wait_for_bytes(socket_.received().size() + 1, 200ms);
        }
        return &sentences_[index];
    }
    // The index of the first sentence from `from` on for which `match` holds.
    std::optional<std::size_t> find(std::size_t from,
                                    const std::function<bool(const Sentence&)>& match) {
        for (std::size_t i = from;; ++i) {
            const Sentence* s = at(i);
            if (s == nullptr) {
                return std::nullopt;
            }
            if (match(*s)) {
                return i;
            }
        }
    }
    std::size_t count() const { return sentences_.size(); }

  private:
    void take_lines() {
        const std::string& all = socket_.received();
        std::size_t end;
        while ((end = all.find("\r\n", used_)) != std::string::npos) {
            const std::optional<Sentence> s = parse_sentence(all.substr(used_, end - used_));
            EXPECT_TRUE(s.has_value()) << all.substr(used_, end - used_);
            if (s) {
                sentences_.push_back(*s);
            }
            used_ = end + 2;
        }
    }

    LoopbackClient socket_;
    std::size_t used_ = 0;
    std::vector<Sentence> sentences_;
};

// How many times `text` occurs in `all`.
std::size_t occurrences(const std::string& all, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
        ++n;
    }
    return n;
}

// The reload lines on standard error so far, each without "quarvel-feed: " and its LF; waits
// until there are `count`.
std::vector<std::string> reload_lines(FeedProcess& feed, std::size_t count) {
    std::vector<std::string> lines;
    test_support::wait_until(
        [&] {
            lines.clear();
            for (const std::string& line : test_support::split_lines(feed.err())) {
                if (line.starts_with("quarvel-feed: reload") && line.ends_with('\n')) {
                    lines.push_back(line.substr(14, line.size() - 15));
                }
            }
            return lines.size() >= count || feed.ended();
        },
        test_support::Wait{kWait});
    EXPECT_EQ(lines.size(), count) << feed.err();
    return lines;
}

// A fixed clock, so that the period shows in the time fields and not in the test's timing.
const std::string kRig = "tcp 127.0.0.1:0\nstart-time 000000\n";

TEST(Reload, NewPositionAndPeriodReachTheClientStillConnected) {
    OptionsFile file(kRig + "interval 100\nx 1\ny 2\nframe proa\n");
    FeedProcess feed({"--options-file", file.path()});
    const std::optional<test_support::FeedReady> ready = feed.wait_ready();
    ASSERT_TRUE(ready) << feed.err();
    Client client(ready->tcp_port);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.at(1)) << feed.err();
    EXPECT_EQ(client.at(1)->x, "1.00");

    file.write(kRig + "interval 300\nx 7\ny 2\nframe norte\n");
    feed.signal(SIGUSR1);
    EXPECT_EQ(reload_lines(feed, 1),
              std::vector<std::string>{"reload: applied x 7, frame norte, interval_ms 300"});
    const std::optional<std::size_t> first_new =
        client.find(0, [](const Sentence& s) { return s.x != "1.00"; });
    ASSERT_TRUE(first_new) << feed.err();
    for (std::size_t i = *first_new; i < *first_new + 3; ++i) {
        const Sentence* s = client.at(i);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->x, "7.00");
        EXPECT_EQ(s->y, "2.00") << "a line that did not change keeps its value";
        EXPECT_EQ(s->frame, 'N');
    }
    EXPECT_EQ(client.at(*first_new + 1)->centiseconds - client.at(*first_new)->centiseconds, 30);
    EXPECT_EQ(client.at(*first_new + 2)->centiseconds - client.at(*first_new + 1)->centiseconds,
              30);
    for (std::size_t i = 1; i < *first_new; ++i) {
        EXPECT_EQ(client.at(i)->centiseconds - client.at(i - 1)->centiseconds, 10)
            << "before the reload, at " << i;
    }
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
    EXPECT_EQ(occurrences(feed.err(), "quarvel-feed: TCP on"), 1u) << "nothing was opened again";
}

// The control port's answer to `request`.
test_support::Answer ask(std::uint16_t port, const std::string& request) {
    test_support::RawHttp http(port);
    http.send(request);
    std::optional<test_support::Answer> answer;
    test_support::wait_until(
        [&] {
            const bool open = http.pump();
            answer = http.take();
            return answer.has_value() || !open;
        },
        test_support::Wait{kWait});
    return answer.value_or(test_support::Answer{});
}

test_support::Answer patch_state(std::uint16_t port, const std::string& json) {
    return ask(port,
               "PATCH /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
               "application/json\r\nContent-Length: " +
                   std::to_string(json.size()) + "\r\n\r\n" + json);
}

// Each reload changes one line of the file; a value PATCHed since start stays until its own line
// changes, and then the file's value wins.
TEST(Reload, PatchedValueStaysUnlessItsLineChanged) {
    const std::string rig = kRig + "control 0\ninterval 100\n";
    OptionsFile file(rig + "x 1\ny 2\n");
    FeedProcess feed({"--options-file", file.path()});
    const std::optional<test_support::FeedReady> ready = feed.wait_ready();
    ASSERT_TRUE(ready) << feed.err();
    Client client(ready->tcp_port);
    ASSERT_TRUE(client.ok());
    ASSERT_EQ(patch_state(ready->control_port, R"({"y":5})").status, 200) << feed.err();
    const std::optional<std::size_t> patched =
        client.find(0, [](const Sentence& s) { return s.y == "5.00"; });
    ASSERT_TRUE(patched) << feed.err();

    struct Step {
        const char* file;
        const char* told;  // after "reload: "
        const char* x;
        const char* y;
    };
    const std::vector<Step> steps = {
        {"x 3\ny 2\n", "applied x 3", "3.00", "5.00"},
        {"x 3\ny 2\n", "nothing changed", "3.00", "5.00"},
        {"x 3\ny 4\n", "applied y 4", "3.00", "4.00"},
    };
    std::size_t from = *patched;
    std::size_t told = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        file.write(rig + step.file);
        feed.signal(SIGUSR1);
        const std::vector<std::string> lines = reload_lines(feed, ++told);
        ASSERT_EQ(lines.size(), told);
        EXPECT_EQ(lines.back(), std::string("reload: ") + step.told);
        const std::optional<std::size_t> now =
            client.find(from, [&](const Sentence& s) { return s.x == step.x && s.y == step.y; });
        ASSERT_TRUE(now) << feed.err();
        from = *now;
    }
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
}

// The reason a run would give for the file, once, with the feed going on as it was; the next good
// file is applied as if the bad one had never been read, and what only a restart changes is told.
TEST(Reload, BadFileKeepsTheFeedAndSaysWhyOnce) {
    const std::string rig = kRig + "interval 100\n";
    OptionsFile file(rig + "x 1\n");
    FeedProcess feed({"--options-file", file.path()});
    const std::optional<test_support::FeedReady> ready = feed.wait_ready();
    ASSERT_TRUE(ready) << feed.err();
    Client client(ready->tcp_port);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.at(0));

    file.write(rig + "x 6\ninterval soon\n");
    const test_support::FeedRun run = test_support::run_feed({"--options-file", file.path()});
    ASSERT_EQ(run.status, 2) << run.status_text;
    const std::string why = run.err.substr(0, run.err.find('\n'));
    ASSERT_NE(why.find(":5: --interval"), std::string::npos) << run.err;
    feed.signal(SIGUSR1);
    EXPECT_EQ(reload_lines(feed, 1),
              std::vector<std::string>{"reload refused, the feed goes on as it was: " +
                                       why.substr(std::string("quarvel-feed: ").size())});
    const std::size_t after_refusal = client.count();
    const Sentence* later = client.at(after_refusal + 2);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->x, "1.00");
    EXPECT_EQ(later->centiseconds - client.at(after_refusal + 1)->centiseconds, 10);

    file.write(rig + "x 6\nseed 5\n");
    feed.signal(SIGUSR1);
    const std::vector<std::string> lines = reload_lines(feed, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "reload: applied x 6");
    EXPECT_EQ(lines[2],
              "reload: not applied: --seed: kept as the run started (the faults' random streams "
              "were seeded at the start); a restart applies it");
    EXPECT_TRUE(client.find(after_refusal, [](const Sentence& s) { return s.x == "6.00"; }));
    EXPECT_EQ(occurrences(feed.err(), "reload refused"), 1u) << feed.err();
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
}

// A UDP receiver on loopback, counting the datagrams it got.
class Datagrams {
  public:
    Datagrams() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~Datagrams() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Datagrams(const Datagrams&) = delete;
    Datagrams& operator=(const Datagrams&) = delete;
    bool ok() const { return port_ != 0; }
    std::string where() const { return "127.0.0.1:" + std::to_string(port_); }
    // The datagrams that came so far.
    std::size_t count() {
        char buffer[512];
        while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
            ++count_;
        }
        return count_;
    }
    // Waits until `more` datagrams beyond those counted now have come.
    bool gets(std::size_t more) {
        const std::size_t target = count() + more;
        return test_support::wait_until([&] { return count() >= target; },
                                        test_support::Wait{kWait});
    }

  private:
    int fd_;
    std::uint16_t port_ = 0;
    std::size_t count_ = 0;
};

// A destination that changed is closed or opened alone: the one kept, the TCP client and the
// sentences' pace go on as they were. A destination that cannot open leaves them all as they
// were, and what a closed one sent stays in the summary.
TEST(Reload, ChangedUdpDestinationIsOpenedAgainAlone) {
    Datagrams gone, kept, fresh;
    ASSERT_TRUE(gone.ok() && kept.ok() && fresh.ok());
    const std::string rig = kRig + "interval 50\nsummary\n";
    OptionsFile file(rig + "udp " + gone.where() + "\nudp " + kept.where() + "\n");
    FeedProcess feed({"--options-file", file.path()});
    const std::optional<test_support::FeedReady> ready = feed.wait_ready();
    ASSERT_TRUE(ready) << feed.err();
    Client client(ready->tcp_port);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(gone.gets(2) && kept.gets(2)) << feed.err();

    file.write(rig + "udp " + kept.where() + "\nudp " + fresh.where() + "\n");
    feed.signal(SIGUSR1);
    EXPECT_EQ(reload_lines(feed, 2),
              (std::vector<std::string>{"reload: UDP to " + gone.where() + " closed",
                                        "reload: UDP to " + fresh.where() + " opened"}));
    ASSERT_TRUE(fresh.gets(3)) << feed.err();
    const std::size_t gone_before = gone.count();
    ASSERT_TRUE(fresh.gets(3) && kept.gets(3)) << feed.err();
    EXPECT_EQ(gone.count(), gone_before) << "the closed destination gets nothing more";

    // A link-local address without its interface: connect() refuses it (and a machine without
    // IPv6 refuses the socket).
    file.write(rig + "udp " + kept.where() + "\nudp [fe80::1]:9\n");
    feed.signal(SIGUSR1);
    const std::vector<std::string> refused = reload_lines(feed, 3);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_TRUE(refused[2].starts_with("reload: not applied: --udp [fe80::1]:9: ")) << refused[2];
    EXPECT_TRUE(refused[2].ends_with("; the UDP destinations stay as they were")) << refused[2];
    EXPECT_TRUE(fresh.gets(2) && kept.gets(2)) << "both destinations go on: " << feed.err();

    const std::size_t last = client.count() + 2;
    ASSERT_TRUE(client.at(last)) << feed.err();
    for (std::size_t i = 1; i <= last; ++i) {
        EXPECT_EQ(client.at(i)->centiseconds - client.at(i - 1)->centiseconds, 5) << "at " << i;
    }
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
    for (const Datagrams* to : {&gone, &kept, &fresh}) {
        EXPECT_NE(feed.err().find("quarvel-feed: summary: udp " + to->where() + ": "),
                  std::string::npos)
            << feed.err();
    }
}

// A reader that listens on loopback for the feeder's connection out.
class Listener {
  public:
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~Listener() {
        for (const int fd : {connection_, fd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    std::string where() const { return "127.0.0.1:" + std::to_string(port_); }
    // Takes the feeder's connection; false when none came within the wait.
    bool accept() {
        pollfd ready{fd_, POLLIN, 0};
        if (port_ == 0 || ::poll(&ready, 1, static_cast<int>(kWait.count())) != 1) {
            return false;
        }
        connection_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }
    // Reads until a sentence has come; false when none did within the wait.
    bool hears() {
        std::size_t bytes = 0;
        return !ends(bytes, true) && bytes > 0;
    }
    // Reads until the connection ends (or, with `first`, until a first read), with `bytes` read;
    // true when it ended within the wait.
    bool ends(std::size_t& bytes, bool first = false) {
        const auto deadline = Clock::now() + kWait;
        while (Clock::now() < deadline) {
            pollfd ready{connection_, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(connection_, buffer, sizeof buffer);
            if (got <= 0) {
                return true;
            }
            bytes += static_cast<std::size_t>(got);
            if (first) {
                return false;
            }
        }
        return false;
    }

  private:
    int fd_;
    int connection_ = -1;
    std::uint16_t port_ = 0;
};

// A connection out that a reload adds is made, and one it takes away is ended.
TEST(Reload, ConnectionOutComesAndGoesWithItsLine) {
    Listener reader;
    const std::string rig = kRig + "interval 50\n";
    OptionsFile file(rig);
    FeedProcess feed({"--options-file", file.path()});
    ASSERT_TRUE(feed.wait_ready()) << feed.err();

    file.write(rig + "tcp-connect " + reader.where() + "\n");
    feed.signal(SIGUSR1);
    EXPECT_EQ(reload_lines(feed, 1),
              std::vector<std::string>{"reload: TCP to " + reader.where() + " opened"});
    ASSERT_TRUE(reader.accept()) << feed.err();
    ASSERT_TRUE(reader.hears()) << feed.err();

    file.write(rig);
    feed.signal(SIGUSR1);
    EXPECT_EQ(reload_lines(feed, 2).back(), "reload: TCP to " + reader.where() + " closed");
    std::size_t bytes = 0;
    EXPECT_TRUE(reader.ends(bytes)) << feed.err();
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
}

// A serial reader of a pseudo-terminal the feeder made, as one opens the link.
class PtyReader {
  public:
    explicit PtyReader(const std::string& link)
        : fd_(::open(link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~PtyReader() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PtyReader(const PtyReader&) = delete;
    PtyReader& operator=(const PtyReader&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Waits for `more` lines beyond those read so far; the last one whole.
    std::optional<std::string> lines(std::size_t more) {
        const std::size_t target = test_support::split_lines(got_).size() + more;
        test_support::wait_until(
            [&] {
                char buffer[4096];
                ssize_t n;
                while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
                    got_.append(buffer, static_cast<std::size_t>(n));
                }
                return test_support::split_lines(got_).size() >= target && got_.ends_with('\n');
            },
            test_support::Wait{kWait});
        const std::vector<std::string> all = test_support::split_lines(got_);
        if (all.size() < target) {
            return std::nullopt;
        }
        return all.back();
    }

  private:
    int fd_;
    std::string got_;
};

// A serial line given another device opens beside the one in use, which goes on when the new one
// cannot open; the same device at another speed is let go of first, then opened again.
TEST(Reload, SerialLineOpensAgainOnItsNewDeviceOrStays) {
    QTemporaryDir dir;
    const std::string first = dir.filePath(QStringLiteral("first")).toStdString();
    const std::string second = dir.filePath(QStringLiteral("second")).toStdString();
    const std::string absent = dir.filePath(QStringLiteral("absent/tty")).toStdString();
    const std::string rig = kRig + "interval 50\n";
    OptionsFile file(rig + "serial pty:" + first + "\n");
    FeedProcess feed({"--options-file", file.path()});
    ASSERT_TRUE(feed.wait_ready()) << feed.err();
    PtyReader on_first(first);
    ASSERT_TRUE(on_first.ok());
    ASSERT_TRUE(on_first.lines(2)) << feed.err();

    file.write(rig + "serial " + absent + "\n");
    feed.signal(SIGUSR1);
    std::vector<std::string> lines = reload_lines(feed, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("reload: not applied: --serial " + absent + ": ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("; the serial line stays as it was")) << lines[0];
    EXPECT_TRUE(on_first.lines(2)) << "the line in use goes on: " << feed.err();

    struct Step {
        std::string file;
        std::string closed;  // the start of the closed line's words after "serial "
        std::string opened;
        std::string settings;
    };
    const std::vector<Step> steps = {
        {"serial pty:" + second + "\n", "pty:" + first, "pty:" + second, " 9600 8N1"},
        {"serial pty:" + second + "\nbaud 19200\n", "pty:" + second, "pty:" + second, " 19200 8N1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        file.write(rig + step.file);
        feed.signal(SIGUSR1);
        lines = reload_lines(feed, lines.size() + 2);
        ASSERT_GE(lines.size(), 2u);
        const std::string& closed = lines[lines.size() - 2];
        const std::string& opened = lines.back();
        EXPECT_TRUE(closed.starts_with("reload: serial " + step.closed + " -> /dev/pts/") &&
                    closed.ends_with(" closed"))
            << closed;
        EXPECT_TRUE(opened.starts_with("reload: serial " + step.opened + " -> /dev/pts/") &&
                    opened.ends_with(step.settings + " opened"))
            << opened;
        PtyReader reader(second);
        ASSERT_TRUE(reader.ok()) << feed.err();
        EXPECT_TRUE(reader.lines(2)) << feed.err();
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(first))) << "the first link went with it";
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
}

// --check reads as a run reads: the same refusal, word for word, and status 2; a good file is 0
// and silent, and nothing is opened, not even the TCP port a run would fail to take.
TEST(Check, SameWordsAsARunAndNothingOpened) {
    test_support::PortHolder taken;
    ASSERT_TRUE(taken.ok());
    const std::string held = "tcp 0.0.0.0:" + std::to_string(taken.port()) + "\n";
    QTemporaryDir dir;
    const std::string track = dir.filePath(QStringLiteral("track.csv")).toStdString();
    {
        QFile rows(QString::fromStdString(track));
        ASSERT_TRUE(rows.open(QIODevice::WriteOnly));
        rows.write("1,2,3\n4,five,6\n");
    }
    struct Row {
        const char* name;
        std::string file;   // "": a file that is not there
        int check;          // --check's status
        int run;            // a run's status with the same options
        const char* words;  // a part of the refusal; "" when --check is silent
    };
    const std::vector<Row> rows = {
        {"good", held + "x 1\ninterval 100\n", 0, 1, ""},
        {"bad value", held + "x 1\ninterval soon\n", 2, 2, ":3: --interval"},
        {"unknown option", held + "bogus 3\n", 2, 2, ":2: "},
        {"bad track row", held + "track " + track + "\n", 2, 2, "track.csv"},
        {"no such file", "", 2, 2, "--options-file"},
        {"check in the file", held + "check\n", 2, 2,
         ":2: --check cannot be given in an options file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = dir.filePath(QStringLiteral("absent.conf")).toStdString();
        std::optional<OptionsFile> file;
        if (!row.file.empty()) {
            file.emplace(row.file);
            path = file->path();
        }
        const test_support::FeedRun checked =
            test_support::run_feed({"--check", "--options-file", path});
        const test_support::FeedRun ran = test_support::run_feed({"--options-file", path}, {}, 60s);
        EXPECT_EQ(checked.status, row.check) << checked.status_text << checked.err;
        EXPECT_EQ(ran.status, row.run) << ran.status_text << ran.err;
        EXPECT_EQ(checked.out, "");
        if (std::string(row.words).empty()) {
            EXPECT_EQ(checked.err, "");
            EXPECT_NE(ran.err.find("--tcp"), std::string::npos) << "the run fails on the port";
        } else {
            EXPECT_NE(checked.err.find(row.words), std::string::npos) << checked.err;
            EXPECT_EQ(checked.err, ran.err);
        }
    }
}

}  // namespace

namespace {

// The run id the control port's state names: a page that reconnects after a reload must not take
// it for a restart.
std::string run_id_of(std::uint16_t port) {
    const std::string body =
        ask(port, "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").body;
    static const std::string kKey = "\"run_id\":\"";
    const std::size_t at = body.find(kKey);
    return at == std::string::npos ? std::string() : body.substr(at + kKey.size(), 32);
}

TEST(Reload, TheRunIdStaysAcrossAReload) {
    const std::string rig = kRig + "control 0\ninterval 100\n";
    OptionsFile file(rig + "x 1\n");
    FeedProcess feed({"--options-file", file.path()});
    const std::optional<test_support::FeedReady> ready = feed.wait_ready();
    ASSERT_TRUE(ready) << feed.err();
    const std::string before = run_id_of(ready->control_port);
    ASSERT_EQ(before.size(), 32u) << feed.err();
    file.write(rig + "x 2\n");
    feed.signal(SIGUSR1);
    EXPECT_EQ(reload_lines(feed, 1), std::vector<std::string>{"reload: applied x 2"});
    EXPECT_EQ(run_id_of(ready->control_port), before);
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
}

}  // namespace
