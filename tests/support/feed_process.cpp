/*
 * Starts the quarvel-feed binary, optionally under a wrapper command, with pipes on its stdin,
 * stdout and stderr, and talks to it without blocking. The constructor spawns the process and
 * pre-writes its input. pump() is the single place that polls the pipes, appends what arrives to
 * out_ and err_, writes pending input and reaps the child. wait_exit, the line waits and the
 * accessors all go through it. run_feed bundles one whole run into a FeedRun.
 */
#include "tests/support/feed_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "tests/support/lines.h"

extern char** environ;

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// wait_ready looks for this prefix on stderr and parses the rest of that line.
constexpr const char* kReady = "quarvel-feed: ready: ";

// The test's environment, without the names `set` gives, then LC_ALL=C and `set`; the last
// value of a name given twice wins.
std::vector<std::string> environment(const FeedEnv& set) {
    // Each entry of `set` first removes an earlier one with the same name. So
    // {{"X","1"},{"X","2"}} leaves X=2, and a given LC_ALL replaces the default C.
    FeedEnv wanted{{"LC_ALL", "C"}};
    for (const auto& entry : set) {
        std::erase_if(wanted, [&](const auto& kept) { return kept.first == entry.first; });
        wanted.push_back(entry);
    }
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An entry without '=' yields npos, so the whole text counts as its name.
        const std::string name = text.substr(0, text.find('='));
        if (std::none_of(wanted.begin(), wanted.end(),
                         [&](const auto& kept) { return kept.first == name; })) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : wanted) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers point into `texts` and end with the nullptr that exec needs. `texts` must stay
// alive and unchanged until exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A write to a pipe whose reader is gone must not end the test by SIGPIPE: the signal is held
// for this thread around the write and taken back if the write raised it.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_only;
    sigset_t before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    const ssize_t written = ::write(fd, data, size);
    // errno is saved because sigtimedwait and pthread_sigmask may overwrite it before the caller
    // checks it.
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        const timespec none{};
        // A SIGPIPE raised by the write stays pending while blocked. It is consumed here with a
        // zero timeout so that restoring the mask does not deliver it.
        while (sigtimedwait(&pipe_only, nullptr, &none) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

struct Streams {
    int in = -1;  // -1: the test's own
    int out = -1;
    int err = -1;
};

// Forks and executes `program` (looked up in PATH when `search`) with `argv`, the child dying
// with the test. Answers the pid, or -1 with `exec_error` set when nothing could be executed.
pid_t spawn(const std::string& program, std::vector<std::string> argv, std::vector<std::string> env,
            bool search, Streams streams, int& exec_error) {
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    // The report pipe is close-on-exec. A successful exec closes the child's write end and the
    // parent reads 0 bytes. A failed exec writes its errno there instead.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        exec_error = errno;
        return -1;
    }
    // The pid is taken before fork so the child can tell whether the parent died before
    // PR_SET_PDEATHSIG was set. A death signal would then never come.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls safe between fork and exec: the test may have other threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // As a user's shell would start it: no signal held, SIGPIPE as the default.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &fallback, nullptr);
        // dup2 onto 0, 1 or 2 clears close-on-exec on the copy, so these pipe ends survive exec
        // while the originals close.
        if (streams.in >= 0) {
            ::dup2(streams.in, STDIN_FILENO);
        }
        if (streams.out >= 0) {
            ::dup2(streams.out, STDOUT_FILENO);
        }
        if (streams.err >= 0) {
            ::dup2(streams.err, STDERR_FILENO);
        }
        if (search) {
            ::execvpe(program.c_str(), args.data(), envp.data());
        } else {
            ::execve(program.c_str(), args.data(), envp.data());
        }
        const int error = errno;
        [[maybe_unused]] const ssize_t told = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        exec_error = errno;
        ::close(report[0]);
        return -1;
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // A whole int means exec failed. The child has already exited with 127 and is reaped here.
    if (got == static_cast<ssize_t>(sizeof error)) {
        exec_error = error;
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

std::vector<std::string> from_qt(const QStringList& args) {
    std::vector<std::string> result;
    for (const QString& arg : args) {
        result.push_back(arg.toStdString());
    }
    return result;
}

std::uint16_t port_after_last_colon(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return 0;
    }
    const std::string digits =
        text.substr(colon + 1, text.find_first_not_of("0123456789", colon + 1) - colon - 1);
    return digits.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(digits));
}

}  // namespace

std::string feed_binary() {
    return QUARVEL_FEED_BINARY;
}

FeedReady parse_ready_line(const std::string& line) {
    FeedReady ready;
    ready.line = line;
    std::size_t start = 0;
    // The last part ends at line.size(). start then passes the size by 2 and the loop stops; an
    // empty line is one empty part.
    while (start <= line.size()) {
        const std::size_t end = std::min(line.find(", ", start), line.size());
        const std::string part = line.substr(start, end - start);
        if (part.starts_with("tcp ")) {
            ready.tcp_port = port_after_last_colon(part);
        } else if (part.starts_with("control ")) {
            ready.control_url = part.substr(8);
            ready.control_port = port_after_last_colon(ready.control_url);
        }
        start = end + 2;
    }
    return ready;
}

FeedProcess::FeedProcess(const std::vector<std::string>& args, FeedSetup setup)
    : out_mode_(setup.out), input_(std::move(setup.input)) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // If any pipe cannot be made, all ends made so far are closed and nothing is spawned.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close_fd(fd);
        }
        return;
    }
    const std::vector<std::string> env = environment(setup.env);
    int exec_error = 0;
    // The shell writes straight into the stdin pipe. The parent's write end is closed so the
    // feeder sees end of file once the producer's copy closes.
    if (!setup.input_command.empty()) {
        producer_ = spawn("/bin/sh", {"sh", "-c", setup.input_command}, env, false, {.out = in[1]},
                          exec_error);
        close_fd(in[1]);
    } else {
        // Input that fits the pipe is all there before the feeder starts, so that it never
        // depends on when the feeder first reads.
        in_fd_ = in[1];
        set_nonblocking(in_fd_);
        write_input();
    }
    int file = -1;
    if (!setup.stdout_file.empty()) {
        file = ::open(setup.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        exec_error = errno;
    }
    // Without a wrapper argv[0] is the name a user types, as the help text shows it.
    std::vector<std::string> argv = setup.wrapper;
    // With a wrapper such as {"timeout", "5"}, argv becomes timeout 5 <feed path> args…, and
    // "timeout" is looked up in PATH. Without one, the feed path is executed directly under the
    // name "quarvel-feed".
    argv.push_back(setup.wrapper.empty() ? "quarvel-feed" : feed_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    // A stdout_file that cannot be opened means no spawn. The open's errno then reaches the "could
    // not be started" message.
    if (setup.stdout_file.empty() || file >= 0) {
        pid_ = spawn(setup.wrapper.empty() ? feed_binary() : setup.wrapper.front(), argv, env,
                     !setup.wrapper.empty(),
                     {.in = in[0], .out = file >= 0 ? file : out[1], .err = err[1]}, exec_error);
    }
    started_ = pid_ > 0;
    // The child's pipe ends are closed in the parent, so the parent sees end of file on stdout and
    // stderr when the child exits.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(file);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // Output goes to the file, so there is nothing to read. Closing out_fd_ keeps outputs_closed
    // from waiting on it.
    if (!setup.stdout_file.empty()) {
        close_fd(out_fd_);
    }
    set_nonblocking(err_fd_);
    if (out_fd_ >= 0) {
        set_nonblocking(out_fd_);
    }
    if (!started_) {
        // The failure goes into err_, so a test printing err() shows why nothing ran.
        err_ = "quarvel-feed could not be started: " + std::string(::strerror(exec_error)) + "\n";
        close_fd(in_fd_);
    }
}

FeedProcess::FeedProcess(const QStringList& args, FeedSetup setup)
    : FeedProcess(from_qt(args), std::move(setup)) {}

FeedProcess::~FeedProcess() {
    // The feeder is killed only while it is not yet reaped, because once reaped its pid may belong
    // to another process. The producer is never reaped elsewhere, so kill plus waitpid also
    // collects it.
    for (pid_t* pid : {&pid_, &producer_}) {
        if (*pid > 0 && (pid != &pid_ || !wait_status_)) {
            ::kill(*pid, SIGKILL);
            ::waitpid(*pid, nullptr, 0);
        }
    }
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

void FeedProcess::signal(int number) {
    // Once a wait status is recorded, no signal is sent, since the pid may have been reused.
    if (pid_ > 0 && !wait_status_) {
        ::kill(pid_, number);
    }
}

void FeedProcess::reap() {
    int status = 0;
    // WNOHANG keeps the check from blocking. The status is recorded once, and later calls skip
    // waitpid.
    if (pid_ > 0 && !wait_status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        wait_status_ = status;
    }
}

bool FeedProcess::ended() {
    reap();
    return wait_status_.has_value() || !started_;
}

bool FeedProcess::outputs_closed() const {
    // Stdout in Unread mode counts as closed, because pump() never reads it.
    return (err_fd_ < 0 || err_paused_) && (out_fd_ < 0 || out_mode_ == FeedStdout::Unread);
}

void FeedProcess::read_from(int& fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // EOF or a real error closes the descriptor and sets it to -1, so pump() stops polling it.
        // EAGAIN or EINTR leaves it open for the next pump.
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            close_fd(fd);
        }
        return;
    }
}

void FeedProcess::write_input() {
    // Runs until all input is written or the pipe is full. On EAGAIN the descriptor stays open for
    // POLLOUT. Any other error closes it and ends the loop.
    while (in_fd_ >= 0 && input_taken_ < input_.size()) {
        const ssize_t written = write_without_sigpipe(in_fd_, input_.data() + input_taken_,
                                                      input_.size() - input_taken_);
        if (written < 0) {
            if (errno == EAGAIN) {
                return;
            }
            if (errno != EINTR) {
                close_fd(in_fd_);  // the feeder is gone or closed its input
            }
            continue;
        }
        input_taken_ += static_cast<std::size_t>(written);
    }
    // Closing after the last byte gives the feeder end of file on stdin.
    close_fd(in_fd_);
}

void FeedProcess::pump(std::chrono::milliseconds wait) {
    reap();
    pollfd fds[3];
    nfds_t count = 0;
    if (err_fd_ >= 0 && !err_paused_) {
        fds[count++] = {err_fd_, POLLIN, 0};
    }
    if (out_fd_ >= 0 && out_mode_ == FeedStdout::Read) {
        fds[count++] = {out_fd_, POLLIN, 0};
    }
    if (in_fd_ >= 0) {
        fds[count++] = {in_fd_, POLLOUT, 0};
    }
    // With nothing to poll, a short sleep of at most 5 ms keeps the callers' loops from spinning.
    if (count == 0) {
        std::this_thread::sleep_for(std::min(wait, 5ms));
        return;
    }
    if (::poll(fds, count, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    // Descriptors are compared with the members as they are now. read_from may set err_fd_ to -1,
    // and later entries are still matched correctly.
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        if (fds[i].fd == err_fd_) {
            read_from(err_fd_, err_);
        } else if (fds[i].fd == out_fd_) {
            read_from(out_fd_, out_);
        } else if (fds[i].fd == in_fd_) {
            write_input();
        }
    }
}

std::optional<int> FeedProcess::wait_exit(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    // Each pump waits at most 10 ms, so reap() runs often. For example, 25 ms left gives waits of
    // 10, 10 and then 5 ms.
    while (!(ended() && outputs_closed()) && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pump(std::clamp(left, 0ms, 10ms));
    }
    // If the process is still running at the deadline, it is killed and reaped. killed_after_wait_
    // makes the result nullopt and the status text say so.
    if (!ended()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        wait_status_ = status;
        killed_after_wait_ = true;
    }
    // What was written before the end is in the pipes: take it without waiting.
    for (int i = 0; i < 100 && !outputs_closed(); ++i) {
        pump(0ms);
    }
    // A kill, or an end by signal, gives nullopt. status_text() tells which case it was.
    if (!wait_status_ || killed_after_wait_ || !WIFEXITED(*wait_status_)) {
        return std::nullopt;
    }
    return WEXITSTATUS(*wait_status_);
}

// The results read "not started", "running", "killed: …", "exit N" or "signal N (name)".
std::string FeedProcess::status_text() const {
    if (!started_) {
        return "not started";
    }
    if (!wait_status_) {
        return "running";
    }
    if (killed_after_wait_) {
        return "killed: still running at the end of the wait";
    }
    if (WIFEXITED(*wait_status_)) {
        return "exit " + std::to_string(WEXITSTATUS(*wait_status_));
    }
    const int number = WTERMSIG(*wait_status_);
    return "signal " + std::to_string(number) + " (" + ::strsignal(number) + ")";
}

const std::string& FeedProcess::out() {
    pump();
    return out_;
}

const std::string& FeedProcess::err() {
    pump();
    return err_;
}

std::string FeedProcess::wait_stderr_line(const std::string& prefix,
                                          std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        pump();
        const std::size_t at = err_.find(prefix);
        // Only a prefix followed by '\n' counts, so a half-received line keeps the wait going. For
        // example, err_ "x\nquarvel-feed: ready: tcp a:1\n" gives "tcp a:1". The first occurrence
        // wins.
        const std::size_t end = at == std::string::npos ? at : err_.find('\n', at);
        if (end != std::string::npos) {
            return err_.substr(at + prefix.size(), end - at - prefix.size());
        }
        // Empty when stderr has closed without the line, or the deadline has passed.
        if (err_fd_ < 0 || Clock::now() >= deadline) {
            return {};
        }
        pump(10ms);
    }
}

bool FeedProcess::wait_stdout_lines(std::size_t n, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        pump();
        // Counts every '\n' received so far, including any partial last line before it.
        if (static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) >= n) {
            return true;
        }
        if (out_fd_ < 0 || Clock::now() >= deadline) {
            return false;
        }
        pump(10ms);
    }
}

std::optional<FeedReady> FeedProcess::wait_ready(std::chrono::milliseconds wait) {
    const std::string rest = wait_stderr_line(kReady, wait);
    // A ready line with nothing after the prefix is treated the same as no ready line.
    if (rest.empty()) {
        return std::nullopt;
    }
    return parse_ready_line(rest);
}

void FeedProcess::close_stdout() {
    // With no reader left, the feeder's next write to stdout gets EPIPE or SIGPIPE.
    close_fd(out_fd_);
}

FeedRun run_feed(const std::vector<std::string>& args, FeedSetup setup,
                 std::chrono::milliseconds wait) {
    FeedProcess process(args, std::move(setup));
    FeedRun run;
    // wait_exit runs first, so out() and err() hold what was drained at the end, plus one last
    // pump.
    run.status = process.wait_exit(wait);
    run.out = process.out();
    run.err = process.err();
    run.status_text = process.status_text();
    return run;
}

FeedRun run_feed(const QStringList& args, FeedSetup setup, std::chrono::milliseconds wait) {
    return run_feed(from_qt(args), std::move(setup), wait);
}

}  // namespace test_support
