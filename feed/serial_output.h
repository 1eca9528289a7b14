// The feeder's serial port: which Port a --serial name gives the component, and the words for a
// port that will not open.
#pragma once

#include <string>

class TZComm;

namespace feed {

struct SerialTarget {
    std::string port;   // what to give TZComm's Port; empty on failure
    std::string error;  // why there is none
};

// A "COMn" name (any case) becomes the panel's "\\.\COMn", which the component looks up in its
// port map; any other text is a path, resolved to the device node it leads to, so that a long
// link still fits the component's Port. A path that leads nowhere and would fit as it is goes to
// the component unresolved, so that its refusal reads as the panel's does.
SerialTarget resolve_serial_port(const std::string& given);

// Why the component refused to open its Port, in the words of the panel's "ERRO" box: its text,
// then its detailed text. The one place to tell a failed OpenConnection to the user.
std::string serial_open_failure(const TZComm& comm);

}  // namespace feed
