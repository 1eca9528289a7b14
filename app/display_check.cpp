/*
 * Decides from three environment variables whether a window can be shown. A chosen Qt platform
 * that draws on its own settles the question first. Otherwise DISPLAY or WAYLAND_DISPLAY must be
 * non-empty.
 */
#include "app/display_check.h"

#include <cstdlib>
#include <string_view>

namespace app {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

bool is_set(const std::optional<std::string>& value) {
    // A variable set to the empty string counts as unset, the same as an absent one.
    return value.has_value() && !value->empty();
}

// Platforms that draw somewhere of their own and need no display server.
bool needs_no_display_server(std::string_view platform) {
    for (std::string_view own :
         {"offscreen", "minimal", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"}) {
        // Only the part before the first colon is compared, so "offscreen:foo" matches
        // "offscreen". With no colon, find returns npos and the whole string is compared.
        if (platform.substr(0, platform.find(':')) == own) {
            return true;
        }
    }
    return false;
}

}  // namespace

DisplayEnvironment display_environment() {
    return {variable("QT_QPA_PLATFORM"), variable("DISPLAY"), variable("WAYLAND_DISPLAY")};
}

std::optional<std::string> missing_display_message(const DisplayEnvironment& environment) {
    // A non-empty platform that is not on the list, such as "xcb", still needs a display and falls
    // through to the checks below.
    if (is_set(environment.qt_qpa_platform) &&
        needs_no_display_server(*environment.qt_qpa_platform)) {
        return std::nullopt;
    }
    if (is_set(environment.display) || is_set(environment.wayland_display)) {
        return std::nullopt;
    }
    return std::string(
        "quarvel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); run it on a "
        "desktop or under a virtual X server with 'xvfb-run -a quarvel'; to send the sentences "
        "without a window, use quarvel-feed (see: man quarvel-feed)");
}

}  // namespace app
