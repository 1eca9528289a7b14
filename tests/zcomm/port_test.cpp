// The component on a real pseudo-terminal: what the line holds, bytes both ways, exclusive use,
// failures to open, a vanishing line, and nothing left behind after many connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/termios2_ioctl.h"
#include "platform/unique_fd.h"
#include "tests/support/pty.h"
#include "zcomm/comm_thread.h"
#include "zcomm/zcomm.h"
#include "zcomm/zcomm1_design.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test_support::Events;
using test_support::Pty;
using test_support::wait_until;

// The far side of the line sends without pause until it is destroyed.
class Streamer {
  public:
    explicit Streamer(int master) : thread_([this, master] { run(master); }) {}
    ~Streamer() {
        stop_.store(true);
        thread_.join();
    }
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

  private:
    void run(int master) {
        const std::string chunk(64, 's');
        while (!stop_.load()) {
            if (::write(master, chunk.data(), chunk.size()) < 0) {
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 5);  // the line is full until the component reads or purges
            }
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PortTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        zcomm::load_zcomm1_design(comm);
        comm.Port = pty.path();
    }

    platform::TermiosImage line() const {
        platform::TermiosImage im;
        EXPECT_FALSE(platform::read_termios2(pty.slave(), im).failed());
        return im;
    }

    // Waits until `n` received bytes are queued on the component's side.
    bool queued(std::uint32_t n) {
        return wait_until([&] { return comm.GetQCountIn() >= n; }, Events::Hold);
    }

    Pty pty;
    TZComm comm{nullptr};
};

TEST_F(PortTest, TheLineHoldsTheSettings) {
    struct Row {
        const char* name;
        std::function<void(TZComm&)> set;
        std::uint32_t speed;
        std::uint32_t cflag_on, cflag_off, iflag_on, iflag_off;
    };
    const std::vector<Row> rows = {
        {"main window 9600 8N1", [](TZComm&) {}, 9600, CREAD | CLOCAL, CSTOPB | CRTSCTS | CMSPAR, 0,
         IXON | IXOFF | ICRNL},
        {"128000 exactly", [](TZComm& c) { c.BaudRate = 128000; }, 128000, 0, 0, 0, 0},
        {"256000 with two stop bits", [](TZComm& c) { c.BaudRate = 256000, c.StopBits = stop2; },
         256000, CSTOPB, 0, 0, 0},
        {"space parity keeps CMSPAR", [](TZComm& c) { c.Parity = space_parity; }, 9600, CMSPAR,
         PARODD, 0, 0},
        {"mark parity", [](TZComm& c) { c.Parity = mark_parity; }, 9600, CMSPAR | PARODD, 0, 0, 0},
        {"software flow control", [](TZComm& c) { c.XOuputFlowCtl = c.XInputFlowCtl = true; }, 9600,
         0, 0, IXON | IXOFF, 0},
        {"CTS flow control", [](TZComm& c) { c.CTSFlowCtl = true; }, 9600, CRTSCTS, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TZComm c(nullptr);
        zcomm::load_zcomm1_design(c);
        c.Port = pty.path();
        row.set(c);
        ASSERT_NE(c.OpenConnection(), 0);
        const platform::TermiosImage im = line();
        EXPECT_EQ(im.speed, row.speed);
        EXPECT_EQ(im.cflag & row.cflag_on, row.cflag_on);
        EXPECT_EQ(im.cflag & row.cflag_off, 0u);
        EXPECT_EQ(im.iflag & row.iflag_on, row.iflag_on);
        EXPECT_EQ(im.iflag & row.iflag_off, 0u);
        EXPECT_EQ(im.lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(c.CloseConnection(), 1);
    }
}

// What `stty speed` says of the line on descriptor `fd`. The port is open exclusively, so stty
// cannot open it by name; it gets the test's own descriptor as its standard input instead.
std::string stty_speed(int fd) {
    int out[2];
    if (pipe(out) != 0) {
        return "no pipe";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char stty[] = "stty";
    char speed[] = "speed";
    char* argv[] = {stty, speed, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "stty", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[64];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || status != 0) {
        return "stty failed";
    }
    return text.substr(0, text.find('\n'));
}

// Other tools read the rate from c_cflag alone: a standard rate must be there, not only in the
// termios2 speed fields.
TEST_F(PortTest, OtherToolsSeeTheStandardRate) {
    for (const std::int32_t rate : {9600, 1200, 115200, 921600}) {
        SCOPED_TRACE(rate);
        comm.BaudRate = rate;
        ASSERT_NE(comm.OpenConnection(), 0) << comm.LastErrorText();
        EXPECT_EQ(stty_speed(pty.slave()), std::to_string(rate));
        EXPECT_EQ(line().speed, static_cast<std::uint32_t>(rate));
        comm.CloseConnection();
    }
}

// The constructor's values as the line sees them: 9600 8N1, raw, software flow control both
// ways with DC1/DC3, error marking for ErrorReplace, no parity check, no hardware flow control.
TEST_F(PortTest, ANewComponentOpensTheLineAsItsDefaultsSay) {
    TZComm c(nullptr);
    c.Port = pty.path();
    ASSERT_NE(c.OpenConnection(), 0) << c.LastErrorText();
    const platform::TermiosImage im = line();
    EXPECT_EQ(im.speed, 9600u);
    EXPECT_EQ(im.cflag & CSIZE, std::uint32_t{CS8});
    EXPECT_EQ(im.cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(im.cflag & (CREAD | CLOCAL), std::uint32_t{CREAD | CLOCAL});
    EXPECT_EQ(im.iflag & (IXON | IXOFF | PARMRK), std::uint32_t{IXON | IXOFF | PARMRK});
    EXPECT_EQ(im.iflag & (INPCK | IXANY | ICRNL), 0u);
    EXPECT_EQ(im.lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(im.oflag & OPOST, 0u);
    EXPECT_EQ(im.cc[VSTART], 17);
    EXPECT_EQ(im.cc[VSTOP], 19);
    ASSERT_EQ(c.GetTimeouts(), 1);
    EXPECT_EQ(c.TimeoutReadInterval, 65535);
    EXPECT_EQ(c.TimeoutWriteConstant, 5000);
}

// Line control on a pseudo-terminal: in packet mode the master learns when the slave's output is
// stopped and started, so SETXOFF and SETXON are seen arriving. A pseudo-terminal has no break
// line: SETBREAK and CLRBREAK are accepted and cannot be observed there.
TEST_F(PortTest, EscapeCommReachesTheDevice) {
    ASSERT_NE(comm.OpenConnection(), 0);
    const int one = 1;
    ASSERT_EQ(ioctl(pty.master(), TIOCPKT, &one), 0);
    // The next packet's status byte, or -1 when none came in time.
    auto status = [&] {
        pollfd p{pty.master(), POLLIN | POLLPRI, 0};
        std::uint8_t packet[64];
        if (poll(&p, 1, 5000) <= 0 || ::read(pty.master(), packet, sizeof packet) <= 0) {
            return -1;
        }
        return int{packet[0]};
    };
    comm.set_write_wait(20ms);
    struct Row {
        const char* name;
        std::uint32_t code;
        int packet_status;  // TIOCPKT_* the master sees; 0: nothing to see
        int byte_written;   // WriteCommByte afterwards
    };
    const Row rows[] = {
        {"SETXOFF stops the output", platform::kSetXoff, TIOCPKT_STOP, 0},
        {"SETXON starts it again", platform::kSetXon, TIOCPKT_START, 1},
        {"SETBREAK", platform::kSetBreak, 0, 1},
        {"CLRBREAK", platform::kClrBreak, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(comm.EscapeComm(row.code), 1) << comm.LastErrorText();
        if (row.packet_status != 0) {
            EXPECT_NE(status() & row.packet_status, 0);
        }
        EXPECT_EQ(comm.WriteCommByte('w'), row.byte_written);
        if (row.byte_written == 1) {
            // Data packets start with a zero status byte; the held byte may come first.
            std::string got;
            ASSERT_TRUE(wait_until(
                [&] {
                    std::uint8_t packet[64];
                    const ssize_t n = ::read(pty.master(), packet, sizeof packet);
                    if (n > 1 && packet[0] == 0) {
                        got.append(reinterpret_cast<char*>(packet) + 1,
                                   static_cast<std::size_t>(n - 1));
                    }
                    return got.ends_with("w");
                },
                Events::Hold));
        }
    }
}

TEST_F(PortTest, ReconfiguredWhileOpenAndRefusalsLeaveTheLineAlone) {
    ASSERT_NE(comm.OpenConnection(), 0);
    comm.BaudRate = 256000;
    ASSERT_EQ(comm.SetConnection(), 1);
    EXPECT_EQ(line().speed, 256000u);

    EXPECT_EQ(comm.LastErrorText(), "");

    comm.BaudRate = 19200;
    comm.DataBits = databits4;
    EXPECT_EQ(comm.SetConnection(), 0);
    EXPECT_EQ(comm.LastErrorText(), pty.path() + ": 4 data bits: no UART sends 4 data bits");
    EXPECT_EQ(comm.Connected(), 1);
    EXPECT_EQ(comm.DataBits, databits4) << "properties keep their new values";
    EXPECT_EQ(line().speed, 256000u) << "a refused record changes nothing";

    comm.DataBits = databits8;
    comm.DSRFlowCtl = true;
    EXPECT_EQ(comm.SetConnection(), 0);
    EXPECT_NE(comm.LastErrorText().find("Linux has no DSR/DTR flow control"), std::string::npos);
    comm.DSRFlowCtl = false;
    EXPECT_EQ(comm.SetConnection(), 1);
    EXPECT_EQ(comm.LastErrorText(), "") << "a success forgets the last failure";
    EXPECT_EQ(line().speed, 19200u);
}

TEST_F(PortTest, SetFlowCtlSwitchesSoftwareFlowUntilTheNextSetConnection) {
    ASSERT_NE(comm.OpenConnection(), 0);
    EXPECT_EQ(line().iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(comm.SetFlowCtl(1), 1);
    EXPECT_EQ(line().iflag & (IXON | IXOFF), std::uint32_t{IXON | IXOFF});
    EXPECT_FALSE(comm.XOuputFlowCtl);
    EXPECT_EQ(comm.SetConnection(), 1);
    EXPECT_EQ(line().iflag & (IXON | IXOFF), 0u);
}

TEST_F(PortTest, TimeoutsAreKeptAndReadBack) {
    ASSERT_NE(comm.OpenConnection(), 0);
    comm.TimeoutReadConstant = 42;
    ASSERT_EQ(comm.SetTimeouts(), 1);
    comm.TimeoutReadConstant = 0;
    comm.TimeoutWriteConstant = 0;
    ASSERT_EQ(comm.GetTimeouts(), 1);
    EXPECT_EQ(comm.TimeoutReadConstant, 42);
    EXPECT_EQ(comm.TimeoutWriteConstant, 5000);
    EXPECT_EQ(comm.TimeoutReadInterval, 65535);
}

TEST_F(PortTest, ATelegramArrivesByteExact) {
    const std::string telegram = "$PXTQSSB,123456.789,1.000,-2.500,3.250,1*5A\r\n";
    ASSERT_NE(comm.OpenConnection(), 0);
    EXPECT_EQ(comm.WriteComm(telegram.data(), static_cast<std::int32_t>(telegram.size())), 1);
    EXPECT_EQ(pty.receive(telegram.size()), telegram);
    EXPECT_EQ(comm.WriteComm(telegram.data(), 0), 0) << "no byte, nothing written";
}

// The line is filled from the test's side first: filling it through the port byte by byte took a
// short wait for a full line where the kernel had only not yet moved the first bytes along, which
// a loaded machine makes common.
TEST_F(PortTest, WritesTimeOutWhenTheOtherSideNeverReads) {
    comm.set_write_wait(20ms);
    ASSERT_NE(comm.OpenConnection(), 0);
    const std::size_t queued = pty.stall();
    ASSERT_FALSE(pty.has_room());
    const std::uint64_t before = comm.expired_write_waits();
    EXPECT_EQ(comm.WriteCommByte('x'), 0);
    EXPECT_EQ(comm.expired_write_waits() - before, 1u) << "no wait ran out";
    EXPECT_EQ(comm.WriteComm("abc", 3), 0);
    // Once the other side takes some, writing goes on.
    EXPECT_GE(pty.receive(queued).size(), queued);
    EXPECT_EQ(comm.WriteCommByte('y'), 1);
}

// A stalled line costs one wait per stall, not one per byte or per block: later blocks and bytes
// are offered without waiting and count as not taken. The first byte the device takes at once
// ends the stall.
TEST_F(PortTest, AStalledLineCostsOneWaitPerStall) {
    const std::string telegram = "$PXTQSSB,123456.789,1234.567,-2345.678,345.250,1*5A\r\n";
    const auto size = static_cast<std::int32_t>(telegram.size());
    comm.set_write_wait(50ms);
    ASSERT_NE(comm.OpenConnection(), 0);
    const std::size_t queued = pty.stall();
    ASSERT_FALSE(pty.has_room());
    const std::uint64_t before = comm.expired_write_waits();
    for (int block = 1; block <= 4; ++block) {
        SCOPED_TRACE(block);
        EXPECT_EQ(comm.WriteComm(telegram.data(), size), 0);
        EXPECT_LT(comm.last_block_taken(), size) << "a stalled line cannot have taken it all";
        EXPECT_TRUE(comm.write_stalled());
    }
    EXPECT_EQ(comm.WriteCommByte('a'), 0);
    EXPECT_EQ(comm.expired_write_waits() - before, 1u) << "the stall was waited on again";

    // Once the far side has read everything, the next byte goes at once and ends the stall.
    ASSERT_GE(pty.receive(queued).size(), queued);
    while (!pty.receive(1 << 16, 100ms).empty()) {
    }
    ASSERT_TRUE(pty.has_room());
    EXPECT_EQ(comm.WriteComm(telegram.data(), size), 1);
    EXPECT_EQ(comm.last_block_taken(), size);
    EXPECT_FALSE(comm.write_stalled());
    EXPECT_EQ(pty.read_line(), telegram);
    EXPECT_EQ(comm.expired_write_waits() - before, 1u);
}

TEST_F(PortTest, XoffFromTheOtherSideHoldsWritesUntilXon) {
    comm.XOuputFlowCtl = true;
    comm.set_write_wait(20ms);
    ASSERT_NE(comm.OpenConnection(), 0);
    ASSERT_TRUE(pty.send("\x13"));
    // The stop takes effect when the line discipline gets to it.
    ASSERT_TRUE(wait_until([&] { return comm.WriteCommByte('a') == 0; }, Events::Hold));
    pty.receive(1 << 16, 100ms);
    ASSERT_TRUE(pty.send("\x11"));
    comm.set_write_wait(TZComm::kWriteWait);
    EXPECT_EQ(comm.WriteCommByte('z'), 1);
    EXPECT_EQ(pty.receive(1), "z");
}

TEST_F(PortTest, ReadCommTakesOnlyWhatIsQueued) {
    ASSERT_NE(comm.OpenConnection(), 0);
    char buf[16] = {};
    EXPECT_EQ(comm.ReadComm(buf, 10), 0) << "nothing queued";
    ASSERT_TRUE(pty.send("abcd"));
    ASSERT_TRUE(queued(4));
    EXPECT_EQ(comm.ReadComm(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_EQ(comm.ReadComm(buf, 10), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");
    EXPECT_EQ(comm.ReadComm(buf, 10), 0);
    EXPECT_EQ(comm.ReadComm(buf, -1), 0);
}

TEST_F(PortTest, ReceivedBytesPassTheErrorAndNulRules) {
    comm.DiscardNULL = true;
    ASSERT_NE(comm.OpenConnection(), 0);
    // With error replacement on, the driver doubles a received 0xFF; the component undoes it.
    ASSERT_TRUE(pty.send("a\xff\0b"s));
    ASSERT_TRUE(queued(4));
    char buf[16] = {};
    const int n = comm.ReadComm(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
              "a\xff"
              "b");
}

TEST_F(PortTest, TextStopsAtTheFirstZeroByte) {
    ASSERT_NE(comm.OpenConnection(), 0);
    EXPECT_EQ(comm.GetText(), "");
    ASSERT_TRUE(pty.send("ab\0c"s));
    ASSERT_TRUE(queued(4));
    EXPECT_EQ(comm.GetText(), "ab");
    EXPECT_EQ(comm.GetQCountIn(), 0u) << "all four bytes leave the queue";

    comm.MaxReadLength = 0;
    ASSERT_TRUE(pty.send("xy"));
    ASSERT_TRUE(queued(2));
    EXPECT_EQ(comm.GetText(), "");
    EXPECT_EQ(comm.GetQCountIn(), 2u);

    comm.SetText("hi");
    EXPECT_EQ(pty.receive(2), "hi");
    comm.SetText("a\0b"s);
    EXPECT_EQ(pty.receive(3), "a\0b"s) << "a zero byte inside is sent at full length";
}

TEST_F(PortTest, PurgeAndLineControl) {
    ASSERT_NE(comm.OpenConnection(), 0);
    ASSERT_TRUE(pty.send("abc"));
    ASSERT_TRUE(queued(3));
    EXPECT_EQ(comm.PurgeCommPort(platform::kPurgeRxClear), 1);
    EXPECT_EQ(comm.GetQCountIn(), 0u);
    EXPECT_EQ(comm.PurgeCommPort(0x100), 0) << "unknown purge flags";
    EXPECT_EQ(comm.GetTransmissionStatus(), 0u);
    // A pseudo-terminal has no modem lines: refused, and the port still works.
    EXPECT_EQ(comm.SetDTR(), 0);
    EXPECT_EQ(comm.ClearRTS(), 0);
    EXPECT_EQ(comm.EscapeComm(platform::kResetDev), 0);
    EXPECT_EQ(comm.WriteComm("ok", 2), 1);
    EXPECT_EQ(pty.receive(2), "ok");
}

TEST_F(PortTest, ASecondOpenerIsRefused) {
    ASSERT_NE(comm.OpenConnection(), 0);
    TZComm other(nullptr);
    other.Port = pty.path();
    EXPECT_EQ(other.OpenConnection(), 0);
    // The holder is this very process, as /proc/locks names it.
    EXPECT_NE(other.LastErrorText().find("another program holds the port: "), std::string::npos)
        << other.LastErrorText();
    EXPECT_NE(other.LastErrorText().find("(PID " + std::to_string(::getpid()) + ") (flock: "),
              std::string::npos)
        << other.LastErrorText();
    EXPECT_EQ(other.Connected(), 0);
    EXPECT_EQ(other.comm_thread(), nullptr);
    EXPECT_EQ(comm.OpenConnection(), 0) << "already open";
    EXPECT_NE(comm.LastErrorText().find("open already"), std::string::npos);
    EXPECT_EQ(comm.Connected(), 1);
    EXPECT_EQ(comm.WriteComm("k", 1), 1);
    EXPECT_EQ(pty.receive(1), "k");
    comm.CloseConnection();
    EXPECT_NE(other.OpenConnection(), 0) << "free again after close";
}

// Another program's exclusive mark without a lock: root passes it at open and must still keep off.
TEST_F(PortTest, APortAnotherProgramHoldsExclusivelyIsRefused) {
    ASSERT_EQ(ioctl(pty.slave(), TIOCEXCL), 0);
    EXPECT_EQ(comm.OpenConnection(), 0);
    EXPECT_NE(comm.LastErrorText().find("an exclusive mark (TIOCEXCL)"), std::string::npos)
        << comm.LastErrorText();
    EXPECT_EQ(comm.Connected(), 0);
    EXPECT_EQ(comm.comm_thread(), nullptr);
    int held = 0;
    ASSERT_EQ(ioctl(pty.slave(), TIOCGEXCL, &held), 0);
    EXPECT_NE(held, 0) << "the holder keeps its mark";

    ASSERT_EQ(ioctl(pty.slave(), TIOCNXCL), 0);
    EXPECT_NE(comm.OpenConnection(), 0) << "free once the holder lets go";
}

TEST(PortOpen, FailuresChangeNothing) {
    char dir_template[] = "/tmp/zcXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string locked = std::string(dir_template) + "/t";
    {
        FILE* f = fopen(locked.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        chmod(locked.c_str(), 0);
    }
    struct Row {
        const char* name;
        std::string port;
        const char* why;
    };
    std::vector<Row> rows = {
        {"missing device", "/nonexist/tty0", "the device is missing"},
        {"not a terminal", "/dev/null", "/dev/null: not a serial device"},
        {"longer than 15 characters", "/dev/pts/1234567", "at most 15 characters"},
        {"empty", "", "the device is missing"},
    };
    if (geteuid() != 0) {
        rows.push_back({"permission denied", locked, "no permission to use the port"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TZComm c(nullptr);
        c.Port = row.port;
        EXPECT_EQ(c.OpenConnection(), 0);
        EXPECT_NE(c.LastErrorText().find(row.why), std::string::npos) << c.LastErrorText();
        EXPECT_EQ(c.Connected(), 0);
        EXPECT_EQ(c.comm_thread(), nullptr);
        EXPECT_EQ(c.WriteCommByte('x'), 0) << "no port, nothing written";
        EXPECT_EQ(c.WriteComm("x", 1), 0);
    }
    unlink(locked.c_str());
    rmdir(dir_template);
}

TEST_F(PortTest, AVanishedLineFailsQuietlyAndCanBeReplaced) {
    comm.set_write_wait(200ms);
    ASSERT_NE(comm.OpenConnection(), 0);
    const TCommThread* watcher = comm.comm_thread();
    ASSERT_TRUE(
        wait_until([&] { return watcher->phase() == TCommThread::Phase::WaitingForEvent; }));
    pty.close_master();
    EXPECT_EQ(comm.WriteCommByte('a'), 0) << "refused by a line that is gone";
    EXPECT_EQ(comm.WriteComm("abc", 3), 0);
    // The hang-up may wake the watcher once; it must then stay asleep.
    QTest::qWait(50);
    const auto wakeups = watcher->wakeups();
    QTest::qWait(100);
    EXPECT_EQ(watcher->wakeups(), wakeups);
    EXPECT_NE(watcher->phase(), TCommThread::Phase::WaitingForAck);

    EXPECT_EQ(comm.CloseConnection(), 1);
    EXPECT_TRUE(wait_until([&] { return watcher->Finished(); }));
    Pty replacement;
    comm.Port = replacement.path();
    ASSERT_NE(comm.OpenConnection(), 0);
    EXPECT_EQ(comm.WriteComm("ok", 2), 1);
    EXPECT_EQ(replacement.receive(2), "ok");
}

TEST_F(PortTest, ReopeningMakesANewWatcherEachTime) {
    int calls = 0;
    comm.OnDataAvailable = [&](TZComm*) { ++calls; };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(comm.OpenConnection(), 0);
        const TCommThread* watcher = comm.comm_thread();
        ASSERT_NE(watcher, nullptr);
        EXPECT_EQ(watcher->posts(), 0u);
        EXPECT_FALSE(watcher->Finished());
        ASSERT_TRUE(pty.send("r"));
        EXPECT_TRUE(wait_until([&] { return calls == round; }));
        char c;
        EXPECT_EQ(comm.ReadComm(&c, 1), 1);
        EXPECT_EQ(comm.CloseConnection(), 1);
        EXPECT_EQ(comm.Connected(), 0);
        EXPECT_TRUE(wait_until([&] { return watcher->Finished(); }));
    }
}

// The watcher may still hold the old file for a moment after the close; its lock and exclusive
// mark must not outlive the close, or the next open finds the port busy now and then.
TEST_F(PortTest, ReopeningAtOnceWhileTheFarSideStreams) {
    int calls = 0;
    comm.OnDataAvailable = [&](TZComm*) { ++calls; };
    Streamer streamer(pty.master());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_NE(comm.OpenConnection(), 0) << "cycle " << i << ": " << comm.LastErrorText();
        // Closing right after an acknowledgement finds the watcher back in its wait on the port.
        const int before = calls;
        ASSERT_TRUE(wait_until([&] { return calls > before; })) << "cycle " << i;
        ASSERT_EQ(comm.CloseConnection(), 1);
    }
}

TEST_F(PortTest, ClosingAndReopeningFromInsideOnDataAvailable) {
    constexpr int kReopens = 300;
    int reopened = 0;
    int refused = 0;
    comm.OnDataAvailable = [&](TZComm* sender) {
        if (reopened == kReopens) {
            return;
        }
        sender->CloseConnection();
        refused += sender->OpenConnection() == 0 ? 1 : 0;
        ++reopened;
    };
    ASSERT_NE(comm.OpenConnection(), 0);
    {
        Streamer streamer(pty.master());
        ASSERT_TRUE(wait_until([&] { return reopened == kReopens || comm.Connected() == 0; }));
    }
    EXPECT_EQ(refused, 0) << comm.LastErrorText();
    EXPECT_EQ(reopened, kReopens);
    EXPECT_EQ(comm.Connected(), 1);
    // The watcher of the last reopening still hears the line after all that.
    int heard = 0;
    comm.OnDataAvailable = [&](TZComm*) { ++heard; };
    comm.PurgeCommPort(platform::kPurgeRxClear);
    ASSERT_TRUE(pty.send("x"));
    EXPECT_TRUE(wait_until([&] { return heard > 0; }));
    comm.CloseConnection();
    EXPECT_TRUE(wait_until([&] { return comm.comm_thread()->Finished(); }));
}

// Leaves the process exactly `spare` free descriptors until it goes: the soft limit comes down
// to a little above the highest open one and /dev/null fills every free number below it.
class DescriptorsRunShort {
  public:
    explicit DescriptorsRunShort(int spare) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(highest_open_descriptor() + 1 + spare + 8);
        setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            platform::UniqueFd filler(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!filler.valid()) {
                break;
            }
            fillers_.push_back(std::move(filler));
        }
        fillers_.resize(fillers_.size() - static_cast<std::size_t>(spare));
    }
    ~DescriptorsRunShort() {
        fillers_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsRunShort(const DescriptorsRunShort&) = delete;
    DescriptorsRunShort& operator=(const DescriptorsRunShort&) = delete;

  private:
    static int highest_open_descriptor() {
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        return highest;
    }

    rlimit saved_{};
    std::vector<platform::UniqueFd> fillers_;
};

// Each part of an opening takes a descriptor (the port, its stop event, the acknowledgement, the
// watcher's wait set). With one fewer than all of them the opening is refused and says which part
// is missing, rather than opening a port whose received data nobody would hear; a refusal leaves
// no descriptor open and the port free for the next opener.
TEST_F(PortTest, TooFewDescriptorsRefuseTheOpeningWithItsReason) {
    int heard = 0;
    comm.OnDataAvailable = [&](TZComm*) { ++heard; };
    std::string last_refusal;
    int spare = 0;
    for (; spare < 16; ++spare) {
        SCOPED_TRACE("free descriptors: " + std::to_string(spare));
        const int before = test_support::open_descriptors();
        int opened = 0;
        {
            const DescriptorsRunShort short_of_descriptors(spare);
            opened = comm.OpenConnection();
        }
        if (opened != 0) {
            break;
        }
        last_refusal = comm.LastErrorText();
        EXPECT_NE(last_refusal, "");
        EXPECT_EQ(comm.Connected(), 0);
        EXPECT_EQ(test_support::open_descriptors(), before);
        TZComm next(nullptr);
        next.Port = pty.path();
        EXPECT_NE(next.OpenConnection(), 0) << next.LastErrorText();
        next.CloseConnection();
    }
    ASSERT_LT(spare, 16) << "never opened: " << last_refusal;
    EXPECT_NE(last_refusal.find("epoll_create1"), std::string::npos) << last_refusal;
    ASSERT_TRUE(pty.send("r"));
    EXPECT_TRUE(wait_until([&] { return heard == 1; })) << "the watcher of the opening hears";
    comm.CloseConnection();
    EXPECT_TRUE(wait_until([&] { return comm.comm_thread()->Finished(); }));
}

TEST_F(PortTest, ManyConnectionsLeaveNoDescriptorOrThreadBehind) {
    ASSERT_NE(comm.OpenConnection(), 0);
    comm.CloseConnection();
    ASSERT_TRUE(wait_until([&] { return comm.comm_thread()->Finished(); }));
    const int fds = test_support::open_descriptors();
    const int threads = test_support::running_threads();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_NE(comm.OpenConnection(), 0) << "cycle " << i;
        ASSERT_EQ(comm.CloseConnection(), 1);
    }
    EXPECT_TRUE(wait_until([&] { return comm.comm_thread()->Finished(); }));
    EXPECT_TRUE(wait_until([&] { return test_support::running_threads() <= threads; }));
    EXPECT_EQ(test_support::running_threads(), threads);
    EXPECT_EQ(test_support::open_descriptors(), fds);
}

}  // namespace
