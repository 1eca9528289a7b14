// What the operator is told besides the server's own error when the panel cannot listen: which
// port, and what to do about it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sys_error.h"

namespace panel {

// One or two sentences for the error report's details: for a port another program holds, the
// port, how to find that program and what to do; otherwise the port and the system's reason.
std::string server_start_advice(const platform::SysError& reason, std::uint16_t port);

}  // namespace panel
