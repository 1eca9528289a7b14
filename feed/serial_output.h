// The feeder's serial port: which device a --serial name opens, and the words for a port that
// will not open.
#pragma once

#include <span>
#include <string>

#include "platform/port_map.h"

class TZComm;

namespace feed {

struct SerialTarget {
    std::string device;  // the device node to give TZComm's Port; empty on failure
    std::string error;   // why there is none
};

// A "COMn" name (any case) through the port map, any other text as a path; either way resolved
// to the device node it leads to, so that a long link still fits the component's Port.
SerialTarget resolve_serial_port(const std::string& given,
                                 std::span<const platform::PortMapEntry> map);

// Why the component refused to open its Port, in the panel's words: the one place to tell a
// failed OpenConnection to the user.
std::string serial_open_failure(const TZComm& comm);

}  // namespace feed
