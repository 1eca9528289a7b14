/*
 * Turns a failed listen into one line: a taken port names itself and an ss command showing its
 * holder; any other failure gives the platform's reason.
 */
#include "feed/core/listen_failure.h"

#include <cerrno>

namespace feed::core {

std::string listen_failure(const platform::SysError& reason, std::uint16_t port) {
    const std::string why = platform::describe(reason);
    // Only EADDRINUSE mentions the port; an empty description leaves just "cannot listen".
    if (reason.number != EADDRINUSE) {
        return why.empty() ? "cannot listen" : "cannot listen: " + why;
    }
    const std::string number = std::to_string(port);
    return "another program listens on port " + number + " (" + why +
           "); see which with: ss -ltnp 'sport = :" + number + "'";
}

}  // namespace feed::core
