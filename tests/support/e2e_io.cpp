/*
 * Helpers that drive and read the running quarvel binary from a test: a retried loopback
 * connection to the panel port, key presses and triple clicks sent with xdotool on the test
 * display, and incremental reads of a file descriptor cut into whole lines. Each waits through
 * test_support::wait_until, so a slow program only costs time up to the given timeout.
 */
#include "tests/support/e2e_io.h"

#include <poll.h>
#include <unistd.h>

#include "tests/support/e2e_harness.h"
#include "tests/support/lines.h"
#include "tests/support/wait.h"

namespace e2e {

// Each try makes a fresh client and replaces the previous one. A client that never connected is
// dropped after the timeout, so callers get nullptr instead of a dead client.
std::unique_ptr<test_support::LoopbackClient> connect_to_panel(std::chrono::milliseconds timeout) {
    std::unique_ptr<test_support::LoopbackClient> client;
    test_support::wait_until(
        [&] {
            client = std::make_unique<test_support::LoopbackClient>(kPanelPort);
            return client->ok();
        },
        {.timeout = timeout, .poll = 50ms});
    if (!client->ok()) {
        client.reset();
    }
    return client;
}

bool press_keys(const std::vector<std::string>& keys, const std::string& window) {
    if (!window.empty()) {
        display().focus(window);
    }
    // --clearmodifiers keeps modifiers already held on the display from changing the keys, and
    // --delay spaces the keys 30 ms apart.
    std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers", "--delay", "30"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run_command(argv, display().env()).code == 0;
}

std::vector<std::string> complete_lines(const std::string& bytes) {
    std::vector<std::string> lines = test_support::split_lines(bytes);
    // A last piece without '\n' is a line still arriving. For example, "a\nb" keeps only "a\n".
    if (!lines.empty() && !lines.back().ends_with('\n')) {
        lines.pop_back();
    }
    return lines;
}

// Each poll tick takes at most 512 ready bytes without blocking (poll timeout 0) and counts the
// complete lines again. Extra lines beyond `count` are cut off at the end.
std::vector<std::string> read_lines(int fd, std::size_t count, std::chrono::milliseconds timeout) {
    std::string bytes;
    std::vector<std::string> lines;
    test_support::wait_until(
        [&] {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 0) > 0) {
                char buffer[512];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    bytes.append(buffer, static_cast<std::size_t>(n));
                }
            }
            lines = complete_lines(bytes);
            return lines.size() >= count;
        },
        {.timeout = timeout, .poll = 5ms});
    if (lines.size() > count) {
        lines.resize(count);
    }
    return lines;
}

std::string message_box_text(const std::string& window, const std::string& wanted) {
    const auto& env = display().env();
    const std::string geometry =
        run_command({"xdotool", "getwindowgeometry", "--shell", window}, env).out;
    auto value = [&](const std::string& key) {
        const std::size_t at = geometry.find(key + "=");
        return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
    };
    const int width = value("WIDTH");
    const int height = value("HEIGHT");
    std::string text;
    // Triple clicks go a third of the way across, every 6 px down to 30 px above the bottom. For
    // example, a height of 120 tries y = 6, 12, …, 84, which is 15 rows at most.
    for (int y = 6; y < height - 30 && text.find(wanted) == std::string::npos; y += 6) {
        run_command({"xdotool", "mousemove", "--window", window, std::to_string(width / 3),
                     std::to_string(y), "click", "--repeat", "3", "--delay", "60", "1"},
                    env);
        text = run_command({QUARVEL_CLIPBOARD_PROBE, "--selection"}, env).out;
    }
    return text;
}

}  // namespace e2e
