// UDP sockets for the feeder's datagram output: socket, options and one send per datagram.
#include "platform/udp_sender.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>

#include "platform/socket_address.h"

namespace platform {

namespace {

// Reads errno before anything else can change it; the socket closes as its owner goes.
FdResult failure(const char* call) {
    return FdResult{-1, SysError{call, errno, {}}};
}

}  // namespace

FdResult open_udp_sender(const IpAddress& address, std::uint16_t port, int multicast_ttl) {
    const SocketAddress peer = make_socket_address(address, port);
    UniqueFd fd(::socket(peer.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return failure("socket");
    }
    const int on = 1;
    if (peer.family == AF_INET &&
        ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        return failure("setsockopt");
    }
    if (is_multicast(address)) {
        const int hops = multicast_ttl;
        const int level = peer.family == AF_INET ? IPPROTO_IP : IPPROTO_IPV6;
        const int name = peer.family == AF_INET ? IP_MULTICAST_TTL : IPV6_MULTICAST_HOPS;
        if (::setsockopt(fd.get(), level, name, &hops, sizeof hops) != 0) {
            return failure("setsockopt");
        }
    }
    if (::connect(fd.get(), peer.get(), peer.length) != 0) {
        return failure("connect");
    }
    return FdResult{fd.release(), {}};
}

SysError send_datagram(int fd, const char* data, std::size_t length) {
    // The ICMP answer to the last datagram comes after its send returned; the kernel keeps it as
    // the socket's pending error, which the next send would report and clear, so that every other
    // send to a dead port would seem to go. Taken here first, it is told with each datagram.
    int pending = 0;
    socklen_t size = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
        pending = 0;
    }
    const bool sent = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0;
    if (!sent) {
        return SysError{"send", errno, {}};
    }
    if (pending != 0) {
        return SysError{"send", pending, "the last datagram was refused"};
    }
    return {};
}

}  // namespace platform
