// What the end-to-end tests send to and read from the real binary, each once: a client of its
// port 4099, key presses, received bytes split into lines, and a message box's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/loopback_client.h"

namespace e2e {

using namespace std::chrono_literals;

// The panel's TCP port.
constexpr std::uint16_t kPanelPort = 4099;

// A client of the running panel's server on loopback, tried again until the server answers;
// nullptr when it did not within `timeout`.
std::unique_ptr<test_support::LoopbackClient> connect_to_panel(
    std::chrono::milliseconds timeout = 10s);

// Presses `keys` (xdotool names, "shift+Tab", "Return") one after the other on the display,
// first giving `window` the focus when one is named. Answers whether xdotool did it.
bool press_keys(const std::vector<std::string>& keys, const std::string& window = {});

// The complete lines of `bytes`, each with its line end; a last line without one is left out.
std::vector<std::string> complete_lines(const std::string& bytes);

// The first `count` complete lines read from `fd`, or fewer when `timeout` passed first.
std::vector<std::string> read_lines(int fd, std::size_t count, std::chrono::milliseconds timeout);

// The text of a message box: its label is selectable by mouse, and a triple click selects the
// whole paragraph into the X primary selection, read back by the clipboard probe. Heights
// further down are tried until the selection names `wanted`; what was last selected otherwise.
std::string message_box_text(const std::string& window, const std::string& wanted);

}  // namespace e2e
