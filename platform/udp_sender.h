// One UDP socket per destination, for the feeder's datagram output. Sockets and their options
// are kernel calls, so they live here; the feeder only decides what to send where.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ip_address.h"
#include "platform/socket_calls.h"

namespace platform {

// A non-blocking, close-on-exec UDP socket connected to `address`:`port`, so that each send is
// one datagram to it. IPv4 sockets get SO_BROADCAST (a broadcast destination is refused with
// EACCES without it, and a socket cannot tell a directed broadcast from a unicast address);
// to a multicast group the datagrams go with `multicast_ttl` hops. Fails naming "socket",
// "setsockopt" or "connect".
FdResult open_udp_sender(const IpAddress& address, std::uint16_t port, int multicast_ttl);

// Sends one datagram without waiting; a full buffer or an unreachable peer is a failure. A refusal
// of the datagram before (ECONNREFUSED from the peer's ICMP answer) is reported with this one,
// which is still sent: a destination that starts listening is then seen at the next send.
[[nodiscard]] SysError send_datagram(int fd, const char* data, std::size_t length);

}  // namespace platform
