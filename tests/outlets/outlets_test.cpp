// One sentence handed to every outlet at once, through real channels: a pseudo-terminal as the
// serial line, loopback TCP clients, a UDP receiver and a pipe as standard output; and what the
// Delivery and the log line say each did.
#include "outlets/outlets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "outlets/serial_line.h"
#include "outlets/stdout_outlet.h"
#include "outlets/tcp_server.h"
#include "outlets/telegram_log.h"
#include "platform/unique_fd.h"
#include "telegram/telegram.h"
#include "tests/support/delivered.h"
#include "tests/support/loopback_client.h"
#include "tests/support/pty.h"
#include "tests/support/wait.h"
#include "zcomm/zcomm.h"

namespace {

using test_support::LoopbackClient;
using test_support::serial_delivered;
using test_support::stdout_delivered;
using test_support::tcp_delivered;
using test_support::udp_delivered;
using test_support::wait_until;

// The sentence composed from 14:05:09.123 and the values 12.5, -3 and 40 in the North frame. Log
// lines carry it without its last two characters, its line end.
const std::string kSentence =
    telegram::compose_telegram_text({14, 5, 9, 123}, 12.5, -3, 40, telegram::ReferenceFrame::North);

// Port 0 asks the system for a free port, which is read back later through bound_port.
outlets::Endpoint loopback(std::uint16_t port) {
    return {*platform::parse_ip_address("127.0.0.1"), port};
}

// A UDP socket bound to a free loopback port, read without waiting.
class UdpReceiver {
  public:
    // Binding to port 0 lets the kernel pick the port, and getsockname reads the choice back. If
    // either call fails, port_ stays 0, which the test rejects.
    UdpReceiver() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    std::uint16_t port() const { return port_; }
    // One datagram, or "" when none arrives within the wait.
    std::string receive() const {
        // Waits up to 5 s. On a timeout or a poll error, an empty string comes back.
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            return {};
        }
        char buffer[512];
        // One recv returns one datagram, of up to 512 bytes here.
        const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

  private:
    platform::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

TEST(Outlets, EveryOutletGetsTheSentenceAndTheDeliverySaysWhatEachDid) {
    test_support::Pty pty;
    ASSERT_TRUE(pty.ok());
    // The pseudo-terminal's path is used as the serial port. If comm is null, the open failed and
    // error says why.
    outlets::OpenedLine line = outlets::open_serial_line({.port = pty.path()}, nullptr);
    ASSERT_TRUE(line.comm) << line.error;
    outlets::OpenedServer server = outlets::open_tcp_server(loopback(0));
    ASSERT_TRUE(server.server) << server.error;
    LoopbackClient first(server.server->bound_port());
    LoopbackClient second(server.server->bound_port());
    // Both clients must be accepted before delivery, or the report would count fewer.
    ASSERT_TRUE(wait_until([&] { return server.server->connected_clients() == 2; }));
    UdpReceiver receiver;
    ASSERT_NE(receiver.port(), 0);
    int pipe_fds[2];
    // The write end of the pipe serves as standard output, and the read end lets the test see what
    // arrived.
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    platform::UniqueFd pipe_out(pipe_fds[0]);
    platform::UniqueFd pipe_in(pipe_fds[1]);
    outlets::StdoutOutlet out(pipe_in.get());

    // The checks below expect the Delivery to list the outlets in the order they are added:
    // serial, TCP, UDP, stdout.
    outlets::Outlets road;
    road.add(std::make_unique<outlets::SerialOutlet>(line.comm.get()));
    road.add(std::make_unique<outlets::TcpOutlet>(server.server.get()));
    platform::SysError error;
    // On failure, open returns null and fills error, which the assertion prints.
    auto udp = outlets::UdpOutlet::open(loopback(receiver.port()), 1, error);
    ASSERT_TRUE(udp) << platform::describe(error);
    road.add(std::move(udp));
    road.add(out);

    const outlets::Delivery delivery = road.deliver(kSentence);

    ASSERT_EQ(delivery.size(), 4u);
    const outlets::Report& serial = delivery[0].report;
    EXPECT_EQ(delivery[0].name, "serial " + pty.path());
    EXPECT_EQ(delivery[0].kind, outlets::OutletKind::Serial);
    EXPECT_TRUE(serial.offered);
    EXPECT_EQ(serial.bytes_offered, kSentence.size());
    EXPECT_EQ(serial.bytes_taken, kSentence.size());
    EXPECT_TRUE(serial.whole);
    EXPECT_EQ(pty.read_line(), kSentence);
    const outlets::Report& tcp = delivery[1].report;
    EXPECT_EQ(delivery[1].kind, outlets::OutletKind::Tcp);
    EXPECT_TRUE(tcp.offered);
    EXPECT_EQ(tcp.connected, 2);
    EXPECT_EQ(tcp.reached, 2);
    // Both clients must receive the same whole sentence. wait_for_bytes allows for loopback delay.
    for (LoopbackClient* client : {&first, &second}) {
        ASSERT_TRUE(client->wait_for_bytes(kSentence.size()));
        EXPECT_EQ(client->received(), kSentence);
    }
    const outlets::Report& datagram = delivery[2].report;
    EXPECT_TRUE(datagram.went) << platform::describe(datagram.error);
    EXPECT_FALSE(datagram.error.failed()) << platform::describe(datagram.error);
    EXPECT_EQ(delivery[2].name, "udp 127.0.0.1:" + std::to_string(receiver.port()));
    EXPECT_EQ(receiver.receive(), kSentence);
    EXPECT_EQ(delivery[3].name, "stdout");
    EXPECT_TRUE(delivery[3].report.went);
    char piped[256] = {};
    // The sentence was written once into an empty pipe, so a single read returns it whole.
    EXPECT_EQ(::read(pipe_out.get(), piped, sizeof piped), static_cast<ssize_t>(kSentence.size()));
    EXPECT_EQ(std::string(piped), kSentence);
    outlets::drain_and_close(*line.comm);
}

TEST(Outlets, AClosedPortAndAServerThatDoesNotListenAreSkipped) {
    // A TZComm built with nullptr is never opened, and a TServerSocket never made active does not
    // listen. Neither is offered the sentence.
    TZComm closed(nullptr);
    net::TServerSocket idle;
    outlets::Outlets road;
    road.add(std::make_unique<outlets::SerialOutlet>(&closed));
    road.add(std::make_unique<outlets::TcpOutlet>(&idle));
    const outlets::Delivery delivery = road.deliver(kSentence);
    ASSERT_EQ(delivery.size(), 2u);
    EXPECT_FALSE(delivery[0].report.offered);
    EXPECT_FALSE(delivery[1].report.offered);
    // The log line is the sentence without its line end, followed by one " | " part per outlet.
    EXPECT_EQ(outlets::telegram_log_line(kSentence, delivery),
              kSentence.substr(0, kSentence.size() - 2) + " | serial: closed | tcp: off");
}

// A client that has gone is closed at once but leaves the list only after the current event;
// a sentence sent in between must not count it.
TEST(Outlets, TheClientCountLeavesOutConnectionsAwaitingRemoval) {
    outlets::OpenedServer server = outlets::open_tcp_server(loopback(0));
    ASSERT_TRUE(server.server) << server.error;
    LoopbackClient staying(server.server->bound_port());
    auto leaving = std::make_unique<LoopbackClient>(server.server->bound_port());
    ASSERT_TRUE(wait_until([&] { return server.server->connected_clients() == 2; }));
    leaving->close();
    // Handles the close without running the queued removal.
    ASSERT_TRUE(wait_until(
        [&] {
            server.server->process_ready();
            return server.server->connected_clients() == 1;
        },
        {.events = test_support::Events::Hold}));
    ASSERT_EQ(server.server->active_connections(), 2);

    outlets::Outlets road;
    road.add(std::make_unique<outlets::TcpOutlet>(server.server.get()));
    // Only the live client is counted and reached, so the log says "1 client", not 2.
    const outlets::Delivery delivery = road.deliver(kSentence);
    ASSERT_EQ(delivery.size(), 1u);
    EXPECT_EQ(delivery[0].report.connected, 1);
    EXPECT_EQ(delivery[0].report.reached, 1);
    EXPECT_NE(outlets::telegram_log_line(kSentence, delivery).find(" | tcp: 1 client"),
              std::string::npos);
}

TEST(TelegramLog, OneLineTellsWhatEachOutletDid) {
    const std::string body = kSentence.substr(0, kSentence.size() - 2);
    platform::SysError refused{"send", ECONNREFUSED, {}};
    struct Row {
        const char* name;
        outlets::Delivery delivery;
        std::string tail;
    };
    // A serial name is printed as given, so a COM device name keeps its backslashes. "1 client" is
    // singular and "0 clients" plural, and a delivery with no serial entry reads "serial: closed".
    // In the last row the log puts serial and TCP first, then stdout, even though stdout was
    // delivered first.
    const Row rows[] = {
        {"panel, all taken, two clients",
         {serial_delivered("\\\\.\\COM7", 66, 66), tcp_delivered(2, 2)},
         " | serial \\\\.\\COM7: all 66 bytes taken | tcp: 2 clients"},
        {"a line that took part of it, one client",
         {serial_delivered("/dev/ttyUSB0", 66, 40), tcp_delivered(1, 1)},
         " | serial /dev/ttyUSB0: not all of 66 bytes taken | tcp: 1 client"},
        {"feeder with UDP and stdout",
         {tcp_delivered(0, 0), udp_delivered("127.0.0.1:10110"), udp_delivered("[::1]:9", refused),
          stdout_delivered(false, false)},
         " | serial: closed | tcp: 0 clients | udp 127.0.0.1:10110: sent | udp [::1]:9: " +
             platform::describe(refused) + " | stdout: not written"},
        {"the panel's two places come first, whatever the order delivered",
         {stdout_delivered(false, true), tcp_delivered(1, 1),
          serial_delivered("/dev/pts/3", 66, 66)},
         " | serial /dev/pts/3: all 66 bytes taken | tcp: 1 client | stdout: dropped"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outlets::telegram_log_line(kSentence, row.delivery), body + row.tail);
    }
}

TEST(SerialLine, WhereAFeedersPortNameLeads) {
    QTemporaryDir dir;
    test_support::Pty pty;
    ASSERT_TRUE(pty.ok());
    // A symlink whose path is over fifteen characters long, pointing at the pty.
    const std::string long_link = dir.path().toStdString() + "/a-link-longer-than-fifteen";
    ASSERT_EQ(::symlink(pty.path().c_str(), long_link.c_str()), 0);
    const std::string long_missing = dir.path().toStdString() + "/no-such-device-anywhere";
    struct Row {
        const char* name;
        std::string given;
        std::string port;  // empty: refused
    };
    // A COM name with a number becomes a device path and keeps its case. A long path is resolved
    // through its link, and refused when nothing exists there. A short path passes unchanged even
    // if it is missing, and "COM" alone is treated as a path.
    const Row rows[] = {
        {"a COM name keeps its case", "com7", "\\\\.\\com7"},
        {"a long link resolves to its device", long_link, pty.path()},
        {"a short missing path goes as it is", "/dev/nothing", "/dev/nothing"},
        {"a long missing path is refused", long_missing, ""},
        {"COM without a number is a path", "COM", "COM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const outlets::SerialTarget target = outlets::resolve_serial_port(row.given);
        EXPECT_EQ(target.port, row.port);
        // For refused rows the error must begin with kOpenFailedText, then the given path, then ":
        // ".
        if (row.port.empty()) {
            EXPECT_TRUE(target.error.starts_with(std::string(outlets::kOpenFailedText) + ": " +
                                                 row.given + ": "))
                << target.error;
        }
    }
}

TEST(SerialLine, AFailedOpenReadsAsThePanelsBox) {
    // A missing device leaves comm empty, and the error begins with the same refusal text followed
    // by the path.
    const outlets::OpenedLine line = outlets::open_serial_line({.port = "/dev/nothing"}, nullptr);
    EXPECT_FALSE(line.comm);
    EXPECT_TRUE(line.error.starts_with(std::string(outlets::kOpenFailedText) + ": /dev/nothing"))
        << line.error;
}

}  // namespace
