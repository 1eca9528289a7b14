/*
 * Starts and controls the processes of the end-to-end tests. `spawn` runs each child with an
 * edited environment and has it killed if the test process dies. `Child` owns one such process and
 * caches its exit code once reaped. `Display` starts Xvfb, reads back its display number, and
 * optionally runs openbox; it reads and drives windows by running xdotool, wmctrl and xprop
 * against that display. One `Display`, made on the first call to `display()`, serves the whole
 * binary, and a gtest environment destroys it after the last test. `App` runs the program under
 * that display, in its own or a shared network namespace when the system allows one, waits for its
 * single window and clicks the main window's buttons.
 */
#include "tests/support/e2e_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tests/support/wait.h"

// The process environment, walked by `child_environment` as the base for every child.
extern char** environ;

namespace e2e {

using test_support::wait_until;

namespace {

// Reads `errno`, so it must be called straight after the call that failed.
std::string errno_text(const char* call) {
    return std::string(call) + ": " + std::strerror(errno);
}

// The environment for a child: ours, without `unset` and the keys of `set`, then `set`.
std::vector<std::string> child_environment(const Env& set, const std::vector<std::string>& unset) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An entry without '=' uses its whole text as its key.
        const std::string key = text.substr(0, text.find('='));
        bool dropped = false;
        for (const auto& name : unset) {
            dropped = dropped || name == key;
        }
        for (const auto& [name, value] : set) {
            // A key that `set` overrides is also dropped here, so the new value appears once,
            // appended below.
            dropped = dropped || name == key;
        }
        if (!dropped) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : set) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers point into `texts`, which must outlive them and must not grow. The trailing null
// ends the array as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Blank lines are skipped, so a tool that prints nothing yields an empty list.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Spawns a child whose standard output goes to `out_fd` (or stays ours when -1).
pid_t spawn(const std::vector<std::string>& argv, const Env& set,
            const std::vector<std::string>& unset, int inherit_fd, int out_fd) {
    // Every allocation happens before `fork`, so the child only calls prctl, fcntl, dup2, execvpe
    // and `_exit`.
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = child_environment(set, unset);
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(envs);
    // Recorded before the fork so the child can tell whether its parent has already gone.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(errno_text("fork"));
    }
    if (pid == 0) {
        // Dies with the test, even when the test itself is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will ever come, so the
        // child quits here instead of running on as an orphan.
        if (getppid() != parent) {
            _exit(127);
        }
        if (inherit_fd >= 0) {
            // Clears close-on-exec so this one descriptor stays open across exec, as Xvfb's
            // -displayfd needs.
            fcntl(inherit_fd, F_SETFD, 0);
        }
        if (out_fd >= 0) {
            // The copy on standard output has no close-on-exec flag, while the pipe's own
            // descriptor does and closes at exec.
            dup2(out_fd, STDOUT_FILENO);
        }
        execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        // Reached only when exec failed. `_exit` skips the parent's copied atexit handlers and
        // buffers.
        _exit(127);
    }
    return pid;
}

// Polls `waitpid` every 5 ms. A normal exit gives its status, and a signal gives 128 plus its
// number, so SIGKILL (9) gives 137. Returns nothing when the child is still running at the
// timeout.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<int> code;
    wait_until(
        [&] {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return code.has_value();
        },
        {.timeout = timeout, .poll = 5ms});
    return code;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const Env& set,
             const std::vector<std::string>& unset, int inherit_fd)
    : pid_(spawn(argv, set, unset, inherit_fd, -1)) {}

Child::~Child() {
    kill_now();
}

// Once reaped, the pid can no longer be waited for, so the cached code answers every later call.
std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    if (!code_) {
        code_ = reap(pid_, timeout);
    }
    return code_;
}

bool Child::running() {
    // Running means a wait with no time allowed found no exit code.
    return !wait_exit(0ms).has_value();
}

void Child::kill_now() {
    // Skipped once an exit code is cached, so a pid that has already been reaped is never
    // signalled.
    if (pid_ > 0 && !code_) {
        kill(pid_, SIGKILL);
        code_ = reap(pid_, 10s);
    }
}

CommandResult run_command(const std::vector<std::string>& argv, const Env& set) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(errno_text("pipe2"));
    }
    // The child's output goes to the pipe's write end. Closing the parent's copy lets `read` see
    // end of file once the child and whoever inherited its output close theirs.
    const pid_t pid = spawn(argv, set, {}, -1, fds[1]);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    // Reads to end of file, retrying EINTR. Any other error ends the read with what was gathered.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    // A command still running 30 s after its output ends is killed. If that still gives no status,
    // the code reported is -1.
    std::optional<int> code = reap(pid, 30s);
    if (!code) {
        kill(pid, SIGKILL);
        code = reap(pid, 10s);
    }
    return {code.value_or(-1), out};
}

Display::Display() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(errno_text("pipe2"));
    }
    // The write end is handed to Xvfb through `inherit_fd`, since the pipe is otherwise closed on
    // exec.
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp", "-noreset"},
        Env{}, std::vector<std::string>{}, fds[1]);
    // Without this close, the read end would never see end of file if Xvfb died before writing.
    close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    // Each wait is up to 20 s. Reading stops at the first newline, so "1\n" becomes the name ":1".
    while (number.find('\n') == std::string::npos && poll(&ready, 1, 20000) > 0) {
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        throw std::runtime_error("Xvfb did not report a display");
    }
    name_ = ":" + number.substr(0, number.find('\n'));
}

Display::~Display() {
    // openbox is killed before the X server it draws on.
    window_manager_.reset();
    server_.reset();
}

Env Display::env() const {
    return {{"DISPLAY", name_}, {"QT_QPA_PLATFORM", "xcb"}};
}

CommandResult Display::tool(std::vector<std::string> argv) const {
    return run_command(argv, env());
}

void Display::start_window_manager() {
    // A window manager that is still running is reused. One that has exited is replaced.
    if (window_manager_ && window_manager_->running()) {
        return;
    }
    window_manager_ = std::make_unique<Child>(std::vector<std::string>{"openbox"}, env());
    if (!wait_until(
            [this] {
                // `wmctrl -m` succeeds only once a window manager has taken the screen.
                return tool({"wmctrl", "-m"}).code == 0;
            },
            {.timeout = 20s, .poll = 50ms})) {
        throw std::runtime_error("openbox did not take the screen");
    }
}

void Display::stop_window_manager() {
    window_manager_.reset();
}

std::vector<std::string> Display::windows_of(pid_t pid) const {
    // xdotool prints one window id per line, and only visible windows are counted.
    return split_lines(
        tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
}

std::vector<std::string> Display::windows_of_class(const std::string& klass) const {
    return split_lines(tool({"xdotool", "search", "--onlyvisible", "--class", klass}).out);
}

std::string Display::window_name(const std::string& window) const {
    std::string name = tool({"xdotool", "getwindowname", window}).out;
    // Drops the newline xdotool ends its output with, so the name compares equal to a caption.
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

void Display::click(const std::string& window, int x, int y) const {
    tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
          "1"});
}

void Display::focus(const std::string& window) const {
    tool({"xdotool", "windowfocus", "--sync", window});
}

void Display::close_window(const std::string& window) const {
    tool({"wmctrl", "-i", "-c", window});
}

void Display::resize_window(const std::string& window, int width, int height) const {
    tool({"xdotool", "windowsize", window, std::to_string(width), std::to_string(height)});
}

// Parses the `WIDTH=` and `HEIGHT=` lines. A value that is not found stays -1.
std::pair<int, int> Display::window_size(const std::string& window) const {
    int width = -1;
    int height = -1;
    for (const std::string& line :
         split_lines(tool({"xdotool", "getwindowgeometry", "--shell", window}).out)) {
        if (line.rfind("WIDTH=", 0) == 0) {
            width = std::stoi(line.substr(6));
        } else if (line.rfind("HEIGHT=", 0) == 0) {
            height = std::stoi(line.substr(7));
        }
    }
    return {width, height};
}

std::string Display::window_property(const std::string& window, const std::string& property) const {
    const CommandResult result = tool({"xprop", "-id", window, property});
    // Output without '=' holds no value for the property, so it is reported as an empty string,
    // which callers poll on.
    return result.out.find('=') == std::string::npos ? "" : result.out;
}

namespace {
// A function-local static, so the pointer exists before any test calls `display()`.
std::unique_ptr<Display>& shared_display() {
    static std::unique_ptr<Display> instance;
    return instance;
}
}  // namespace

// The first call starts Xvfb. Every later call in the binary shares that one server.
Display& display() {
    if (!shared_display()) {
        shared_display() = std::make_unique<Display>();
    }
    return *shared_display();
}

namespace {

// Stops the display (and its window manager) once the binary's tests have run, before the
// process's own exit tears the rest down.
class DisplayEnvironment : public ::testing::Environment {
  public:
    // Resets the shared pointer, which kills openbox and then Xvfb through `Display`'s destructor.
    void TearDown() override { shared_display().reset(); }
};

// Registered as this file is linked into a test binary: every end-to-end binary uses display().
[[maybe_unused]] const auto* const kDisplayEnvironment =
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace

std::string quarvel_binary() {
    // The program's path comes from the `QUARVEL_BINARY` macro supplied at build time.
    return QUARVEL_BINARY;
}

namespace {

// Whether this system lets us make network namespaces; probed once.
bool namespaces_available() {
    // The initializer runs once per process, so the probe and its warning happen at most once.
    static const bool available = [] {
        std::vector<std::string> probe = {"unshare", "--net", "--", "true"};
        if (geteuid() != 0) {
            // Without root, unshare needs a user namespace mapped to root to create a network
            // namespace.
            probe.insert(probe.begin() + 1, "--map-root-user");
        }
        const bool ok = run_command(probe, {}).code == 0;
        if (!ok) {
            std::fprintf(stderr,
                         "e2e: cannot make a network namespace; quarvel runs in the machine's, "
                         "so another running quarvel makes these tests fail\n");
        }
        return ok;
    }();
    return available;
}

// The command line that starts `binary` in `network`.
std::vector<std::string> command_in(const Network& network, const std::string& binary) {
    const bool root = geteuid() == 0;
    std::vector<std::string> command;
    // `Own` gets a fresh network namespace, and `SameAs` joins the one of `network.pid`. Any other
    // kind, or a system without namespaces, runs the binary directly in the machine's network.
    if (network.kind == Network::Kind::Own && namespaces_available()) {
        command = {"unshare", "--net"};
        if (!root) {
            command.push_back("--map-root-user");
        }
    } else if (network.kind == Network::Kind::SameAs && namespaces_available()) {
        command = {"nsenter", "--target", std::to_string(network.pid), "--net"};
        if (!root) {
            // Without root, the target's user namespace is joined too, keeping this process's own
            // credentials.
            command.insert(command.end(), {"--user", "--preserve-credentials"});
        }
    }
    if (!command.empty()) {
        // "--" ends unshare's or nsenter's own options, so the binary and its arguments pass
        // through untouched.
        command.push_back("--");
    }
    command.push_back(binary);
    return command;
}

}  // namespace

// Runs the command from `command_in` plus `arguments`, with the display's variables followed by
// `extra`. `QT_QPA_PLATFORM` is unset, and `display().env()` supplies it again as xcb.
App::App(const Env& extra, const std::string& binary, Network network,
         const std::vector<std::string>& arguments)
    : process_(
          [&] {
              std::vector<std::string> command = command_in(network, binary);
              command.insert(command.end(), arguments.begin(), arguments.end());
              return command;
          }(),
          [&extra] {
              Env env = display().env();
              env.insert(env.end(), extra.begin(), extra.end());
              return env;
          }(),
          // The tests' own offscreen setting must not reach the program.
          std::vector<std::string>{"QT_QPA_PLATFORM"}) {}

// A window is taken only when the process shows exactly one visible window. Waiting ends early if
// the process exits, and an empty string means none was found.
std::string App::wait_window(std::chrono::milliseconds timeout) {
    wait_until(
        [this] {
            const auto windows = display().windows_of(process_.pid());
            if (windows.size() == 1) {
                window_ = windows.front();
            }
            return !window_.empty() || !process_.running();
        },
        {.timeout = timeout, .poll = 50ms});
    return window_;
}

std::string App::no_window_reason() {
    const std::optional<int> code = process_.wait_exit(0ms);
    if (!code) {
        return "quarvel runs but shows no single visible window";
    }
    // An immediate exit with code 0 is read as the program's single-instance lock.
    if (*code == 0) {
        return "quarvel ended at once with 0: another instance holds the machine's "
               "single-instance lock";
    }
    return "quarvel ended with exit code " + std::to_string(*code);
}

std::string App::caption() const {
    return display().window_name(window_);
}

bool App::wait_caption(const std::string& expected, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return caption() == expected; }, {.timeout = timeout, .poll = 20ms});
}

void App::press(PanelButton button) const {
    // Where the main window places its buttons: one row of four, 42 by 25 pixels each, from
    // the left edge at 8 and the top at 80.
    constexpr int kTop = 80;
    constexpr int kLeft = 8;
    constexpr int kWidth = 42;
    constexpr int kHeight = 25;
    // The enum's value is the column. Column 2 clicks x = 8 + 2 × 42 + 21 = 113, y = 80 + 12 = 92.
    const int column = static_cast<int>(button);
    click(kLeft + column * kWidth + kWidth / 2, kTop + kHeight / 2);
}

// Strips the directory and the last extension, so "out/quarvel.exe" gives "quarvel". With no '/'
// or '.', the corresponding cut keeps the whole text.
std::string title_of(const std::string& binary) {
    const std::string name = binary.substr(binary.find_last_of('/') + 1);
    return name.substr(0, name.find_last_of('.'));
}

}  // namespace e2e
