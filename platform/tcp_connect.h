// Connecting out to a listening reader without waiting for it: the connect goes on while the loop
// runs, and the socket notices within seconds a reader whose machine vanished without a reset.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/fd_result.h"
#include "platform/ip_address.h"
#include "platform/sys_error.h"

namespace platform {

// Data unacknowledged this long ends the connection (TCP_USER_TIMEOUT); an idle one is probed
// after 2 s, every second, three times: the system's own keepalive waits two hours.
inline constexpr std::chrono::milliseconds kUnacknowledgedLimit{5000};

// A non-blocking stream socket connecting to `address`:`port`, with the bounds above. The
// connect may still be under way: once the socket is writable, connect_result tells.
FdResult start_connect(const IpAddress& address, std::uint16_t port);

// How the connect of a socket that became writable ended: nothing failed, or "connect" with
// the system's reason.
SysError connect_result(int fd);

}  // namespace platform
