// Thin wrappers over the BSD socket calls the TCP server needs. Each wrapper
// captures errno at the failure site together with the name of the call, so
// that the server can build its error text in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/fd_result.h"
#include "platform/ip_address.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

// The longest queue of pending connections the system lets a listener ask for (SOMAXCONN).
int max_backlog();

// Creates a non-blocking, close-on-exec TCP socket with SO_REUSEADDR, binds it to
// `address`:`port` and listens with the given backlog. `address` is IPv4 or IPv6, the IPv6
// wildcard "::" taking IPv4 connections too (IPV6_V6ONLY off). On failure nothing stays open
// and the error names the call that failed ("socket", "setsockopt", "bind", "listen").
FdResult open_listener(const IpAddress& address, std::uint16_t port, int backlog);

// Takes one pending connection as a non-blocking, close-on-exec descriptor.
FdResult accept_connection(int listen_fd);

// Result of one send: bytes taken, or -1 with the error.
struct [[nodiscard]] SendResult {
    long taken = -1;
    SysError error;
};

// One non-blocking send that never raises SIGPIPE.
SendResult send_nowait(int fd, const char* data, std::size_t length);

// True for the errors that only mean "the buffers are full, try later".
bool is_would_block(int number);

// True for the errors of a process or system out of descriptors.
bool is_out_of_descriptors(int number);

// True for the accept errors that only lose the one connection they name (it was reset or
// refused while it waited): the next accept may well succeed.
bool is_lost_connection(int number);

// The pending error of a socket (SO_ERROR), which reading clears; 0 if none.
[[nodiscard]] int take_pending_error(int fd);

// Makes the socket's next close abortive (SO_LINGER with a zero timeout): the peer sees a reset
// instead of end-of-file. Fails naming "setsockopt".
SysError set_reset_on_close(int fd);

// Ends a connection that was answered: no more sending, what the peer already sent read away so
// that the close is an end-of-file and not a reset that could lose the answer, then the close.
void close_answered(UniqueFd fd);

// Bytes the peer has sent on a TCP connection so far, as the kernel counts them (TCP_INFO),
// whether or not they have been read; nullopt if the kernel does not say.
std::optional<std::uint64_t> bytes_received(int fd);

// The local port a socket is bound to, or 0 if it cannot be read.
std::uint16_t local_port(int fd);

// Opens a spare descriptor on /dev/null, kept to be given up when accept runs
// out of descriptors; -1 if none could be opened.
[[nodiscard]] int open_spare_descriptor();

}  // namespace platform
