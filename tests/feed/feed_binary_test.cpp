// The real quarvel-feed binary, without a display: its sentences, its outputs all at once, how
// it stops, and how it refuses bad options and failing ports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <locale.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/open_files_limit.h"
#include "platform/port_map.h"
#include "telegram/telegram.h"
#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/pty.h"
#include "tests/support/telegram_check.h"
#include "tests/support/wait.h"
#include "zcomm/zcomm.h"

namespace {

using namespace std::chrono_literals;

// Bounds every blocking wait below, so a feeder that stalls fails the test instead of hanging it.
constexpr auto kWait = 20s;

// The fields of a sentence between "$" and "*", checked by the validator that shares no code
// with the composer.
std::vector<std::string> fields_of(const std::string& line) {
    // A refused line records a failure here but still returns, so callers go on with whatever
    // fields came back.
    const test_support::TelegramCheck check = test_support::check_telegram(line);
    EXPECT_TRUE(check.ok) << check.why << ": " << line;
    return check.fields;
}

// One run of the binary in the C locale, standard output and error captured.
using Feed = test_support::FeedProcess;
using test_support::split_lines;

// Converts each C string from UTF-8 into the list that Feed takes.
QStringList args(std::initializer_list<const char*> list) {
    QStringList result;
    for (const char* arg : list) {
        result << QString::fromUtf8(arg);
    }
    return result;
}

// A TCP or UDP socket of the test, with blocking reads bounded by a wait.
class Socket {
  public:
    // SOCK_CLOEXEC closes the descriptor on exec, so a feeder started while this socket is open
    // does not inherit it. fd_ is negative if socket() failed, and the destructor checks for that.
    Socket(int family, int type) : fd_(::socket(family, type | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Copies would close the same descriptor twice, so copying is deleted.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

    // The connect blocks. For a datagram socket it only sets the default peer.
    bool connect_to(const char* host, std::uint16_t port) {
        sockaddr_storage address = make(host, port);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length(address)) == 0;
    }
    // Binds to host:port (port 0: any) and returns the port.
    std::uint16_t bind_to(const char* host, std::uint16_t port = 0) {
        // Callers treat a port of 0 as a failed bind and check for it.
        sockaddr_storage address = make(host, port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length(address)) != 0) {
            return 0;
        }
        // getsockname gives the port the system chose when 0 was asked for.
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        // sin6_port sits at the same offset as sin_port, so reading through sockaddr_in gives the
        // port for IPv6 too.
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    // Reads what arrives until `done` holds, the peer closes or the wait ends.
    void read_until(const std::function<bool()>& done, std::chrono::milliseconds wait = kWait) {
        // The deadline is computed once, so each poll below waits only for the time that is left.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // closed_ is sticky: after end-of-file, later calls return at once.
        while (!done() && !closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The time left is checked first because poll with a negative timeout would wait
            // forever. A timeout or error returns without marking the socket closed.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return;
            }
            // On a datagram socket each recv returns one datagram, so reads_ counts datagrams,
            // which the tests compare with sentences sent.
            char buffer[65536];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                // Zero is an orderly end-of-file; an error returns without setting closed_.
                closed_ = got == 0;
                return;
            }
            received_.append(buffer, static_cast<std::size_t>(got));
            ++reads_;
        }
    }
    // Waits for a CRLF at the very end as well as for the count, so the buffer does not stop
    // partway through a sentence after a TCP read boundary.
    bool read_lines(std::size_t n) {
        read_until(
            [&] { return split_lines(received_).size() >= n && received_.ends_with("\r\n"); });
        return split_lines(received_).size() >= n;
    }
    // True once the peer's end-of-file has been read.
    bool saw_end_of_file() {
        // The predicate never holds, so this reads until the peer closes or kWait passes.
        read_until([] { return false; });
        return closed_;
    }
    const std::string& received() const { return received_; }
    int reads() const { return reads_; }

  private:
    // Tries IPv4 text first, then IPv6. If neither parses, the zeroed address is returned with
    // family 0.
    static sockaddr_storage make(const char* host, std::uint16_t port) {
        sockaddr_storage address{};
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        if (::inet_pton(AF_INET, host, &in->sin_addr) == 1) {
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
        } else if (::inet_pton(AF_INET6, host, &in6->sin6_addr) == 1) {
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
        }
        return address;
    }
    // IPv4 and a zero family both get the IPv4 length.
    static socklen_t length(const sockaddr_storage& address) {
        return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }

    // Negative when socket() failed.
    int fd_;
    bool closed_ = false;
    // Counts successful recv calls, not bytes.
    int reads_ = 0;
    // Every byte received, in arrival order, across all reads.
    std::string received_;
};

// Reads the master side of the line until it holds `n` whole sentences. Read while the feeder
// runs: closing the port discards what the other side has not read yet, as on a real line.
std::string pty_lines(const test_support::Pty& pty, std::size_t n) {
    // Asks for a single byte per call, so the loop can stop at the CRLF that completes the nth
    // sentence.
    std::string got;
    while (split_lines(got).size() < n || !got.ends_with("\r\n")) {
        const std::string more = pty.receive(1, kWait);
        // Empty means the wait passed or the line closed. What was read so far is returned, and
        // callers check the count.
        if (more.empty()) {
            break;
        }
        got += more;
    }
    return got;
}

std::uint16_t port_of(const std::string& endpoint) {
    return static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

// --- The sentence ---

TEST(FeedBinary, SentencesEqualThePanelsUnderAFrozenClock) {
    // The coordinates go as text both to the binary and to the composer, so odd input such as
    // "12.5abc" or "2,5" is read the same way on both sides.
    struct Row {
        const char* name;
        const char* x;
        const char* y;
        const char* z;
        const char* frame;
        telegram::ReferenceFrame expected_frame;
    };
    const Row rows[] = {
        {"defaults", "0", "0", "0", "proa", telegram::ReferenceFrame::Bow},
        {"worked example", "12.5", "-3", "40", "proa", telegram::ReferenceFrame::Bow},
        {"north swaps x and y", "12.5", "-3", "40", "norte", telegram::ReferenceFrame::North},
        {"east", "12.5", "-3", "40", "este", telegram::ReferenceFrame::East},
        {"panel's reading", "12.5abc", "  7", "2,5", "proa", telegram::ReferenceFrame::Bow},
        {"beyond 19 characters", "123456789012345678901234", "1e3", "abc", "norte",
         telegram::ReferenceFrame::North},
        {"at the ends of the coordinates sent", "-1e19", "1e19", "-1e-9", "este",
         telegram::ReferenceFrame::East},
    };
    // 14:05:09 local time (TZ=UTC), the clock standing still.
    const test_support::FeedEnv frozen = {{"LD_PRELOAD", QUARVEL_FAKETIME_LIBRARY},
                                          {"FAKETIME", "2026-12-12 14:05:09"},
                                          {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                                          {"TZ", "UTC"},
                                          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    // Returns the same time the preloaded library reports to the feeder, so both sides compose
    // from one clock.
    const telegram::Clock panel_clock = [] { return telegram::LocalTime{14, 5, 9, 0}; };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // --count 1 sends one sentence and exits; --no-tcp keeps the run from opening a listening
        // port.
        Feed feed(args({"--no-tcp", "--stdout", "--count", "1", "-x", row.x, "-y", row.y, "-z",
                        row.z, "--frame", row.frame}),
                  {.env = frozen});
        ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
        // The whole of standard output must equal one composed sentence byte for byte, line end
        // included.
        EXPECT_EQ(feed.out(), telegram::compose_telegram_from_inputs(panel_clock, row.x, row.y,
                                                                     row.z, row.expected_frame));
    }
}

// --- Every output at once ---

TEST(FeedBinary, EveryOutputGetsTheSameBytesInTheSameOrder) {
    test_support::Pty pty;
    ASSERT_TRUE(pty.ok());
    // A link longer than the component's 15-character Port, as a socat link would be.
    QTemporaryDir dir;
    const std::string link = dir.path().toStdString() + "/a-rather-long-name-for-a-serial-link";
    // The feeder is given the link, not the pseudo-terminal's own path.
    ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);

    Socket unicast(AF_INET, SOCK_DGRAM);
    const std::uint16_t unicast_port = unicast.bind_to("127.0.0.1");
    Socket broadcast(AF_INET, SOCK_DGRAM);
    const std::uint16_t broadcast_port = broadcast.bind_to("0.0.0.0");
    ASSERT_NE(unicast_port, 0);
    ASSERT_NE(broadcast_port, 0);
    const std::string to_unicast = "127.0.0.1:" + std::to_string(unicast_port);
    const std::string to_broadcast = "127.255.255.255:" + std::to_string(broadcast_port);

    // The step moves the position after each sentence, so consecutive sentences differ and a lost,
    // repeated or reordered one would show.
    Feed feed(
        args({"--tcp", "[::]:0", "--serial", link.c_str(), "--udp", to_unicast.c_str(), "--udp",
              to_broadcast.c_str(), "--stdout", "--interval", "20", "--step", "0.01,1,-1"}));
    // Returns the rest of the line after the prefix, e.g. "[::]:40123".
    const std::string endpoint = feed.wait_stderr_line("quarvel-feed: TCP on ");
    // The chosen port is told with the wildcard address as given, and "[::]:" is 5 characters.
    ASSERT_EQ(endpoint, "[::]:" + endpoint.substr(5)) << feed.err();
    Socket v4(AF_INET, SOCK_STREAM);
    Socket v6(AF_INET6, SOCK_STREAM);
    // An IPv4 client reaches the "[::]" listener as well as the IPv6 one does.
    ASSERT_TRUE(v4.connect_to("127.0.0.1", port_of(endpoint)));
    ASSERT_TRUE(v6.connect_to("::1", port_of(endpoint)));
    ASSERT_TRUE(v4.read_lines(3));
    ASSERT_TRUE(v6.read_lines(3));
    // The serial line is read while the feeder still runs, before the signal below closes the
    // port.
    const std::string serial = pty_lines(pty, 3);
    feed.signal(SIGTERM);
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    // Both TCP clients see end-of-file once the run is over.
    EXPECT_TRUE(v4.saw_end_of_file());
    EXPECT_TRUE(v6.saw_end_of_file());

    const std::string out = feed.out();
    // Standard output is the reference that every other output is compared with.
    const std::size_t sent = split_lines(out).size();
    ASSERT_GE(sent, 3u);
    for (const std::string& line : split_lines(out)) {
        // The fields are unused; the call is made for the check it records.
        fields_of(line);
    }
    // The serial line started with the first sentence and was read only up to its third, so its
    // bytes are a prefix of standard output.
    EXPECT_TRUE(out.starts_with(serial)) << serial;
    EXPECT_GE(split_lines(serial).size(), 3u);
    // Reads until each sentence on standard output has a datagram to match it.
    unicast.read_until([&] { return unicast.reads() >= static_cast<int>(sent); });
    broadcast.read_until([&] { return broadcast.reads() >= static_cast<int>(sent); });
    EXPECT_EQ(unicast.received(), out);
    EXPECT_EQ(unicast.reads(), static_cast<int>(sent)) << "one datagram per sentence";
    EXPECT_EQ(broadcast.received(), out);
    // A TCP client gets every sentence from the one after it was accepted, whole.
    for (Socket* client : {&v4, &v6}) {
        // A TCP client's first byte starts a sentence, so joining in the middle of one never gives
        // a partial line.
        ASSERT_TRUE(client->received().starts_with("$"));
        // The client's stream is a whole tail of standard output: nothing is lost or repeated
        // after it joined.
        EXPECT_TRUE(out.ends_with(client->received())) << client->received();
    }
}

TEST(FeedBinary, SerialByPortMapName) {
    test_support::Pty pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir dir;
    // The link is named "COM7", but the feeder is given "com7" below, so the port map must match
    // regardless of case.
    ASSERT_EQ(::symlink(pty.path().c_str(), (dir.path().toStdString() + "/COM7").c_str()), 0);
    Feed feed(args({"--no-tcp", "--serial", "com7", "--interval", "20", "--stdout"}),
              {.env = {{"QUARVEL_SERIALCOMM", dir.path().toStdString()}}});
    const std::string serial = pty_lines(pty, 2);
    feed.signal(SIGTERM);
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    EXPECT_GE(split_lines(serial).size(), 2u);
    // The serial bytes are the first sentences on standard output.
    EXPECT_TRUE(feed.out().starts_with(serial)) << serial;
}

// --- How long it runs and what position it sends ---

TEST(FeedBinary, CountStopsAfterThatManySentences) {
    // A 1 ms interval keeps the run short; exactly 3 lines must come out.
    Feed feed(args({"--no-tcp", "--stdout", "--count", "3", "--interval", "1"}));
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    EXPECT_EQ(split_lines(feed.out()).size(), 3u);
}

TEST(FeedBinary, DurationEndsTheRunByItself) {
    // Sentences at 0, 100 and 200 ms at most; a late wake-up may skip one but never adds one.
    Feed feed(args({"--no-tcp", "--stdout", "--duration", "0.25", "--interval", "100"}));
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    const std::size_t sent = split_lines(feed.out()).size();
    // The sentence at 0 ms always goes out.
    EXPECT_GE(sent, 1u);
    EXPECT_LE(sent, 3u);
}

// Durations past what an int of milliseconds holds once ended after a few seconds (4294970 s
// wrapped to 2.7 s) or were refused by the toolkit's timer with a warning; the run must go on.
TEST(FeedBinary, DurationsPastAnIntOfMillisecondsDoNotWrap) {
    // 2147483.648 s is 2147483648 ms, one more than the largest 32-bit int.
    for (const char* duration : {"4294970", "2147483.648"}) {
        SCOPED_TRACE(duration);
        Feed feed(args({"--no-tcp", "--stdout", "--duration", duration, "--interval", "100"}));
        // 40 sentences take at least 3.9 s, past where the wrapped duration ended the run.
        EXPECT_TRUE(feed.wait_stdout_lines(40)) << feed.err();
        feed.signal(SIGTERM);
        EXPECT_EQ(feed.wait_exit(), 0) << feed.err();
        // The toolkit's refusal warning would contain this text.
        EXPECT_EQ(feed.err().find("Timers cannot"), std::string::npos) << feed.err();
    }
}

std::vector<std::string> coordinates(const std::string& out) {
    std::vector<std::string> result;
    for (const std::string& line : split_lines(out)) {
        const std::vector<std::string> f = fields_of(line);
        // Field 6 holds the frame letter (H, N or E in the expectations below) and fields 8 to 10
        // the three coordinates in printed order. Shorter lines are skipped, since fields_of has
        // already recorded their failure.
        if (f.size() > 10) {
            result.push_back(f[6] + " " + f[8] + "," + f[9] + "," + f[10]);
        }
    }
    return result;
}

// The step is applied after each sentence, in x, y, z order: x = 1, y = 0, z = 0 prints
// "0.00,1.00,0.00", then x = 1.1, y = -0.25, z = 1 prints "-0.25,1.10,1.00".
TEST(FeedBinary, StepMovesThePositionAfterEachSentence) {
    Feed feed(args({"--no-tcp", "--stdout", "--count", "3", "--interval", "1", "-x", "1", "-y", "0",
                    "--frame", "norte", "--step", "0.1,-0.25,1"}));
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    // North prints Y before X.
    const std::vector<std::string> expected = {"N 0.00,1.00,0.00", "N -0.25,1.10,1.00",
                                               "N -0.50,1.20,2.00"};
    EXPECT_EQ(coordinates(feed.out()), expected);
}

// Two rows feed five sentences, so the track goes 1, 2, 1, 2, 1. The first row has no frame and
// takes --frame norte, printing y first as "2.00,1.00,3.00". The second names its own frame, east,
// and is printed in order. Its frame does not carry over to the first row on the next pass.
TEST(FeedBinary, TrackFileLoops) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/track.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1,2,3\n4,5,6,este\n");
    file.close();
    Feed feed(QStringList{"--no-tcp", "--stdout", "--count", "5", "--interval", "1", "--track",
                          path, "--frame", "norte"});
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    const std::vector<std::string> expected = {"N 2.00,1.00,3.00", "E 4.00,5.00,6.00",
                                               "N 2.00,1.00,3.00", "E 4.00,5.00,6.00",
                                               "N 2.00,1.00,3.00"};
    EXPECT_EQ(coordinates(feed.out()), expected);
}

// Without --count, the run ends when the rows end: three rows give three sentences. The default
// frame prints as H, the same as the row that names proa.
TEST(FeedBinary, TrackFromStandardInputEndsAtItsEnd) {
    Feed feed(args({"--no-tcp", "--stdout", "--interval", "1", "--track", "-"}),
              {.input = "1,1,1\n2,2,2,proa\n3,3,3\n"});
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    const std::vector<std::string> expected = {"H 1.00,1.00,1.00", "H 2.00,2.00,2.00",
                                               "H 3.00,3.00,3.00"};
    EXPECT_EQ(coordinates(feed.out()), expected);
}

// --- Stopping ---

TEST(FeedBinary, EachEndSignalClosesThePortGivesClientsEndOfFileAndStatusZero) {
    // Each signal gets a fresh line, feeder and pair of clients.
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(number));
        test_support::Pty pty;
        ASSERT_TRUE(pty.ok());
        Feed feed(
            args({"--tcp", "127.0.0.1:0", "--serial", pty.path().c_str(), "--interval", "50"}));
        const std::uint16_t port = port_of(feed.wait_stderr_line("quarvel-feed: TCP on "));
        Socket first(AF_INET, SOCK_STREAM);
        Socket second(AF_INET, SOCK_STREAM);
        ASSERT_TRUE(first.connect_to("127.0.0.1", port));
        ASSERT_TRUE(second.connect_to("127.0.0.1", port));
        // One line on each client shows that both were accepted and fed before the signal.
        ASSERT_TRUE(first.read_lines(1));
        ASSERT_TRUE(second.read_lines(1));
        feed.signal(number);
        EXPECT_EQ(feed.wait_exit(), 0) << feed.err();
        EXPECT_TRUE(first.saw_end_of_file());
        EXPECT_TRUE(second.saw_end_of_file());
        // The lock and the exclusive mark were given back: another opener gets the port at once.
        int exclusive = 0;
        // TIOCGEXCL reads whether the terminal is still in exclusive mode.
        ASSERT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        // A second feeder opening the same port and ending with status 0 shows the port was free
        // at once.
        Feed next(QStringList{"--no-tcp", "--serial", QString::fromStdString(pty.path()), "--count",
                              "1", "--interval", "1"});
        EXPECT_EQ(next.wait_exit(), 0) << next.err();
    }
}

// --- The serial line, as the panel's ---

TEST(FeedBinary, SerialLineHasNoFlowControlAsThePanelsHasNone) {
    test_support::Pty pty;
    ASSERT_TRUE(pty.ok());
    Feed feed(args({"--no-tcp", "--serial", pty.path().c_str(), "--interval", "50"}));
    // One sentence shows the feeder has opened and set up the line before its settings are read.
    ASSERT_FALSE(pty_lines(pty, 1).empty()) << feed.err();
    termios line{};
    // Terminal settings belong to the device, so reading them from the test's slave descriptor
    // gives what the feeder set.
    ASSERT_EQ(::tcgetattr(pty.slave(), &line), 0);
    EXPECT_EQ(line.c_iflag & IXON, 0u) << "an XOFF from the far side would stop the output";
    // With IXOFF set, the feeder's own side would send stop bytes when its input filled.
    EXPECT_EQ(line.c_iflag & IXOFF, 0u);
    // CRTSCTS would make output wait on the RTS/CTS handshake lines.
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.err();
}

// One XOFF byte from the far side, as noisy lines and some receivers send, is only a received
// byte: every output goes on. Had it stopped the line, each sentence would wait out the write
// wait and 100 sentences would take minutes; the bound here is only a timeout.
TEST(FeedBinary, XoffFromTheFarSideHoldsNoOutput) {
    test_support::Pty pty;
    ASSERT_TRUE(pty.ok());
    Socket datagrams(AF_INET, SOCK_DGRAM);
    const std::uint16_t udp_port = datagrams.bind_to("127.0.0.1");
    ASSERT_NE(udp_port, 0);
    const std::string to_udp = "127.0.0.1:" + std::to_string(udp_port);
    // 100 sentences at 20 ms take about 2 s when nothing holds the line.
    constexpr int kSentences = 100;
    Feed feed(args({"--tcp", "127.0.0.1:0", "--serial", pty.path().c_str(), "--udp", to_udp.c_str(),
                    "--stdout", "--interval", "20", "--count", "100"}));
    const std::uint16_t port = port_of(feed.wait_stderr_line("quarvel-feed: TCP on "));
    Socket client(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(client.connect_to("127.0.0.1", port));
    ASSERT_FALSE(pty_lines(pty, 1).empty()) << feed.err();
    // Sent from the far side after the first sentence has arrived, so it lands while the feeder is
    // writing.
    ASSERT_TRUE(pty.send("\x13"));
    // The far side keeps reading, so only flow control could hold the line. Read while the
    // feeder still sends: its close discards what the far side has not read yet.
    const std::string serial = pty_lines(pty, kSentences / 2);
    // pty_lines stops at the count, so exactly half of the sentences are expected.
    ASSERT_EQ(split_lines(serial).size(), static_cast<std::size_t>(kSentences / 2)) << feed.err();
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    EXPECT_EQ(split_lines(feed.out()).size(), static_cast<std::size_t>(kSentences));
    // The first sentence was already read above, so the serial bytes sit inside standard output
    // rather than at its start.
    EXPECT_NE(feed.out().find(serial), std::string::npos) << serial;
    EXPECT_TRUE(client.saw_end_of_file());
    EXPECT_TRUE(feed.out().ends_with(client.received()));
    datagrams.read_until([&] { return datagrams.reads() >= kSentences; });
    // Every sentence also went out as a datagram while the line had seen an XOFF.
    EXPECT_EQ(datagrams.received(), feed.out());
}

// --- Faults on purpose ---

// Everything the line carried until the feeder ended and closed it.
std::string pty_until_exit(const test_support::Pty& pty, Feed& feed) {
    // Reads in chunks of up to 4096 bytes with 100 ms waits while the feeder runs, then drains
    // until a read comes back empty.
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!feed.ended() && std::chrono::steady_clock::now() < deadline) {
        got += pty.receive(4096, 100ms);
    }
    // The test's own hold on the slave keeps what the feeder wrote last readable after it ended.
    for (std::string more = pty.receive(4096, 100ms); !more.empty();
         more = pty.receive(4096, 100ms)) {
        got += more;
    }
    return got;
}

// What one faulty run left on each place, kept so that two runs can be compared.
struct FaultyRun {
    std::string out;
    std::string serial;
    std::string err;
};

// One run with every byte fault on both outputs, the clock standing still so that only the
// faults could make two runs differ.
FaultyRun faulty_run(const char* seed) {
    test_support::Pty pty;
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that
    // returns void.
    EXPECT_TRUE(pty.ok());
    const test_support::FeedEnv frozen = {{"LD_PRELOAD", QUARVEL_FAKETIME_LIBRARY},
                                          {"FAKETIME", "2026-12-12 14:05:09"},
                                          {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                                          {"TZ", "UTC"},
                                          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    // The seven faults carry no output prefix, so each one applies to both standard output and the
    // serial line at 5% each.
    Feed feed(
        args({"--no-tcp",    "--stdout",      "--serial",  pty.path().c_str(), "--count",
              "300",         "--interval",    "1",         "--seed",           seed,
              "--fault",     "checksum:0.05", "--fault",   "truncate:0.05",    "--fault",
              "garble:0.05", "--fault",       "drop:0.05", "--fault",          "duplicate:0.05",
              "--fault",     "nocr:0.05",     "--fault",   "noise:0.05",       "--summary"}),
        {.env = frozen});
    FaultyRun run;
    // The line is drained while the feeder runs, before waiting for its exit.
    run.serial = pty_until_exit(pty, feed);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.err();
    run.out = feed.out();
    run.err = feed.err();
    return run;
}

// The summary's line for one output, from its ": " on (a serial port's path differs from run to
// run).
std::string summary_line(const std::string& err, const std::string& output) {
    // For the line "summary: serial /dev/pts/3: 990 sent, …" and the output "serial", the search
    // after the prefix lands on the ": " after the path. The result is ": 990 sent, …" up to the
    // newline.
    const std::string prefix = "quarvel-feed: summary: " + output;
    const std::size_t at = err.find(prefix);
    EXPECT_NE(at, std::string::npos) << output << " in " << err;
    if (at == std::string::npos) {
        // A missing line has already been recorded as a failure; an empty result then compares
        // unequal to a found one.
        return {};
    }
    const std::size_t colon = err.find(": ", at + prefix.size());
    // If no newline follows, the length is huge and substr takes the text to its end.
    return err.substr(colon, err.find('\n', at) - colon);
}

// Lines the independent checker refuses, cut at LF.
int spoilt_lines(const std::string& text) {
    // A dropped sentence leaves nothing to refuse, so only faults that change bytes are counted.
    int spoilt = 0;
    for (const std::string& line : split_lines(text)) {
        spoilt += test_support::check_telegram(line).ok ? 0 : 1;
    }
    return spoilt;
}

TEST(FeedBinary, TheSameSeedGivesByteIdenticalFaultsOnStdoutAndTheSerialLine) {
    const FaultyRun first = faulty_run("424242");
    const FaultyRun second = faulty_run("424242");
    // The seed in use is told on standard error.
    EXPECT_NE(first.err.find("quarvel-feed: seed 424242\n"), std::string::npos) << first.err;
    // Checked first, so the comparisons below cannot pass on output that no fault touched.
    ASSERT_GT(spoilt_lines(first.out), 0) << "no fault reached standard output";
    ASSERT_GT(spoilt_lines(first.serial), 0) << "no fault reached the serial line";
    // Compared as truths: a difference would print tens of kilobytes.
    EXPECT_TRUE(second.out == first.out) << "standard output differs between two runs";
    // Closing the port discards what the pseudo-terminal had not moved across yet, so the far
    // side may miss a different tail each run; what the line took is in the summary.
    const std::size_t common = std::min(first.serial.size(), second.serial.size());
    // The common prefix must cover more than half of standard output's size, so a short read
    // cannot make the comparison trivial.
    EXPECT_GT(common, first.out.size() / 2);
    EXPECT_TRUE(first.serial.compare(0, common, second.serial, 0, common) == 0)
        << "the serial line differs within its first " << common << " bytes";
    // The summary's counts are equal even where the line's tails differ.
    EXPECT_EQ(summary_line(second.err, "serial"), summary_line(first.err, "serial"));
    EXPECT_EQ(summary_line(second.err, "stdout"), summary_line(first.err, "stdout"));
    // Same sentences and same chances, but the outputs differ, so each output draws its faults on
    // its own.
    EXPECT_TRUE(first.serial != first.out) << "the two outputs share one random stream";
    // A seed one higher must change standard output.
    EXPECT_TRUE(faulty_run("424243").out != first.out) << "the seed changes nothing";
}

// rfind takes the last occurrence, which with one output is in the summary at the end of the run.
// stoull reads the leading digits, so "drop 97\n" gives 97. A missing text gives 0 after recording
// a failure.
std::uint64_t summary_number(const std::string& err, const std::string& before) {
    const std::size_t at = err.rfind(before);
    EXPECT_NE(at, std::string::npos) << before << " in " << err;
    return at == std::string::npos ? 0 : std::stoull(err.substr(at + before.size()));
}

TEST(FeedBinary, DroppedSentencesStillCountAndTheSummarySaysWhatWent) {
    // With drop at 0.5 over 200 sentences, some drops are all but certain.
    Feed feed(args({"--no-tcp", "--stdout", "--count", "200", "--interval", "1", "--fault",
                    "drop:0.5", "--fault", "duplicate:0.2", "--summary"}));
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    const std::string& err = feed.err();
    // The run is over, so this returns the seed line already captured.
    const std::string seed = feed.wait_stderr_line("quarvel-feed: seed ");
    ASSERT_FALSE(seed.empty()) << "a seed is drawn and named without --seed: " << err;
    // Composed counts every sentence, dropped ones included.
    EXPECT_NE(err.find("quarvel-feed: summary: seed " + seed + ", 200 sentences composed"),
              std::string::npos)
        << err;
    const std::uint64_t sent = summary_number(err, "summary: stdout: ");
    const std::uint64_t dropped = summary_number(err, "drop ");
    const std::uint64_t twice = summary_number(err, "duplicate ");
    // Each composed sentence is either sent or dropped.
    EXPECT_EQ(sent + dropped, 200u) << err;
    EXPECT_GT(dropped, 0u) << err;
    const std::vector<std::string> lines = split_lines(feed.out());
    // A duplicated sentence adds a line to standard output without adding to "sent".
    EXPECT_EQ(lines.size(), sent + twice) << err;
    for (const std::string& line : lines) {
        // Drop and duplicate never change a sentence's bytes.
        EXPECT_TRUE(test_support::check_telegram(line).ok) << line;
    }
    // The number after "sent, " is the bytes taken, duplicates included, e.g. "990 sent, 65000
    // bytes" gives 65000.
    EXPECT_EQ(summary_number(err, "sent, "), feed.out().size()) << "bytes taken";
}

// --- Refusals ---

TEST(FeedBinary, BadOptionsExitWithStatusTwoAndOneLine) {
    struct Row {
        const char* name;
        std::vector<const char*> args;
        const char* named;
    };
    // "--interval --count 1" must be refused as a missing value, not read with "--count" as the
    // interval. "--stdout=yes" gives a value to a flag that takes none.
    const Row rows[] = {
        {"unknown option", {"--bogus"}, "bogus"},
        {"number out of range", {"--interval", "0"}, "--interval"},
        {"malformed address", {"--udp", "300.1.1.1:9"}, "--udp"},
        {"no such frame", {"--frame", "oeste"}, "--frame"},
        {"no output", {"--no-tcp"}, "no output"},
        {"an option for a value", {"--interval", "--count", "1"}, "--interval: missing its value"},
        {"a value for a flag", {"--stdout=yes"}, "--stdout 'yes': takes no value"},
        {"fault without meaning there", {"--fault", "serial/reset:0.1"}, "--fault"},
        {"refused line",
         {"--serial", "/dev/null", "--data-bits", "8", "--stop-bits", "1.5"},
         "--stop-bits"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList list;
        for (const char* arg : row.args) {
            list << QString::fromUtf8(arg);
        }
        Feed feed(list);
        // Status 2 marks a refusal of what was given, apart from status 1 for failures while
        // running.
        ASSERT_EQ(feed.wait_exit(), 2);
        const std::string err = feed.err();
        EXPECT_TRUE(err.starts_with("quarvel-feed: ")) << err;
        EXPECT_NE(err.find(row.named), std::string::npos) << err;
        // Two lines: the refusal and the hint to ask for help.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
        EXPECT_TRUE(err.ends_with("\nTry 'quarvel-feed --help'.\n")) << err;
        // Nothing is sent from a refused run.
        EXPECT_EQ(feed.out(), "");
    }
}

// Started by its full path, as a service or a script starts it, the program still names itself
// as a user types it.
TEST(FeedBinary, HelpNamesTheProgramAsTyped) {
    Feed feed(args({"--help"}), {.wrapper = {"env"}});
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    // The usage line names the program plainly, not by a path.
    EXPECT_TRUE(feed.out().starts_with("Usage: quarvel-feed [options]\n")) << feed.out();
    // Help goes to standard output only.
    EXPECT_EQ(feed.err(), "");
}

TEST(FeedBinary, BadTrackRowsExitWithStatusTwoNamingTheLine) {
    struct Row {
        const char* name;
        const char* content;
        const char* named;
    };
    const Row rows[] = {
        {"missing field", "1,2,3\n4,5\n", "line 2: missing fields"},
        {"text in a number", "1,2,three\n", "line 1: z is not a number"},
        {"too many fields", "\n1,2,3,proa,x\n", "line 2: too many fields"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Feed feed(args({"--no-tcp", "--stdout", "--track", "-"}), {.input = row.content});
        // Same status 2 as bad options.
        ASSERT_EQ(feed.wait_exit(), 2);
        EXPECT_NE(feed.err().find(row.named), std::string::npos) << feed.err();
        EXPECT_EQ(feed.out(), "") << "nothing is sent from a refused track";
    }
}

// A port another program holds ends the run with status 1, in the feeder's words and with the
// command that shows who holds it.
TEST(FeedBinary, TakenPortExitsWithStatusOneAndSaysWhoToAsk) {
    Socket holder(AF_INET, SOCK_STREAM);
    const std::uint16_t port = holder.bind_to("127.0.0.1");
    // The port is bound and listening before the feeder tries to take it.
    ASSERT_EQ(::listen(holder.fd(), 1), 0);
    const std::string taken = "127.0.0.1:" + std::to_string(port);
    const std::string number = std::to_string(port);
    for (const char* option : {"--tcp", "--control"}) {
        SCOPED_TRACE(option);
        const bool tcp = std::string(option) == "--tcp";
        // Only the option under test is given the taken address.
        Feed feed(args({option, taken.c_str(), tcp ? "--stdout" : "--no-tcp"}));
        ASSERT_EQ(feed.wait_exit(), 1);
        // The whole of standard error is this one line: the option, the address, the bind error
        // and an ss command filtered on the port.
        EXPECT_EQ(feed.err(), "quarvel-feed: " + std::string(option) + " " + taken +
                                  ": another program listens on port " + number +
                                  " (bind: Address already in use); see which with: ss -ltnp "
                                  "'sport = :" +
                                  number + "'\n");
        EXPECT_EQ(feed.out(), "");
    }
}

// What the panel's "ERRO" box details for a port that will not open, in the C locale the feeder
// runs in here.
std::string panel_detail(const std::string& port) {
    // uselocale changes only this thread's locale, so the texts the component builds come out as
    // the feeder's do in the C locale; the previous locale is restored afterwards.
    const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = ::uselocale(c_locale);
    // Reads the same system sources for the port map that the component uses.
    const platform::PortMap map = platform::read_port_map(platform::system_port_map_sources());
    TZComm comm(nullptr);
    comm.set_port_map(&map);
    comm.Port = port;
    // Every port used here fails to open, which this call reports as 0.
    EXPECT_EQ(comm.OpenConnection(), 0) << port;
    // The detail the panel would show in its box.
    std::string detail = comm.LastErrorText();
    ::uselocale(previous);
    ::freelocale(c_locale);
    return detail;
}

TEST(FeedBinary, SerialPortThatWillNotOpenExitsWithStatusOneInThePanelsWords) {
    test_support::Pty pty;
    ASSERT_TRUE(pty.ok());
    // Another program holds the port the way the component does.
    ASSERT_EQ(::flock(pty.slave(), LOCK_EX | LOCK_NB), 0);
    QTemporaryDir dir;
    // The link points to a device that does not exist.
    const std::string dangling = dir.path().toStdString() + "/a-long-link-to-an-unplugged-port";
    ASSERT_EQ(::symlink("/dev/quarvel-no-such-port", dangling.c_str()), 0);

    struct Row {
        const char* name;
        std::string given;
        std::string detail;  // after "Não foi possível abrir conexão: "
    };
    // Each detail is built while the lock above is still held, so the "busy" row gets the panel's
    // text for a held port. After escapes, the COM250 row passes \\.\COM250 to the component.
    const Row rows[] = {
        {"busy", pty.path(), panel_detail(pty.path())},
        {"missing device", "/dev/quarvel-no", panel_detail("/dev/quarvel-no")},
        {"not a serial device", "/dev/null", panel_detail("/dev/null")},
        {"not in the port map", "COM250", panel_detail("\\\\.\\COM250")},
        // Too long for the component's Port, so it never gets that far: the failing call is ours.
        {"long link leading nowhere", dangling, dangling + ": realpath: No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty detail would let the comparison below pass on less.
        ASSERT_FALSE(row.detail.empty());
        Feed feed(
            QStringList{"--no-tcp", "--stdout", "--serial", QString::fromStdString(row.given)},
            {.env = {{"QUARVEL_SERIALCOMM", "/nonexistent"}}});
        ASSERT_EQ(feed.wait_exit(), 1) << feed.err();
        // Standard error must be exactly this one line, in the panel's words after the option and
        // the port as given.
        EXPECT_EQ(feed.err(), "quarvel-feed: --serial " + row.given +
                                  ": Não foi possível abrir conexão: " + row.detail + "\n");
        EXPECT_EQ(feed.out(), "");
    }
}

// --- Standard input and output as pipes ---

TEST(FeedBinary, StdoutNobodyReadsHoldsNeitherTcpNorSigterm) {
    // Standard output is a pipe that nobody reads, so it fills and stays full.
    Feed feed(args({"--tcp", "127.0.0.1:0", "--stdout", "--interval", "1"}),
              {.out = test_support::FeedStdout::Unread});
    const std::uint16_t port = port_of(feed.wait_stderr_line("quarvel-feed: TCP on "));
    ASSERT_NE(port, 0) << feed.err();
    Socket client(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(client.connect_to("127.0.0.1", port));
    // Far more than a pipe buffer of sentences: the pipe filled long before these arrived.
    ASSERT_TRUE(client.read_lines(3000)) << split_lines(client.received()).size();
    // The feeder says that standard output is not being read.
    EXPECT_NE(feed.wait_stderr_line("quarvel-feed: standard output is not read"), "");
    feed.signal(SIGTERM);
    // The full pipe holds neither the end nor the status.
    EXPECT_EQ(feed.wait_exit(), 0) << feed.err();
    EXPECT_TRUE(client.saw_end_of_file());
}

// A harness that keeps the feeder's standard error in a pipe and reads it now and then, or only
// at the end: the sentence log (-v) fills the pipe within a second, and neither the feed nor the
// end may wait for it. What could not wait is counted and told once the pipe is read again.
TEST(FeedBinary, StderrNobodyReadsHoldsNeitherTcpNorSigterm) {
    // -v logs each sentence to standard error, which fills its pipe once reading is paused.
    Feed feed(args({"--tcp", "127.0.0.1:0", "-v", "--interval", "1"}));
    const std::uint16_t port = port_of(feed.wait_stderr_line("quarvel-feed: TCP on "));
    ASSERT_NE(port, 0) << feed.err();
    Socket client(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(client.connect_to("127.0.0.1", port));
    // The harness stops reading standard error.
    feed.pause_stderr(true);
    // Each sentence logged: far more lines than a pipe holds.
    ASSERT_TRUE(client.read_lines(3000)) << split_lines(client.received()).size();

    feed.pause_stderr(false);
    // Returns the rest of the line, e.g. "123 lines left out".
    const std::string told = feed.wait_stderr_line("quarvel-feed: standard error was not read: ");
    EXPECT_TRUE(told.ends_with(" lines left out")) << told;
    // The leading "0" makes text without digits parse as 0, so the check fails instead of
    // throwing; "0123 lines…" gives 123.
    EXPECT_GT(std::stoul("0" + told), 0u) << told;
    // The log goes on after the count, in whole lines.
    const std::size_t gap = feed.err().rfind('\n', feed.err().find(told)) + 1;
    // A sentence logged after the count shows the log went on.
    EXPECT_TRUE(test_support::wait_until(
        [&] { return feed.err().find("quarvel.telegram: ", gap) != std::string::npos; },
        test_support::Wait{kWait}));
    for (const std::string& line : split_lines(feed.err().substr(gap))) {
        EXPECT_TRUE(!line.ends_with('\n') || line.starts_with("quarvel-feed: ") ||
                    line.starts_with("quarvel.telegram: "))
            << line;
    }

    // Paused again and run to 6000 lines, so the end also meets a full pipe.
    feed.pause_stderr(true);
    ASSERT_TRUE(client.read_lines(6000)) << split_lines(client.received()).size();
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text();
    EXPECT_TRUE(client.saw_end_of_file());
}

TEST(FeedBinary, StandardInputRowsThroughCatNoneLost) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/rows.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // At a 1 ms interval, 100000 rows take at least 100 s, which is why the wait below is 300 s.
    constexpr int kRows = 100000;
    for (int i = 0; i < kRows; ++i) {
        file.write(QByteArray::number(i) + ",0,0\n");
    }
    file.close();
    Feed feed(args({"--no-tcp", "--track", "-", "--stdout", "--interval", "1"}),
              {.input_command = "exec cat '" + path.toStdString() + "'"});
    ASSERT_EQ(feed.wait_exit(300s), 0) << feed.err();
    const std::vector<std::string> got = coordinates(feed.out());
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kRows));
    // Samples rows 0, 997, 1994 and so on; the last row is checked on its own below.
    for (int i = 0; i < kRows; i += 997) {
        // Row i has x = i, so its sentence reads "H i.00,0.00,0.00".
        ASSERT_EQ(got[static_cast<std::size_t>(i)], "H " + std::to_string(i) + ".00,0.00,0.00");
    }
    EXPECT_EQ(got.back(), "H " + std::to_string(kRows - 1) + ".00,0.00,0.00");
}

TEST(FeedBinary, StandardInputRowsAfterPausesAllArrive) {
    Feed feed(args({"--no-tcp", "--track", "-", "--stdout", "--interval", "50"}),
              {.input_command = "printf '1,2,3\\n'; sleep 1.5; printf '4,5,6\\n'"});
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    const std::vector<std::string> got = coordinates(feed.out());
    ASSERT_GE(got.size(), 3u) << "the first row holds while the second is awaited";
    EXPECT_EQ(got.front(), "H 1.00,2.00,3.00");
    EXPECT_EQ(got.back(), "H 4.00,5.00,6.00");
    // After the last row, input ends and the run ends, so that row is sent only once.
    EXPECT_EQ(std::count(got.begin(), got.end(), "H 4.00,5.00,6.00"), 1);
}

TEST(FeedBinary, EndlessStandardInputKeepsSendingAndEndsOnSigterm) {
    Feed feed(args({"--no-tcp", "--track", "-", "--stdout", "--interval", "1"}),
              {.input_command = "exec yes 1,2,3"});
    // yes never ends its output, so only the signal below stops the run.
    ASSERT_TRUE(feed.wait_stdout_lines(500)) << feed.err();
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.err();
}

TEST(FeedBinary, BadStandardInputRowAfterGoodOnesExitsWithItsLine) {
    Feed feed(
        args({"--no-tcp", "--track", "-", "--stdout", "--interval", "10"}),
        {.input_command = "printf '1,2,3\\n4,5,6\\n'; sleep 0.5; printf '7,8\\n'; exec sleep 30"});
    ASSERT_EQ(feed.wait_exit(), 2) << feed.err();
    EXPECT_NE(feed.err().find("--track -: line 3: missing fields"), std::string::npos)
        << feed.err();
    // The two good rows' sentences went out before the refusal.
    EXPECT_GE(coordinates(feed.out()).size(), 2u);
}

TEST(FeedBinary, RaisesItsDescriptorLimitForAThousandClients) {
    // The test process itself needs more descriptors than usual for 1100 client sockets.
    ASSERT_FALSE(platform::raise_open_files_limit().failed());
    Feed feed(
        args({"--tcp", "127.0.0.1:0", "--interval", "50"}),
        {.out = test_support::FeedStdout::Unread, .wrapper = {"prlimit", "--nofile=1024:4096"}});
    const std::uint16_t port = port_of(feed.wait_stderr_line("quarvel-feed: TCP on "));
    ASSERT_NE(port, 0) << feed.err();
    constexpr int kClients = 1100;
    std::vector<std::unique_ptr<Socket>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Socket>(AF_INET, SOCK_STREAM));
        ASSERT_TRUE(clients.back()->connect_to("127.0.0.1", port)) << i;
    }
    std::vector<pollfd> waiting;
    for (const auto& client : clients) {
        waiting.push_back({client->fd(), POLLIN, 0});
    }
    int fed = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (fed < kClients && std::chrono::steady_clock::now() < deadline) {
        ::poll(waiting.data(), waiting.size(), 100);
        for (pollfd& p : waiting) {
            char byte = 0;
            if (p.fd >= 0 && (p.revents & POLLIN) != 0 && ::recv(p.fd, &byte, 1, 0) == 1) {
                ++fed;
                // poll ignores negative descriptors, so a client that got its first byte is
                // counted only once.
                p.fd = -1;
            }
        }
    }
    EXPECT_EQ(fed, kClients);
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.err();
}

// --- Addresses ---

TEST(FeedBinary, ScopedIpv6UdpAndMappedTcpAddresses) {
    Socket receiver(AF_INET6, SOCK_DGRAM);
    const std::uint16_t udp_port = receiver.bind_to("::1");
    ASSERT_NE(udp_port, 0);
    // "%lo" is the zone index that names the loopback interface for the link to ::1.
    const std::string udp = "[::1%lo]:" + std::to_string(udp_port);
    // An IPv4-mapped IPv6 listen address, reached below by a plain IPv4 client.
    Feed feed(QStringList{"--tcp", "[::ffff:127.0.0.1]:0", "--udp", QString::fromStdString(udp),
                          "--interval", "20"});
    const std::uint16_t port = port_of(feed.wait_stderr_line("quarvel-feed: TCP on "));
    ASSERT_NE(port, 0) << feed.err();
    Socket client(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(client.connect_to("127.0.0.1", port));
    EXPECT_TRUE(client.read_lines(1));
    // read_lines works on a datagram socket too, since it only looks at the bytes received.
    EXPECT_TRUE(receiver.read_lines(1)) << feed.err();
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.err();
}

// --- What the feeder tells ---

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Each search restarts one byte past the last match, so overlapping matches count too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(FeedBinary, StartLinesNameEachOutputAndQuietKeepsTheReadyLine) {
    test_support::Pty pty;
    ASSERT_TRUE(pty.ok());
    Socket receiver(AF_INET, SOCK_DGRAM);
    const std::string udp = "127.0.0.1:" + std::to_string(receiver.bind_to("127.0.0.1"));
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-q" : "without -q");
        QStringList list{
            "--tcp",       "127.0.0.1:0", "--serial", QString::fromStdString(pty.path()),
            "--baud",      "4800",        "--parity", "even",
            "--data-bits", "7",           "--udp",    QString::fromStdString(udp),
            "--stdout",    "--count",     "1",        "--interval",
            "10"};
        if (quiet) {
            list << QStringLiteral("-q");
        }
        Feed feed(list);
        ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
        const std::string err = feed.err();
        // The port the system chose is told even with -q: nobody could reach it otherwise.
        EXPECT_NE(err.find("quarvel-feed: TCP on 127.0.0.1:"), std::string::npos) << err;
        EXPECT_NE(err.find("quarvel-feed: ready: "), std::string::npos) << err;
        // Baud 4800, 7 data bits and even parity are told as "4800 7E1", the stop bits being left
        // at 1.
        const std::string told[] = {"quarvel-feed: serial " + pty.path() + " 4800 7E1\n",
                                    "quarvel-feed: UDP to " + udp + "\n", "quarvel-feed: stdout\n"};
        for (const std::string& line : told) {
            // Each output is told once without -q and not at all with it.
            EXPECT_EQ(occurrences(err, line), quiet ? 0u : 1u) << line << " in\n" << err;
        }
        // No fault asked for: no seed shapes the run, so none is named.
        EXPECT_EQ(occurrences(err, "seed"), 0u) << err;
        if (quiet) {
            // With -q, only the TCP line and the ready line remain.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
        }
        // Drains what this run left on the line, so the next pass starts empty.
        while (!pty.read_line(std::chrono::milliseconds(100)).empty()) {
        }
    }
}

TEST(FeedBinary, VerboseTellsEachSentenceAndIsOffByDefault) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "-v" : "without -v");
        QStringList list = args({"--no-tcp", "--stdout", "--count", "3", "--interval", "10"});
        if (verbose) {
            list << QStringLiteral("-v");
        }
        // Sets the logging rules empty for the feeder, so rules from the test's environment cannot
        // turn the sentence category on or off.
        Feed feed(list, {.env = {{"QT_LOGGING_RULES", ""}}});
        ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
        const std::string err = feed.err();
        EXPECT_EQ(occurrences(err, "quarvel.telegram: $PXTQSSB,"), verbose ? 3u : 0u) << err;
        // Standard output alone was asked for: no place for the panel's serial port and server.
        EXPECT_EQ(occurrences(err, " | stdout: written\n"), verbose ? 3u : 0u) << err;
        // " | " appears only in the per-sentence lines.
        EXPECT_EQ(occurrences(err, " | "), verbose ? 3u : 0u) << err;
    }
}

// The line vanishes as an unplugged adapter does: the master side closes and writes give EIO.
TEST(FeedBinary, SerialDeviceGoneIsToldOnceWhileTheOtherOutputsGoOn) {
    test_support::Pty pty;
    ASSERT_TRUE(pty.ok());
    Feed feed(QStringList{"--no-tcp", "--serial", QString::fromStdString(pty.path()), "--stdout",
                          "--interval", "20"});
    ASSERT_TRUE(feed.wait_stdout_lines(2)) << feed.err();
    EXPECT_FALSE(pty.read_line().empty());
    pty.close_master();
    const std::string failing = "quarvel-feed: serial " + pty.path() + ": failing: ";
    // Waits for the line that says the serial output is failing, and returns its reason.
    const std::string reason = feed.wait_stderr_line(failing);
    EXPECT_NE(reason.find("(write: Input/output error)"), std::string::npos) << feed.err();
    const std::size_t sent = split_lines(feed.out()).size();
    // Standard output goes on for at least ten more sentences without the serial line.
    EXPECT_TRUE(feed.wait_stdout_lines(sent + 10)) << "stdout goes on without the serial line";
    // Told once, although each later sentence fails on the serial line too.
    EXPECT_EQ(occurrences(feed.err(), failing), 1u) << feed.err();
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.err();
}

// A loopback port nobody listens on answers with ICMP, seen as ECONNREFUSED; once somebody
// listens the datagrams are taken again.
TEST(FeedBinary, RefusedUdpDestinationIsToldOnceAndItsRecoveryToo) {
    std::uint16_t port = 0;
    {
        Socket probe(AF_INET, SOCK_DGRAM);
        // The probe is closed at the closing brace, leaving a port that nobody listens on.
        port = probe.bind_to("127.0.0.1");
    }
    ASSERT_NE(port, 0);
    const std::string udp = "127.0.0.1:" + std::to_string(port);
    Feed feed(QStringList{"--no-tcp", "--udp", QString::fromStdString(udp), "--stdout",
                          "--interval", "20"});
    const std::string failing = "quarvel-feed: udp " + udp + ": failing: ";
    EXPECT_NE(feed.wait_stderr_line(failing).find("Connection refused"), std::string::npos)
        << feed.err();
    // The failing destination holds up neither the run nor standard output.
    EXPECT_TRUE(feed.wait_stdout_lines(split_lines(feed.out()).size() + 10)) << feed.err();
    EXPECT_EQ(occurrences(feed.err(), failing), 1u) << "once per episode: " << feed.err();

    Socket listener(AF_INET, SOCK_DGRAM);
    // Binds the same port the feeder has been sending to.
    ASSERT_EQ(listener.bind_to("127.0.0.1", port), port);
    const std::string working = "quarvel-feed: udp " + udp + ": working again after ";
    EXPECT_NE(feed.wait_stderr_line(working).find("failed sentences"), std::string::npos)
        << feed.err();
    EXPECT_TRUE(listener.read_lines(3));
    EXPECT_TRUE(feed.wait_stdout_lines(split_lines(feed.out()).size() + 5)) << feed.err();
    // Recovering does not tell the failure a second time.
    EXPECT_EQ(occurrences(feed.err(), failing), 1u) << feed.err();
    EXPECT_EQ(occurrences(feed.err(), working), 1u) << feed.err();
    feed.signal(SIGTERM);
    EXPECT_EQ(feed.wait_exit(), 0) << feed.err();
}

// /dev/full as standard output: every write fails with ENOSPC.
TEST(FeedBinary, FullStandardOutputIsToldOnceQuietSilencesItStrictEndsWithOne) {
    const std::string line = "quarvel-feed: stdout: failing: write: No space left on device\n";
    struct Row {
        const char* name;
        const char* extra;
        int status;
        std::size_t lines;
    };
    // The third and fourth rows have status 1 and get --strict added below; the fourth also passes
    // -q, yet the failure is still told.
    const Row rows[] = {{"told once", nullptr, 0, 1},
                        {"-q says nothing", "-q", 0, 0},
                        {"--strict ends the run", "--strict", 1, 1},
                        {"--strict with -q still says why", "-q", 1, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList list = args({"--no-tcp", "--stdout", "--count", "20", "--interval", "5"});
        if (row.extra != nullptr) {
            list << QString::fromUtf8(row.extra);
        }
        if (row.status == 1) {
            list << QStringLiteral("--strict");
        }
        // /dev/full stands in for standard output.
        Feed feed(list, {.stdout_file = "/dev/full"});
        ASSERT_EQ(feed.wait_exit(), row.status) << feed.err();
        EXPECT_EQ(occurrences(feed.err(), line), row.lines) << feed.err();
        if (row.status == 1) {
            // With --strict, nothing is told after the failure.
            EXPECT_TRUE(feed.err().ends_with(line)) << "the failure is the last word";
        }
    }
}

TEST(FeedBinary, StrictEndsWithStatusOneAtTheFirstUdpRefusal) {
    std::uint16_t port = 0;
    {
        Socket probe(AF_INET, SOCK_DGRAM);
        port = probe.bind_to("127.0.0.1");
    }
    const std::string udp = "127.0.0.1:" + std::to_string(port);
    // Without --stdout, the UDP destination and TCP are the only outputs.
    Feed feed(QStringList{"--udp", QString::fromStdString(udp), "--tcp", "127.0.0.1:0",
                          "--interval", "20", "--strict"});
    ASSERT_EQ(feed.wait_exit(), 1) << feed.err();
    const std::string failing = "quarvel-feed: udp " + udp + ": failing: ";
    // Told once before the run ends with status 1.
    EXPECT_EQ(occurrences(feed.err(), failing), 1u) << feed.err();
    EXPECT_NE(feed.err().find("Connection refused"), std::string::npos) << feed.err();
}

// `quarvel-feed --stdout | head -n 3`: a real pipe whose reader reads three lines and goes away.
TEST(FeedBinary, ReaderOfStandardOutputGoingAwayEndsTheRunWithZero) {
    Feed feed(args({"--tcp", "127.0.0.1:0", "--stdout", "--interval", "10"}));
    // The TCP port, from standard error, for a client that must see end-of-file.
    const std::uint16_t port = port_of(feed.wait_stderr_line("quarvel-feed: TCP on "));
    ASSERT_NE(port, 0) << feed.err();
    Socket client(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(client.connect_to("127.0.0.1", port));
    ASSERT_TRUE(client.read_lines(1));
    // Three lines out before the reader goes away.
    ASSERT_TRUE(feed.wait_stdout_lines(3)) << feed.err();
    // The reader of standard output goes away.
    feed.close_stdout();
    EXPECT_EQ(feed.wait_exit(), 0)
        << "the feeder went on without a reader, or died: " << feed.status_text();
    EXPECT_TRUE(client.saw_end_of_file()) << "a TCP client is told the run is over";
}

}  // namespace
