// One shape for every failure the platform layer reports (sockets, the serial device, the
// instance guard, termios2): the call that failed, its errno captured at the failure site, and
// our own words on what it means here, so that the reason reaches whoever tells the operator.
#pragma once

#include <string>

namespace platform {

struct SysError {
    const char* call = "";  // "bind", "flock", "ioctl(TCSETS2)"; "" when nothing failed
    int number = 0;         // errno at the failure site; 0 when the refusal is ours alone
    std::string reason;     // our own words, e.g. "another program holds the port"; may be empty
    bool failed() const { return number != 0 || !reason.empty(); }
};

// The system's text for an error number, in the process's locale.
std::string error_text(int number);

// One line for a person: the reason, then the call and the system's text in parentheses,
// e.g. "another program holds the port (flock: Resource temporarily unavailable)"; "" when
// nothing failed.
std::string describe(const SysError& error);

}  // namespace platform
