// The pseudo-terminal quarvel-feed makes for a serial reader (--serial pty:PATH), as a reader meets
// it: a separate process opening the link gets whole sentences; none written before it opened,
// nor any a reader before it left unread; two feeders make two pairs; the link goes at every
// orderly end; a stale link is replaced and anyone else's file refused. Real parts only: the
// binary, the kernel's pseudo-terminals and a python3 reader (pty_reader.py).
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/pty.h"
#include "tests/support/telegram_check.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace std::chrono_literals;
using test_support::FeedProcess;
using test_support::split_lines;
using test_support::TempTree;

// What one run of the reader gave: its exit code, or -1 when it did not end normally or at all,
// the lines it printed and its standard error.
struct ReaderRun {
    int status = -1;
    std::vector<std::string> lines;
    std::string err;
};

// pty_reader.py on `link`: the first `count` lines, read after `stall` seconds, the line held
// `linger` seconds more before the reader lets go.
ReaderRun read_pty(const std::string& link, int count, double stall = 0, double linger = 0) {
    // The reader is python3 running the script whose path is given by QUARVEL_PTY_READER, with the
    // link, the count and the two delays passed as text.
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUARVEL_PTY_READER), QString::fromStdString(link),
                  QString::number(count), QString::number(stall), QString::number(linger)});
    ReaderRun run;
    // The reader has 40 s; past that it is killed and waited for, so no process is left behind and
    // status stays -1.
    if (!reader.waitForFinished(40000)) {
        reader.kill();
        reader.waitForFinished();
        run.err = "the reader did not end";
        return run;
    }
    // A reader that crashed gets -1 rather than an exit code that would mean nothing.
    run.status = reader.exitStatus() == QProcess::NormalExit ? reader.exitCode() : -1;
    run.lines = split_lines(reader.readAllStandardOutput().toStdString());
    run.err = reader.readAllStandardError().toStdString();
    return run;
}

// Gives an empty string when the path is not a link or is missing; the error_code overload does
// not throw.
std::string link_target(const std::string& path) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// lstat does not follow the link, so a link whose target is gone still counts as being there.
bool exists_at_all(const std::string& path) {
    struct stat found {};
    return ::lstat(path.c_str(), &found) == 0;
}

// A feeder on a pseudo-terminal at `link`, a sentence every 50 ms on a fixed clock, so that each
// line is one of a kind; each also goes to standard output, where the test sees what was sent.
std::vector<std::string> pty_args(const std::string& link, std::vector<std::string> more = {}) {
    // "-q" is last so that it can be popped off when the start lines are wanted; the fixed start
    // time and 50 ms steps give each sentence a time of its own, which is what lets sent_index
    // place a line.
    std::vector<std::string> args = {"--no-tcp",     "--serial", "pty:" + link, "--interval", "50",
                                     "--start-time", "120000",   "--stdout",    "-q"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Where the line the reader got first stands among those the feeder sent; -1 when nowhere.
long sent_index(FeedProcess& feed, const std::string& line) {
    // The first sent line equal to the reader's line is taken; with every time different there is
    // at most one.
    const std::vector<std::string> sent = split_lines(feed.out());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == line) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void expect_whole_sentences(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // Each line must pass the independent validator, so a sentence cut or joined at the
        // pseudo-terminal would fail here.
        const test_support::TelegramCheck check = test_support::check_telegram(line);
        EXPECT_TRUE(check.ok) << check.why << ": " << line;
    }
}

// The baud and stop bits asked for must show on the far end, which must be raw and block until a
// byte comes.
TEST(PtyOutput, AReaderOfTheLinkGetsWholeSentencesOnTheLinesRate) {
    TempTree tree;
    const std::string link = (tree.root() / "ttyQ").string();
    FeedProcess feed(pty_args(link, {"--baud", "4800", "--stop-bits", "2"}));
    ASSERT_TRUE(feed.wait_ready());
    const std::string far_end = link_target(link);
    EXPECT_TRUE(far_end.starts_with("/dev/pts/")) << far_end;

    const ReaderRun run = read_pty(link, 5);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 5U);
    expect_whole_sentences(run.lines);

    // O_NONBLOCK keeps the open from waiting, and O_NOCTTY keeps the test from taking the terminal
    // as its controlling one.
    const int far = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(far, 0);
    termios line{};
    ASSERT_EQ(::tcgetattr(far, &line), 0);
    ::close(far);
    EXPECT_EQ(::cfgetospeed(&line), B4800);
    EXPECT_NE(line.c_cflag & CSTOPB, 0U);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0U) << "the far end is raw";
    // With ICANON off, VMIN 1 makes a read wait for at least one byte instead of returning nothing
    // as if at the end.
    EXPECT_EQ(line.c_cc[VMIN], 1) << "a read waits for a byte instead of reading as the end";
}

// With no --baud the start line reports 9600 8N1 and the device the link leads to.
TEST(PtyOutput, TheStartLineNamesTheDevice) {
    TempTree tree;
    const std::string link = (tree.root() / "ttyQ").string();
    std::vector<std::string> args = pty_args(link);
    // pop_back removes "-q", the last of pty_args when nothing more is given.
    args.pop_back();  // not quiet: the start lines are wanted
    FeedProcess feed(args);
    const std::string line = feed.wait_stderr_line("quarvel-feed: serial ");
    EXPECT_EQ(line, "pty:" + link + " -> " + link_target(link) + " 9600 8N1");
}

// Twenty sentences are sent with no reader; the line a late reader gets first must stand at or
// after that count among those sent.
TEST(PtyOutput, AReaderThatOpensLateGetsNothingSentBefore) {
    TempTree tree;
    const std::string link = (tree.root() / "ttyQ").string();
    FeedProcess feed(pty_args(link));
    ASSERT_TRUE(feed.wait_ready());
    ASSERT_TRUE(feed.wait_stdout_lines(20));
    const std::size_t before = split_lines(feed.out()).size();

    const ReaderRun run = read_pty(link, 3);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 3U);
    expect_whole_sentences(run.lines);
    // The feeder's standard output is pumped for a while, so the line the reader got is among
    // those collected.
    feed.pump(100ms);
    EXPECT_GE(sent_index(feed, run.lines[0]), static_cast<long>(before)) << run.lines[0];
}

// The first reader takes one line and then holds the link 0.3 s, some six sentences at 50 ms,
// which stay in the pseudo-terminal unread; none of those may reach the next reader.
TEST(PtyOutput, WhatAReaderLeftUnreadNeverReachesTheNext) {
    TempTree tree;
    const std::string link = (tree.root() / "ttyQ").string();
    FeedProcess feed(pty_args(link));
    ASSERT_TRUE(feed.wait_ready());
    // Reads one line, then holds the line unread for some six sentences.
    const ReaderRun first = read_pty(link, 1, 0, 0.3);
    ASSERT_EQ(first.status, 0) << first.err;
    // The feeder sees the reader gone at its next sentence.
    feed.pump();
    ASSERT_TRUE(feed.wait_stdout_lines(split_lines(feed.out()).size() + 3));
    const std::size_t before = split_lines(feed.out()).size();

    const ReaderRun next = read_pty(link, 2);
    ASSERT_EQ(next.status, 0) << next.err;
    ASSERT_EQ(next.lines.size(), 2U);
    feed.pump(100ms);
    EXPECT_GE(sent_index(feed, next.lines[0]), static_cast<long>(before)) << next.lines[0];
}

// Coordinates of -1234567890.25 make long sentences, one each millisecond; the reader waits 1.5 s
// with the buffers full, then reads 600 lines, and each must still be a whole sentence.
TEST(PtyOutput, AStalledReaderStillGetsOnlyWholeSentences) {
    TempTree tree;
    const std::string link = (tree.root() / "ttyQ").string();
    // Long sentences every millisecond fill the line's buffers while the reader waits.
    FeedProcess feed({"--no-tcp", "--serial", "pty:" + link, "--interval", "1", "-x",
                      "-1234567890.25", "-y", "-1234567890.25", "-z", "-1234567890.25", "-q"});
    ASSERT_TRUE(feed.wait_ready());
    const ReaderRun run = read_pty(link, 600, 1.5);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 600U);
    expect_whole_sentences(run.lines);
}

// Two feeders on two links must lead to two different devices, and each reader sees only its own
// feeder's x, written "1.00" or "2.00" between commas.
TEST(PtyOutput, TwoFeedersMakeTwoPairsAtOnce) {
    TempTree tree;
    const std::string link_a = (tree.root() / "ttyA").string();
    const std::string link_b = (tree.root() / "ttyB").string();
    FeedProcess a(pty_args(link_a, {"-x", "1"}));
    FeedProcess b(pty_args(link_b, {"-x", "2"}));
    ASSERT_TRUE(a.wait_ready());
    ASSERT_TRUE(b.wait_ready());
    EXPECT_NE(link_target(link_a), link_target(link_b));
    for (const auto& [link, x] : {std::pair{link_a, "1.00"}, std::pair{link_b, "2.00"}}) {
        const ReaderRun run = read_pty(link, 3);
        ASSERT_EQ(run.status, 0) << link << ": " << run.err;
        ASSERT_EQ(run.lines.size(), 3U);
        expect_whole_sentences(run.lines);
        for (const std::string& line : run.lines) {
            EXPECT_NE(line.find(std::string(",") + x + ","), std::string::npos) << line;
        }
    }
}

TEST(PtyOutput, TheLinkGoesAtEveryOrderlyEnd) {
    struct Case {
        const char* name;
        int signal;  // 0: the run ends by its count
    };
    // For the signals --count is set high enough that the signal ends the run; for the count case
    // 5 sentences end it.
    for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"count", 0}}) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const std::string link = (tree.root() / "ttyQ").string();
        FeedProcess feed(pty_args(link, {"--count", c.signal == 0 ? "5" : "100000"}));
        ASSERT_TRUE(feed.wait_ready());
        EXPECT_TRUE(exists_at_all(link));
        if (c.signal != 0) {
            feed.signal(c.signal);
        }
        // Each orderly end, by either signal or by the count, exits with 0 and takes the link
        // away.
        EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text() << feed.err();
        EXPECT_FALSE(exists_at_all(link));
    }
}

// The test holds a listening socket on a loopback port the kernel chose, so --tcp on that port
// cannot be had; the pseudo-terminal set up before it must still be removed.
TEST(PtyOutput, TheLinkGoesWhenAnotherOutputRefusesAfterIt) {
    const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    // getsockname reads back the port the kernel gave, since bind was asked for port 0.
    ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    TempTree tree;
    const std::string link = (tree.root() / "ttyQ").string();
    const test_support::FeedRun run =
        test_support::run_feed({"--serial", "pty:" + link, "--tcp", "127.0.0.1:" + port});
    ::close(busy);
    EXPECT_EQ(run.status, 1) << run.status_text << run.err;
    EXPECT_NE(run.err.find("--tcp 127.0.0.1:" + port), std::string::npos) << run.err;
    EXPECT_FALSE(exists_at_all(link));
}

// A link to a device that is gone, as a killed feeder would leave it, is replaced by a link to the
// new device, and readers then get sentences.
TEST(PtyOutput, AStaleLinkIsReplaced) {
    TempTree tree;
    const std::string link = (tree.root() / "ttyQ").string();
    // The pair of a feeder that was killed: its device is gone.
    std::filesystem::create_symlink("/dev/pts/987654", link);
    FeedProcess feed(pty_args(link));
    ASSERT_TRUE(feed.wait_ready()) << feed.err();
    EXPECT_NE(link_target(link), "/dev/pts/987654");
    const ReaderRun run = read_pty(link, 2);
    ASSERT_EQ(run.status, 0) << run.err;
    expect_whole_sentences(run.lines);
}

TEST(PtyOutput, AnyoneElsesFileIsRefusedAndLeftAlone) {
    // A pair held open by this test, so that a link to it looks like that of a feeder still
    // running.
    test_support::Pty held;  // a pair this user holds open: another feeder's, as far as it knows
    ASSERT_TRUE(held.ok());
    struct Case {
        const char* name;
        const char* why;
    };
    // Each thing already at the path must be refused with its own reason, exit status 2 and the
    // path left as it was.
    const Case cases[] = {
        {"file", "a file that is not a link is there"},
        {"directory", "a directory is there"},
        {"link elsewhere", "a link that does not lead to a pseudo-terminal is there"},
        {"open pair", "its link leads to a pseudo-terminal still open (another feeder's?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const std::string path = (tree.root() / "ttyQ").string();
        const std::string name = c.name;
        std::string target;
        if (name == "file") {
            std::ofstream(path) << "keep me\n";
        } else if (name == "directory") {
            std::filesystem::create_directory(path);
        } else {
            // Only the "open pair" case points at a real pseudo-terminal; "elsewhere" does not
            // exist in the tree.
            target = name == "open pair" ? held.path() : (tree.root() / "elsewhere").string();
            std::filesystem::create_symlink(target, path);
        }
        // --count 1 bounds the run, so the test ends even if the path were taken.
        const test_support::FeedRun run = test_support::run_feed(pty_args(path, {"--count", "1"}));
        EXPECT_EQ(run.status, 2) << run.status_text;
        EXPECT_NE(run.err.find("quarvel-feed: --serial 'pty:" + path + "': " + c.why),
                  std::string::npos)
            << run.err;
        if (name == "file") {
            std::ifstream kept(path);
            std::string text;
            std::getline(kept, text);
            EXPECT_EQ(text, "keep me");
        } else if (name == "directory") {
            EXPECT_TRUE(std::filesystem::is_directory(path));
        } else {
            EXPECT_EQ(link_target(path), target);
        }
    }
}

// Needs a dialout group on the machine; stat follows the link, so group and mode are those of the
// far end device, which must be 0660 under that group.
TEST(PtyOutput, TheGroupNamedMayUseTheFarEnd) {
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const gid_t gid = dialout->gr_gid;
    TempTree tree;
    const std::string link = (tree.root() / "ttyQ").string();
    FeedProcess feed(pty_args(link, {"--pty-group", "dialout"}));
    ASSERT_TRUE(feed.wait_ready()) << feed.err();
    struct stat far {};
    ASSERT_EQ(::stat(link.c_str(), &far), 0);
    EXPECT_EQ(far.st_gid, gid);
    EXPECT_EQ(far.st_mode & 0777, 0660U);

    const test_support::FeedRun unknown =
        test_support::run_feed(pty_args(link + "2", {"--pty-group", "no-such-group-here"}));
    EXPECT_EQ(unknown.status, 1) << unknown.status_text;
    EXPECT_NE(unknown.err.find("--pty-group no-such-group-here: no such group"), std::string::npos)
        << unknown.err;
    EXPECT_FALSE(exists_at_all(link + "2"));
}

}  // namespace
