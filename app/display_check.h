// Whether the program can show a window at all, decided before the toolkit starts: without a
// display the toolkit ends the process with an abort, which tells the user nothing.
#pragma once

#include <optional>
#include <string>

namespace app {

// The environment variables that choose where windows go; an absent one is nullopt.
struct DisplayEnvironment {
    std::optional<std::string> qt_qpa_platform;
    std::optional<std::string> display;
    std::optional<std::string> wayland_display;
};

// The environment of this process.
DisplayEnvironment display_environment();

// One line for standard error when no display can take the window, nullopt when one can (or
// when a platform that needs none, such as "offscreen", was chosen).
std::optional<std::string> missing_display_message(const DisplayEnvironment& environment);

}  // namespace app
