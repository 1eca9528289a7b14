/*
 * Answers -h/--help and -V/--version before any window exists. It scans the arguments in order and
 * stops at the first of them that matches. The usage text builds the default TCP port from the
 * server's constant, so the two stay in step.
 */
#include "app/command_line.h"

#include <string_view>

#include "outlets/tcp_server.h"

namespace app {
namespace {

std::string usage() {
    return "Usage: quarvel [--help | --version]\n"
           "\n"
           "Simulates the position output of a positioning instrument in a small window: type X, "
           "Y\n"
           "and Z, pick the frame, and it sends $PXTQSSB sentences to the serial port chosen "
           "under\n"
           "\"Config.\" and to every client of TCP port " +
           std::to_string(outlets::kDefaultTcpPort) +
           ", once (\"Single\") or on every timer tick\n"
           "(\"Start\", \"Stop\").\n"
           "\n"
           "  -h, --help     show this help and end\n"
           "  -V, --version  show the version and end\n"
           "\n"
           "Other arguments are ignored. It needs a display; for test rigs, scripts and machines\n"
           "without one, quarvel-feed sends the same sentences (see: man quarvel-feed).\n"
           "Details: man quarvel\n";
}

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(std::span<char* const> arguments,
                                                     const std::string& version) {
    // The first match wins, so `--version --help` gives the version.
    for (const char* argument : arguments) {
        // A null entry is read as an empty argument, which matches nothing.
        const std::string_view given = argument != nullptr ? argument : "";
        if (given == "--help" || given == "-h") {
            return CommandLineAnswer{usage(), 0};
        }
        if (given == "--version" || given == "-V") {
            return CommandLineAnswer{"quarvel " + version + "\n", 0};
        }
    }
    // Every other argument, known or not, falls through to here, and the window starts.
    return std::nullopt;
}

}  // namespace app
