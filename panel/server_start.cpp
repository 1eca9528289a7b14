/*
 * Builds the detail text that ServerStartError shows when the TCP server cannot start listening.
 */
#include "panel/server_start.h"

#include <cerrno>

namespace panel {

std::string server_start_advice(const platform::SysError& reason, std::uint16_t port) {
    const std::string number = std::to_string(port);
    // EADDRINUSE gets its own text, with the port both in prose and in the ss filter.
    if (reason.number == EADDRINUSE) {
        return "TCP port " + number +
               " is taken by another program; close it (see: ss -ltnp 'sport = :" + number +
               "') and start Quarvel again";
    }
    const std::string why = platform::describe(reason);
    return "Quarvel could not listen on TCP port " + number + (why.empty() ? "" : ": " + why) +
           "; start Quarvel again once that is mended";
}

}  // namespace panel
