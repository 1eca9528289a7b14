// The broadcast server against real loopback clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "net/server_socket.h"
#include "panel/form1.h"
#include "platform/open_files_limit.h"
#include "tests/support/loopback_client.h"
#include "tests/support/pty.h"
#include "tests/support/wait.h"

namespace {

using net::TCustomWinSocket;
using net::TErrorEvent;
using test_support::Connect;
using test_support::LoopbackClient;
using test_support::numbered_line;
using test_support::wait_until;

struct ReportedError {
    TCustomWinSocket* socket;
    TErrorEvent kind;
    int code;
};

std::uint16_t peer_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Inode of the socket behind fd, to find it later in /proc/self/fd.
ino_t socket_inode(int fd) {
    struct stat status {};
    ::fstat(fd, &status);
    return status.st_ino;
}

bool process_holds_socket(ino_t inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* dir = ::opendir("/proc/self/fd");
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        char target[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0 && wanted == target) {
            found = true;
        }
    }
    ::closedir(dir);
    return found;
}

// The lowest descriptor number not in use: a soft limit of this value makes the
// next descriptor fail with EMFILE.
rlim_t lowest_free_descriptor() {
    const int fd = ::dup(0);
    ::close(fd);
    return static_cast<rlim_t>(fd);
}

// Lowers the soft limit of open files for the scope of a test.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { restore(); }
    void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

  private:
    rlimit saved_{};
};

class ServerSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The main window's handler, behind a recorder.
        server.OnClientError = [this](QObject* sender, TCustomWinSocket* socket, TErrorEvent kind,
                                      int& code) {
            errors.push_back({socket, kind, code});
            TForm1::ServerSocketClientError(sender, socket, kind, code);
        };
        server.setPort(0);
        server.setActive(true);
        port = server.bound_port();
        ASSERT_NE(port, 0);
    }

    // A client the server has accepted (its connection is the newest entry).
    std::unique_ptr<LoopbackClient> accepted_client(int receive_buffer = 0) {
        const int before = server.active_connections();
        auto client = std::make_unique<LoopbackClient>(port, receive_buffer);
        EXPECT_TRUE(client->ok());
        EXPECT_TRUE(wait_until([&] { return server.active_connections() == before + 1; }));
        return client;
    }

    void broadcast(const std::string& text) { net::write_to_every_client(server, text.c_str()); }

    net::TServerSocket server;
    std::vector<ReportedError> errors;
    std::uint16_t port = 0;
};

TEST_F(ServerSocketTest, TwoClientsGetIdenticalBytesAndTheOlderIsListedFirst) {
    auto older = accepted_client();
    auto newer = accepted_client();
    ASSERT_EQ(server.active_connections(), 2);
    EXPECT_EQ(peer_port(server.connection(0)->handle()), older->local_port());
    EXPECT_EQ(peer_port(server.connection(1)->handle()), newer->local_port());

    std::string expected;
    for (int i = 0; i < 3; ++i) {
        broadcast(numbered_line(i));
        expected += numbered_line(i);
    }
    ASSERT_TRUE(older->wait_for_bytes(expected.size()));
    ASSERT_TRUE(newer->wait_for_bytes(expected.size()));
    EXPECT_EQ(older->received(), expected);
    EXPECT_EQ(newer->received(), expected);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ServerSocketTest, LateClientGetsTheNextTelegramAndNoneBefore) {
    auto early = accepted_client();
    broadcast(numbered_line(1));
    auto late = accepted_client();
    broadcast(numbered_line(2));

    ASSERT_TRUE(early->wait_for_bytes(2 * numbered_line(1).size()));
    ASSERT_TRUE(late->wait_for_bytes(numbered_line(2).size()));
    EXPECT_EQ(early->received(), numbered_line(1) + numbered_line(2));
    EXPECT_EQ(late->received(), numbered_line(2));
}

TEST_F(ServerSocketTest, ClientDataGetsNoReplyAndStaysUnread) {
    auto talker = accepted_client();
    const std::string garbage = "$GARBAGE,1,2,3*00\r\nhello?\r\n";
    ASSERT_EQ(talker->send_without_blocking(garbage), garbage.size());
    test_support::run_loop_passes(20);
    EXPECT_TRUE(talker->drain());
    EXPECT_EQ(talker->received(), "") << "the server answered client data";

    broadcast(numbered_line(7));
    ASSERT_TRUE(talker->wait_for_bytes(numbered_line(7).size()));
    EXPECT_EQ(talker->received(), numbered_line(7));

    int unread = 0;
    ASSERT_EQ(::ioctl(server.connection(0)->handle(), FIONREAD, &unread), 0);
    EXPECT_EQ(unread, static_cast<int>(garbage.size())) << "the server read client data";
    EXPECT_EQ(server.active_connections(), 1);
}

// A 99-character line (the longest telegram), distinct per sequence number.
std::string long_line(int sequence, std::size_t length = 99) {
    std::string line = numbered_line(sequence);
    line.insert(line.size() - 2, length - line.size(), '.');
    return line;
}

int queued_bytes(int fd, unsigned long request) {
    int bytes = 0;
    ::ioctl(fd, request, &bytes);
    return bytes;
}

// A client that stops reading until its buffers are full, then reads again, round after round.
// On loopback every byte taken for it sits in the server's unsent queue, in the rest kept for it,
// or in its receive queue: once their sum falls a line behind what was broadcast, telegrams were
// dropped for it. Every line it gets must be whole, the other client must get every one.
TEST_F(ServerSocketTest, StuckClientGetsOnlyWholeTelegramsAndHoldsNobodyUp) {
    // Longer than any telegram: on loopback a send takes a short text whole or not at all, so
    // only a long one shows what happens to the rest of a text taken in part. The server does
    // not tell them apart.
    constexpr std::size_t kLength = 3000;
    const auto line_of = [](int sequence) { return long_line(sequence, kLength); };
    auto reader = accepted_client();
    auto stuck = accepted_client(4096);
    const int stuck_fd = server.connection(1)->handle();
    // Small buffers on both sides: the partly taken telegram comes often.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(stuck_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::string expected;
    int sequence = 0;
    // Each round stops reading until the buffers are full, then drains: every cut the server
    // could make falls at a round's end.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::size_t queued = 0;
        const std::size_t start = expected.size();
        for (int sent = 0; sent < 400000 && queued + kLength > expected.size() - start; ++sent) {
            broadcast(line_of(sequence));
            expected += line_of(sequence++);
            queued = static_cast<std::size_t>(queued_bytes(stuck_fd, SIOCOUTQNSD) +
                                              queued_bytes(stuck->fd(), FIONREAD)) +
                     server.connection(1)->tail_size();
            if (sequence % 10 == 9) {
                ASSERT_TRUE(reader->drain());
            }
        }
        ASSERT_LE(queued + kLength, expected.size() - start)
            << "the stuck client's buffers never filled";
        // A few more while it is full: dropped for it, delivered to the reader.
        for (int more = 0; more < 20; ++more) {
            broadcast(line_of(sequence));
            expected += line_of(sequence++);
        }
        ASSERT_TRUE(reader->wait_for_bytes(expected.size()));
        EXPECT_TRUE(server.connection(1)->connected()) << "a full client must not be dropped";
        // Drains, letting the server send what it kept for the client.
        ASSERT_TRUE(wait_until([&] {
            stuck->drain();
            return queued_bytes(stuck_fd, SIOCOUTQNSD) == 0 &&
                   server.connection(1)->tail_size() == 0 &&
                   queued_bytes(stuck->fd(), FIONREAD) == 0;
        }));
    }
    EXPECT_EQ(reader->received(), expected);
    EXPECT_EQ(server.active_connections(), 2);
    EXPECT_TRUE(errors.empty());

    // The last telegram reaches it whole once it reads again.
    broadcast(line_of(sequence));
    ASSERT_TRUE(wait_until([&] {
        stuck->drain();
        return stuck->received().ends_with(line_of(sequence));
    }));
    const std::string& got = stuck->received();
    EXPECT_LT(got.size(), expected.size());
    std::istringstream lines(got);
    std::string text;
    int last = -1;
    int count = 0;
    while (std::getline(lines, text, '\n')) {
        SCOPED_TRACE(count);
        text += '\n';
        ASSERT_EQ(text.size(), kLength) << "a cut line: " << text.substr(0, 20);
        ASSERT_EQ(text, line_of(std::stoi(text.substr(5, 6))))
            << "a cut line: " << text.substr(0, 20);
        const int number = std::stoi(text.substr(5, 6));
        EXPECT_GT(number, last);
        last = number;
        ++count;
    }
    EXPECT_EQ(last, sequence);
}

TEST_F(ServerSocketTest, ResetFoundBySendClosesItAndLaterClientsStillReceive) {
    auto first = accepted_client();
    auto resetting = accepted_client();
    auto last = accepted_client();
    TCustomWinSocket* reset_connection = server.connection(1);
    resetting->reset();

    broadcast(numbered_line(1));
    // Closed at once, removed only after the current event.
    EXPECT_FALSE(reset_connection->connected());
    EXPECT_EQ(server.active_connections(), 3);
    EXPECT_EQ(server.connection(1)->send_text("x"), 0) << "a closed connection sends nothing";
    ASSERT_TRUE(first->wait_for_bytes(numbered_line(1).size()));
    ASSERT_TRUE(last->wait_for_bytes(numbered_line(1).size()));
    EXPECT_EQ(last->received(), numbered_line(1));

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, net::eeSend);
    EXPECT_EQ(errors[0].socket, reset_connection);
    EXPECT_NE(errors[0].code, 0);
    EXPECT_TRUE(wait_until([&] { return server.active_connections() == 2; }));
    EXPECT_EQ(peer_port(server.connection(1)->handle()), last->local_port());
}

// Noticed between telegrams, a reset is reported as a disconnect and the
// connection goes at once, descriptor and all, with no telegram sent.
TEST_F(ServerSocketTest, ResetNoticedBetweenTelegramsClosesAndRemovesItAtOnce) {
    auto first = accepted_client();
    auto resetting = accepted_client();
    auto last = accepted_client();
    TCustomWinSocket* reset_connection = server.connection(1);
    const ino_t inode = socket_inode(reset_connection->handle());
    resetting->reset();

    ASSERT_TRUE(wait_until([&] { return server.active_connections() == 2; }));
    EXPECT_FALSE(process_holds_socket(inode));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, net::eeDisconnect);
    EXPECT_EQ(errors[0].socket, reset_connection);
    EXPECT_EQ(errors[0].code, ECONNRESET);

    broadcast(numbered_line(1));
    ASSERT_TRUE(first->wait_for_bytes(numbered_line(1).size()));
    ASSERT_TRUE(last->wait_for_bytes(numbered_line(1).size()));
    EXPECT_EQ(last->received(), numbered_line(1));
    EXPECT_EQ(errors.size(), 1u);
}

struct CloseCase {
    const char* name;
    void (*act)(LoopbackClient&);
};

void PrintTo(const CloseCase& row, std::ostream* out) {
    *out << row.name;
}

class OrderlyCloseTest : public ServerSocketTest,
                         public ::testing::WithParamInterface<CloseCase> {};

TEST_P(OrderlyCloseTest, ConnectionIsRemovedWithoutAnyMessage) {
    auto leaving = accepted_client();
    auto staying = accepted_client();
    const ino_t inode = socket_inode(server.connection(0)->handle());
    GetParam().act(*leaving);

    ASSERT_TRUE(wait_until([&] { return server.active_connections() == 1; }));
    EXPECT_FALSE(process_holds_socket(inode)) << "descriptor of a closed connection still open";
    EXPECT_EQ(peer_port(server.connection(0)->handle()), staying->local_port());
    EXPECT_TRUE(errors.empty());
    broadcast(numbered_line(3));
    ASSERT_TRUE(staying->wait_for_bytes(numbered_line(3).size()));
    EXPECT_EQ(staying->received(), numbered_line(3));
}

INSTANTIATE_TEST_SUITE_P(
    Close, OrderlyCloseTest,
    ::testing::Values(CloseCase{"Close", [](LoopbackClient& c) { c.close(); }},
                      CloseCase{"HalfClose", [](LoopbackClient& c) { c.shutdown_write(); }},
                      CloseCase{"CloseWithUnreadInput",
                                [](LoopbackClient& c) {
                                    c.send_without_blocking(std::string(100000, 'x'));
                                    c.close();
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The feed is one-way: a client that shuts down its sending side is taken to have left. It
// sees end-of-file before any telegram, and the others go on receiving.
TEST_F(ServerSocketTest, HalfClosedClientSeesEndOfFileAtOnceAndTheOthersGoOn) {
    auto before = accepted_client();
    auto half_closed = accepted_client();
    auto after = accepted_client();
    half_closed->shutdown_write();
    ASSERT_TRUE(wait_until([&] { return !half_closed->drain(); }))
        << "the half-closed client was not given end-of-file";
    EXPECT_EQ(half_closed->received(), "");
    EXPECT_TRUE(wait_until([&] { return server.active_connections() == 2; }));
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        broadcast(numbered_line(i));
        expected += numbered_line(i);
    }
    ASSERT_TRUE(before->wait_for_bytes(expected.size()));
    ASSERT_TRUE(after->wait_for_bytes(expected.size()));
    EXPECT_EQ(before->received(), expected);
    EXPECT_EQ(after->received(), expected);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ServerSocketTest, ResetConnectionHoldsNoDescriptorAfterTheEventThatClosedIt) {
    auto client = accepted_client();
    const ino_t inode = socket_inode(server.connection(0)->handle());
    client->reset();
    broadcast(numbered_line(1));
    EXPECT_FALSE(process_holds_socket(inode));
    EXPECT_TRUE(wait_until([&] { return server.active_connections() == 0; }));
}

TEST_F(ServerSocketTest, FloodOfInputDoesNotWakeTheLoop) {
    auto flooder = accepted_client();
    auto reader = accepted_client();
    const std::string chunk(65536, 'z');
    const std::uint64_t before = server.dispatch_count();
    constexpr int kTelegrams = 10;
    for (int i = 0; i < kTelegrams; ++i) {
        flooder->send_without_blocking(chunk);
        test_support::run_loop_passes(200);
        broadcast(numbered_line(i));
    }
    const std::uint64_t dispatches = server.dispatch_count() - before;
    EXPECT_LE(dispatches, static_cast<std::uint64_t>(kTelegrams))
        << "unread input keeps waking the UI thread";
    ASSERT_TRUE(reader->wait_for_bytes(kTelegrams * numbered_line(0).size()));
    EXPECT_EQ(server.active_connections(), 2);
}

TEST_F(ServerSocketTest, StopClosesEveryClientAndFreesThePort) {
    auto a = accepted_client();
    auto b = accepted_client();
    server.setActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.active_connections(), 0);
    EXPECT_TRUE(a->wait_for_close());
    EXPECT_TRUE(b->wait_for_close());
    LoopbackClient refused(port);
    EXPECT_FALSE(refused.ok()) << "something still listens after stop";
}

TEST_F(ServerSocketTest, RestartRightAfterClosingConnectedClientsBinds) {
    auto client = accepted_client();
    broadcast(numbered_line(1));
    ASSERT_TRUE(client->wait_for_bytes(numbered_line(1).size()));
    server.setActive(false);
    ASSERT_TRUE(client->wait_for_close());
    client->close();

    // The server closed first, so its side of the connection lingers in TIME-WAIT (or in
    // FIN-WAIT-2 if the client's close is still under way): either blocks a plain bind.
    std::ifstream table("/proc/net/tcp");
    std::string row;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    bool lingering = false;
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if ((local + " ").find(wanted) != std::string::npos && (state == "06" || state == "05")) {
            lingering = true;
        }
    }
    EXPECT_TRUE(lingering) << "nothing lingers: the test would not show the restart case";

    net::TServerSocket again;
    again.setPort(port);
    EXPECT_NO_THROW(again.setActive(true));
    EXPECT_TRUE(again.Active());
}

struct TakenCase {
    const char* name;
    bool holder_is_our_server;
};

void PrintTo(const TakenCase& row, std::ostream* out) {
    *out << row.name;
}

class PortTakenTest : public ::testing::TestWithParam<TakenCase> {};

TEST_P(PortTakenTest, StartFailsNamingBind) {
    net::TServerSocket holder_server;
    std::optional<test_support::PortHolder> other_program;
    std::uint16_t taken = 0;
    if (GetParam().holder_is_our_server) {
        holder_server.setPort(0);
        holder_server.setActive(true);
        taken = holder_server.bound_port();
    } else {
        other_program.emplace();
        ASSERT_TRUE(other_program->ok());
        taken = other_program->port();
    }

    net::TServerSocket server;
    server.setPort(taken);
    try {
        server.setActive(true);
        ADD_FAILURE() << "started on a taken port";
    } catch (const net::ESocketError& error) {
        const std::string expected = std::string("Windows socket error: ") +
                                     std::strerror(EADDRINUSE) + " (" + std::to_string(EADDRINUSE) +
                                     "), on API 'bind'";
        EXPECT_EQ(error.what(), expected);
    }
    EXPECT_FALSE(server.Active());
}

INSTANTIATE_TEST_SUITE_P(Taken, PortTakenTest,
                         ::testing::Values(TakenCase{"ByAnotherListener", false},
                                           TakenCase{"BySecondLiveServer", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerSocketStart, NoDescriptorForTheSocketGivesCantCreate) {
    net::TServerSocket server;
    server.setPort(0);
    std::exception_ptr failure;
    {
        DescriptorLimit limit(lowest_free_descriptor());
        try {
            server.setActive(true);
        } catch (...) {
            // Looked at once the limit is back: the sanitizers need descriptors.
            failure = std::current_exception();
        }
    }
    ASSERT_TRUE(failure) << "started without a descriptor";
    try {
        std::rethrow_exception(failure);
    } catch (const net::ESocketError& error) {
        // The design's words for the operator, then why.
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with("Can't create new socket (socket: ")) << text;
        EXPECT_NE(text.find(std::strerror(EMFILE)), std::string::npos) << text;
        EXPECT_STREQ(error.reason().call, "socket");
        EXPECT_EQ(error.reason().number, EMFILE);
    }
    EXPECT_FALSE(server.Active());
    EXPECT_NO_THROW(server.setActive(true));
}

TEST_F(ServerSocketTest, AcceptWithoutDescriptorsDropsTheConnectionAndDoesNotSpin) {
    LoopbackClient first(port);
    LoopbackClient second(port);
    ASSERT_TRUE(first.ok() && second.ok());
    {
        DescriptorLimit limit(lowest_free_descriptor());
        const std::uint64_t before = server.dispatch_count();
        test_support::run_loop_passes(500);
        EXPECT_LE(server.dispatch_count() - before, 10u) << "the listener spins";
        EXPECT_EQ(server.active_connections(), 0);
    }
    EXPECT_TRUE(first.wait_for_close());
    EXPECT_TRUE(second.wait_for_close());

    auto later = accepted_client();
    broadcast(numbered_line(5));
    ASSERT_TRUE(later->wait_for_bytes(numbered_line(5).size()));
    EXPECT_EQ(later->received(), numbered_line(5));
}

// A client that resets before it is accepted hands the server a socket that
// already holds an error: the handler sees a connect error.
TEST_F(ServerSocketTest, ResetBeforeAcceptIsAConnectErrorAndClosesTheConnection) {
    LoopbackClient client(port);
    ASSERT_TRUE(client.ok());
    client.reset();
    ASSERT_TRUE(wait_until([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0].kind, net::eeConnect);
    EXPECT_EQ(errors[0].code, ECONNRESET);
    EXPECT_TRUE(wait_until([&] { return server.active_connections() == 0; }));
}

// The server's own listening descriptor, found by its port among the process's sockets.
int listener_descriptor(std::uint16_t port) {
    for (int fd = 3; fd < 4096; ++fd) {
        int listening = 0;
        socklen_t length = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening &&
            platform::local_port(fd) == port) {
            return fd;
        }
    }
    return -1;
}

// An accept that fails for another reason than a lack of descriptors is kept with its reason,
// not dropped: a listener shut down under the server refuses every accept with EINVAL.
TEST_F(ServerSocketTest, FailedAcceptIsCountedWithItsReason) {
    EXPECT_EQ(server.accept_failures(), 0u);
    const int listener = listener_descriptor(port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::shutdown(listener, SHUT_RDWR), 0);
    ASSERT_TRUE(wait_until([&] { return server.accept_failures() > 0; }));
    EXPECT_STREQ(server.last_accept_error().call, "accept4");
    EXPECT_EQ(server.last_accept_error().number, EINVAL);
    EXPECT_EQ(server.active_connections(), 0);
    server.setActive(false);
}

class UnclearedErrorTest : public ServerSocketTest {
  protected:
    void SetUp() override {
        ServerSocketTest::SetUp();
        server.OnClientError = [this](QObject*, TCustomWinSocket* socket, TErrorEvent kind,
                                      int& code) {
            errors.push_back({socket, kind, code});
        };
    }
};

TEST_F(UnclearedErrorTest, FailedSendRaisesNamingSendAndStillCloses) {
    auto client = accepted_client();
    client->reset();
    TCustomWinSocket* connection = server.connection(0);
    try {
        connection->send_text("x");
        ADD_FAILURE() << "an uncleared send error was not raised";
    } catch (const net::ESocketError& error) {
        EXPECT_NE(std::string(error.what()).find("), on API 'send'"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(connection->connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, net::eeSend);
}

TEST_F(UnclearedErrorTest, NotificationErrorRaisesAsynchronousSocketError) {
    LoopbackClient client(port);
    ASSERT_TRUE(client.ok());
    client.reset();
    try {
        // Called directly so that the error reaches the test, not the Qt loop.
        server.process_ready();
        ADD_FAILURE() << "an uncleared connect error was not raised";
    } catch (const net::ESocketError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Asynchronous socket error " + std::to_string(ECONNRESET));
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, net::eeConnect);
}

// A remote client that connects and resets in a loop while no telegram goes
// out: every reset connection must give its descriptor back at once, or the
// program runs out of them.
TEST_F(ServerSocketTest, ResetFloodWhileNoTelegramIsSentLeavesTheDescriptorCountFlat) {
    DescriptorLimit limit(lowest_free_descriptor() + 300);
    const int before = test_support::open_descriptors();
    constexpr int kBatch = 50;
    // 1000 connections in all, far more than the limit would hold.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<LoopbackClient>> batch;
        for (int i = 0; i < kBatch; ++i) {
            batch.push_back(std::make_unique<LoopbackClient>(port, Connect::NoWait));
            ASSERT_TRUE(batch.back()->ok());
        }
        ASSERT_TRUE(wait_until([&] { return server.active_connections() == kBatch; }));
        for (auto& client : batch) {
            client->reset();
        }
        ASSERT_TRUE(wait_until([&] { return server.active_connections() == 0; }))
            << server.active_connections() << " reset connections stay listed";
        batch.clear();
        ASSERT_EQ(test_support::open_descriptors(), before);
    }
    for (const ReportedError& error : errors) {
        EXPECT_TRUE(error.kind == net::eeDisconnect || error.kind == net::eeConnect) << error.kind;
    }
}

// Connections waiting in the listener's queue, from /proc/net/tcp (the receive
// queue column of a listening socket); -1 if the listener is not found.
int pending_connections(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (std::string row; std::getline(table, row);) {
        std::istringstream fields(row);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.ends_with(wanted) && state == "0A") {
            return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return -1;
}

// Starts `count` clients connecting at once without running the Qt loop, and
// waits until the kernel holds all of them in the listener's queue.
std::vector<std::unique_ptr<LoopbackClient>> burst(std::uint16_t port, int count,
                                                   int renumber_from = 0) {
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port, Connect::NoWait));
        EXPECT_TRUE(clients.back()->ok());
        if (renumber_from > 0) {
            clients.back()->renumber_from(renumber_from);
        }
    }
    const bool queued = wait_until(
        [&] {
            for (const auto& client : clients) {
                if (!client->established()) {
                    return false;
                }
            }
            return pending_connections(port) == count;
        },
        {.timeout = std::chrono::seconds(10), .events = test_support::Events::Hold});
    EXPECT_TRUE(queued) << "of " << count << " clients, " << pending_connections(port)
                        << " wait in the queue: the others were dropped";
    return clients;
}

// A burst arriving while the UI thread is busy waits in the queue, none dropped, and the next
// wake-up takes all of it: left queued, clients would wait for a later wake-up, which a late
// timer tick may put off for seconds.
TEST_F(ServerSocketTest, BurstWhileBusyWaitsInTheQueueAndIsAcceptedInOneWakeUp) {
    constexpr int kBurst = 300;
    auto clients = burst(port, kBurst);
    server.process_ready();
    EXPECT_EQ(server.active_connections(), kBurst);
    EXPECT_EQ(pending_connections(port), 0);
    for (int i = 0; i < kBurst; ++i) {
        EXPECT_EQ(peer_port(server.connection(i)->handle()), clients[i]->local_port()) << i;
    }
    broadcast(numbered_line(1));
    for (auto& client : clients) {
        ASSERT_TRUE(client->wait_for_bytes(numbered_line(1).size()));
        EXPECT_EQ(client->received(), numbered_line(1));
    }
}

TEST_F(ServerSocketTest, FewPendingConnectionsAreAllAcceptedInOneWakeUp) {
    auto clients = burst(port, 10);
    server.process_ready();
    EXPECT_EQ(server.active_connections(), 10);
}

// Clients that would eat into the descriptors kept for the program are
// accepted and closed at once; the program keeps its reserve, the listener
// does not spin, and the clients already in keep getting every telegram.
TEST_F(ServerSocketTest, ClientsBeyondTheReserveAreTurnedAwayAndTheFirstKeepEverything) {
    ASSERT_FALSE(platform::raise_open_files_limit().failed());
    constexpr int kClients = 300;
    // The clients' own descriptors sit above the limit the server will meet,
    // so that only the server's count against it.
    auto clients = burst(port, kClients, 4000);
    const rlim_t lowered = lowest_free_descriptor() + 200;
    DescriptorLimit limit(lowered);
    ASSERT_TRUE(wait_until([&] { return pending_connections(port) == 0; }));
    const int kept = server.active_connections();
    const long first_reserved = static_cast<long>(lowered) - net::TServerSocket::kDescriptorReserve;
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kClients);
    for (int i = 0; i < kept; ++i) {
        EXPECT_LT(server.connection(i)->handle(), first_reserved);
        EXPECT_EQ(peer_port(server.connection(i)->handle()), clients[i]->local_port()) << i;
    }
    for (int i = kept; i < kClients; ++i) {
        EXPECT_TRUE(clients[i]->wait_for_close())
            << "client " << i << " was neither kept nor closed";
    }

    const std::uint64_t before = server.dispatch_count();
    test_support::run_loop_passes(200);
    EXPECT_LE(server.dispatch_count() - before, 5u) << "the listener spins";

    std::vector<int> reserve;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        reserve.push_back(fd);
    }
    EXPECT_GE(static_cast<int>(reserve.size()), net::TServerSocket::kDescriptorReserve - 4)
        << "the clients ate into the program's descriptors";
    for (int fd : reserve) {
        ::close(fd);
    }

    std::string expected;
    for (int i = 0; i < 3; ++i) {
        broadcast(numbered_line(i));
        expected += numbered_line(i);
    }
    for (int i = 0; i < kept; ++i) {
        ASSERT_TRUE(clients[i]->wait_for_bytes(expected.size())) << i;
        EXPECT_EQ(clients[i]->received(), expected);
    }
    EXPECT_TRUE(errors.empty());
}

}  // namespace
