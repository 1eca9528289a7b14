/*
 * Opens a non-blocking, close-on-exec stream socket toward a peer, sets keepalive and user-timeout
 * options on it, and starts a connect that may still be under way when the function returns. The
 * caller waits for the descriptor to become writable and then calls connect_result, which reads
 * the socket's pending error to learn how the connect ended. Failures carry the failed call's name
 * and its errno. The UniqueFd closes the socket on every early return and is released only on
 * success.
 */
#include "platform/tcp_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "platform/socket_address.h"
#include "platform/socket_calls.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Returns an empty SysError on success. On failure, errno is read in the return statement itself,
// before any other call can change it.
SysError set_option(int fd, int level, int name, int value, const char* call) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) {
        return {call, errno, {}};
    }
    return {};
}

}  // namespace

FdResult start_connect(const IpAddress& address, std::uint16_t port) {
    const SocketAddress peer = make_socket_address(address, port);
    UniqueFd fd(::socket(peer.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return {-1, {"socket", errno, {}}};
    }
    // The options are set in this order, and the first failure ends the function, so later options
    // stay unset. An idle peer is probed after 2 s, once a second, three times, so it is given up
    // after about 5 s.
    const struct {
        int level;
        int name;
        int value;
        const char* call;
    } options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1, "setsockopt(SO_KEEPALIVE)"},
        {IPPROTO_TCP, TCP_KEEPIDLE, 2, "setsockopt(TCP_KEEPIDLE)"},
        {IPPROTO_TCP, TCP_KEEPINTVL, 1, "setsockopt(TCP_KEEPINTVL)"},
        {IPPROTO_TCP, TCP_KEEPCNT, 3, "setsockopt(TCP_KEEPCNT)"},
        {IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUnacknowledgedLimit.count()),
         "setsockopt(TCP_USER_TIMEOUT)"},
    };
    for (const auto& option : options) {
        if (SysError error =
                set_option(fd.get(), option.level, option.name, option.value, option.call);
            error.failed()) {
            return {-1, error};
        }
    }
    // A non-blocking connect normally returns -1 with EINPROGRESS, which is not a failure: the
    // outcome comes later through connect_result. An immediate success falls through the same way.
    if (::connect(fd.get(), peer.get(), peer.length) != 0 && errno != EINPROGRESS) {
        return {-1, {"connect", errno, {}}};
    }
    // Ownership passes to the caller, who must close the descriptor.
    return {fd.release(), {}};
}

SysError connect_result(int fd) {
    // A nonzero pending error on the socket is reported as the errno of "connect".
    if (const int number = take_pending_error(fd); number != 0) {
        return {"connect", number, {}};
    }
    return {};
}

}  // namespace platform
