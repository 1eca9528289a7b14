// Thin wrappers over the BSD socket calls the TCP server needs; the server
// itself never touches Linux directly.
#include "platform/socket_calls.h"

#include <arpa/inet.h>
#include <fcntl.h>
// The kernel's own struct: glibc's <netinet/tcp.h> lacks the byte counters.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstddef>

#include "platform/socket_address.h"

namespace platform {

namespace {

// Reads errno before anything else can change it; the socket closes as its owner goes.
FdResult failure(const char* call) {
    return FdResult{-1, SysError{call, errno, {}}};
}

}  // namespace

FdResult open_listener(const IpAddress& address, std::uint16_t port, int backlog) {
    const SocketAddress bound = make_socket_address(address, port);
    UniqueFd fd(::socket(bound.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return failure("socket");
    }
    // Without it a restart right after closing connected clients fails to bind
    // while their connections sit in TIME-WAIT; a second live listener on the
    // same port is still refused by Linux.
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return failure("setsockopt");
    }
    // The system default (bindv6only) decides otherwise; "::" is asked to mean both families.
    if (bound.family == AF_INET6) {
        const int v6_only = address == ipv6_any() ? 0 : 1;
        if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only) != 0) {
            return failure("setsockopt");
        }
    }
    if (::bind(fd.get(), bound.get(), bound.length) != 0) {
        return failure("bind");
    }
    if (::listen(fd.get(), backlog) != 0) {
        return failure("listen");
    }
    return FdResult{fd.release(), {}};
}

int max_backlog() {
    return SOMAXCONN;
}

FdResult accept_connection(int listen_fd) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return FdResult{-1, SysError{"accept4", errno, {}}};
    }
    return FdResult{fd, {}};
}

SendResult send_nowait(int fd, const char* data, std::size_t length) {
    const ssize_t taken = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (taken < 0) {
        return SendResult{-1, SysError{"send", errno, {}}};
    }
    return SendResult{static_cast<long>(taken), {}};
}

bool is_would_block(int number) {
    return number == EAGAIN || number == EWOULDBLOCK;
}

bool is_out_of_descriptors(int number) {
    return number == EMFILE || number == ENFILE;
}

bool is_lost_connection(int number) {
    // Linux hands the errors of a pending connection to accept; EPERM is a firewall's refusal.
    return number == ECONNABORTED || number == EPROTO || number == EPERM || number == EINTR ||
           number == ENETDOWN || number == ENOPROTOOPT || number == EHOSTDOWN || number == ENONET ||
           number == EHOSTUNREACH || number == EOPNOTSUPP || number == ENETUNREACH;
}

int take_pending_error(int fd) {
    int number = 0;
    socklen_t length = sizeof number;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &number, &length) != 0) {
        return errno;
    }
    return number;
}

SysError set_reset_on_close(int fd) {
    const linger abortive{1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) != 0) {
        return SysError{"setsockopt(SO_LINGER)", errno, {}};
    }
    return {};
}

void close_answered(UniqueFd fd) {
    ::shutdown(fd.get(), SHUT_WR);
    // A request sent with the connection is in by now on loopback; on a wider network what comes
    // later meets a closed socket either way.
    char sink[4096];
    for (int i = 0; i < 4 && ::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
}

std::optional<std::uint64_t> bytes_received(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        return std::nullopt;
    }
    return info.tcpi_bytes_received;
}

std::uint16_t local_port(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

int open_spare_descriptor() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace platform
