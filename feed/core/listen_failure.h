// Why a port the feeder was asked to listen on did not open, in the feeder's own words. A taken
// port is the usual case on a rig (a second feeder, the panel, a stale service), so it names the
// command that shows who holds it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sys_error.h"

namespace feed::core {

// "another program listens on port P (bind: Address already in use); see which with: ss -ltnp
// 'sport = :P'", or the reason as the platform tells it for any other failure.
std::string listen_failure(const platform::SysError& reason, std::uint16_t port);

}  // namespace feed::core
