/*
 * Formats endpoints and connect targets as "host:port" and opens a listening server. Every client
 * error on that server is absorbed, so no client stops the feed.
 */
#include "outlets/tcp_server.h"

namespace outlets {

std::string endpoint_text(const Endpoint& endpoint) {
    const std::string host = platform::format_ip_address(endpoint.address);
    const bool v6 = endpoint.address.family == platform::IpAddress::Family::V6;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port);
}

std::string connect_target_text(const ConnectTarget& target) {
    // Any colon marks an IPv6 literal, since names and IPv4 addresses contain none.
    const bool v6 = target.host.find(':') != std::string::npos;
    return (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
}

void absorb_client_error(net::TCustomWinSocket* socket, net::TErrorEvent event, int& code) {
    // Only a failed connect event closes the socket. Every event has its code cleared.
    if (event == net::eeConnect) {
        socket->close();
    }
    code = 0;
}

OpenedServer open_tcp_server(const Endpoint& endpoint) {
    auto server = std::make_unique<net::TServerSocket>();
    server->OnClientError = [](QObject*, net::TCustomWinSocket* socket, net::TErrorEvent event,
                               int& code) { absorb_client_error(socket, event, code); };
    server->setAddress(endpoint.address);
    server->setPort(endpoint.port);
    // A failure to listen throws ESocketError; its text and reason are returned in OpenedServer
    // instead of propagating.
    try {
        server->setActive(true);
    } catch (const net::ESocketError& error) {
        return {nullptr, error.what(), error.reason()};
    }
    return {std::move(server), {}, {}};
}

}  // namespace outlets
