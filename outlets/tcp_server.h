// The TCP server a sentence goes out on: the port both programs serve by default, the rule that
// absorbs every client error (no client ever stops the feed or reaches the operator), and the
// send to every client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/server_socket.h"
#include "platform/ip_address.h"
#include "platform/sys_error.h"

namespace outlets {

// The port the panel listens on, and the feeder unless told otherwise.
inline constexpr std::uint16_t kDefaultTcpPort = 4099;

struct Endpoint {
    platform::IpAddress address;
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

// "host:port", IPv6 in brackets.
std::string endpoint_text(const Endpoint& endpoint);

// A listening reader to connect to: its name, looked up at each connect, or its address.
struct ConnectTarget {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 0;

    bool operator==(const ConnectTarget&) const = default;
};

// "host:port", an IPv6 address in brackets.
std::string connect_target_text(const ConnectTarget& target);

// A client's error as both programs take it: a connection that failed as it was accepted is
// closed; the code is cleared so that nothing is raised.
void absorb_client_error(net::TCustomWinSocket* socket, net::TErrorEvent event, int& code);

struct OpenedServer {
    std::unique_ptr<net::TServerSocket> server;  // null on failure
    std::string error;                           // the server's error text, on failure
    platform::SysError reason;                   // the failed call and its errno, on failure
};

// A server listening on `endpoint` with the client-error rule above.
OpenedServer open_tcp_server(const Endpoint& endpoint);

}  // namespace outlets
