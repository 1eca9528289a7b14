// Turning an IpAddress and a port into the sockaddr the socket calls take. Shared by the TCP
// listener and the UDP sender; kept out of the public headers so that no caller sees sockaddr.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include "platform/ip_address.h"

namespace platform {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

inline SocketAddress make_socket_address(const IpAddress& address, std::uint16_t port) {
    SocketAddress result;
    if (address.family == IpAddress::Family::V4) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr, address.bytes.data(), 4);
        std::memcpy(&result.storage, &in, sizeof in);
        result.length = sizeof in;
        result.family = AF_INET;
    } else {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
        in6.sin6_scope_id = address.scope;
        std::memcpy(&result.storage, &in6, sizeof in6);
        result.length = sizeof in6;
        result.family = AF_INET6;
    }
    return result;
}

}  // namespace platform
