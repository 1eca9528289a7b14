// The real quarvel-feed binary run by a test as a user runs it, once for every feed test: its
// arguments, standard input and environment, both outputs, its end and its ready line. A run is
// a process of its own that dies with the test and is killed by its pid when the test leaves it
// running. Everything happens on the calling thread, without the Qt event loop.
#pragma once

#include <sys/types.h>

#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

// The binary under test, as the build made it.
std::string feed_binary();

// Variables set on top of the test's own environment, replacing those of the same name.
using FeedEnv = std::vector<std::pair<std::string, std::string>>;

// What becomes of the feeder's standard output.
enum class FeedStdout {
    Read,    // a pipe the test reads
    Unread,  // a pipe held open and never read: a reader that stalls
};

struct FeedSetup {
    // Set after LC_ALL=C, which keeps the system's reasons (strerror) in one language.
    FeedEnv env{};
    // Standard input: these bytes, then its end. A run without either input reads an ended pipe.
    std::string input{};
    // Instead of `input`: a pipe from this shell line, run beside the feeder, for rows that
    // arrive over time or never end.
    std::string input_command{};
    FeedStdout out = FeedStdout::Read;
    // When set, standard output goes to this file (emptied first) instead of a pipe.
    std::string stdout_file{};
    // A command the binary runs under, looked up in PATH ({"prlimit", "--nofile=1024:4096"}).
    std::vector<std::string> wrapper{};
};

// How long a test waits for the feeder by default: a bound, not a speed requirement.
constexpr std::chrono::milliseconds kFeedWait = 20s;

// "quarvel-feed: ready: tcp 127.0.0.1:41234, control http://127.0.0.1:8099/, seed 7"
struct FeedReady {
    std::string line;            // after "quarvel-feed: ready: ", without the LF
    std::uint16_t tcp_port = 0;  // 0: no TCP server named
    std::string control_url;     // "http://HOST:PORT/", empty without a control port
    std::uint16_t control_port = 0;
};

// Parses the rest of a ready line (after "ready: ").
FeedReady parse_ready_line(const std::string& line);

class FeedProcess {
  public:
    // Starts the binary with `args` (argv[0] is "quarvel-feed", as when it is run from PATH).
    explicit FeedProcess(const std::vector<std::string>& args, FeedSetup setup = {});
    explicit FeedProcess(const QStringList& args, FeedSetup setup = {});
    ~FeedProcess();
    FeedProcess(const FeedProcess&) = delete;
    FeedProcess& operator=(const FeedProcess&) = delete;

    // Whether the binary (or the wrapper) was executed at all.
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    void signal(int number);

    // Reads what the feeder wrote and writes what it has not yet taken of its input, waiting up
    // to `wait` for something to happen.
    void pump(std::chrono::milliseconds wait = 0ms);
    // Whether the process has ended, looked at without waiting.
    bool ended();
    // Waits for the end and for everything written before it. The exit status when it ended on
    // its own; nullopt when a signal ended it or it still ran after `wait`, in which case it is
    // killed (status_text() tells which).
    std::optional<int> wait_exit(std::chrono::milliseconds wait = kFeedWait);
    // How the run ended, for failure messages and golden files: "exit 2", "signal 6 (Aborted)".
    std::string status_text() const;

    // What the feeder wrote so far, read now without waiting.
    const std::string& out();
    const std::string& err();
    // Waits until standard error holds a whole line containing `prefix` and answers what follows
    // it on that line; "" when the feeder ended or the wait passed first.
    std::string wait_stderr_line(const std::string& prefix,
                                 std::chrono::milliseconds wait = kFeedWait);
    // Waits until standard output holds at least `n` whole lines; false when it ended first.
    bool wait_stdout_lines(std::size_t n, std::chrono::milliseconds wait = kFeedWait);
    // Waits for the ready line; nullopt when the feeder ended or the wait passed first.
    std::optional<FeedReady> wait_ready(std::chrono::milliseconds wait = kFeedWait);
    // The reader of standard output goes away: the test's end of the pipe is closed.
    void close_stdout();
    // The reader of standard error stops reading (its pipe stays open and fills) or reads again.
    // While it is stopped, waiting for the end does not wait for standard error.
    void pause_stderr(bool paused) { err_paused_ = paused; }

  private:
    void reap();
    bool outputs_closed() const;
    void read_from(int& fd, std::string& into);
    void write_input();

    FeedStdout out_mode_;
    bool started_ = false;
    pid_t pid_ = -1;
    pid_t producer_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool err_paused_ = false;
    std::string input_;
    std::size_t input_taken_ = 0;
    std::optional<int> wait_status_;
    bool killed_after_wait_ = false;
    std::string out_;
    std::string err_;
};

// A run to its end, within `wait`: the exit status as wait_exit() gives it, and both outputs.
struct FeedRun {
    std::optional<int> status;
    std::string out;
    std::string err;
    std::string status_text;
};
FeedRun run_feed(const std::vector<std::string>& args, FeedSetup setup = {},
                 std::chrono::milliseconds wait = 60s);
FeedRun run_feed(const QStringList& args, FeedSetup setup = {},
                 std::chrono::milliseconds wait = 60s);

}  // namespace test_support
