/*
 * Implements the outlets. The serial outlet writes through the component and reads back how much
 * the last block took. The TCP outlet hands the sentence to every connection of its server and
 * counts those that took it whole. The UDP outlet sends one datagram per sentence. Outlets keeps
 * the delivery order as plain pointers and owns only the outlets added by unique_ptr; deliver
 * collects one Report per outlet, in that order.
 */
#include "outlets/outlets.h"

#include <algorithm>

#include "platform/socket_calls.h"
#include "platform/udp_sender.h"
#include "zcomm/zcomm.h"

namespace outlets {

std::string_view outlet_kind_name(OutletKind kind) {
    static constexpr std::string_view kNames[kOutletKinds] = {"serial", "tcp", "udp", "stdout"};
    // Indexed by the enum's value, so the names must stay in the order Serial, Tcp, Udp, Stdout.
    return kNames[static_cast<std::size_t>(kind)];
}

std::string SerialOutlet::name() const {
    return "serial " + comm_->Port;
}

Report SerialOutlet::send(const std::string& sentence) {
    Report report;
    // A component that is not connected yields the default Report, with offered false.
    if (comm_->Connected() == 0) {
        return report;
    }
    const auto size = static_cast<std::int32_t>(sentence.size());
    comm_->WriteComm(sentence.data(), size);
    const std::int32_t taken = comm_->last_block_taken();
    report.offered = true;
    report.went = taken > 0;
    // For example, an 82-byte sentence of which 40 bytes were taken gives went true, whole false,
    // and the component's last write error.
    report.whole = taken == size;
    if (!report.whole) {
        report.error = comm_->last_write_error();
    }
    report.bytes_offered = static_cast<std::uint64_t>(size);
    // A negative count from the component is reported as 0 bytes taken.
    report.bytes_taken = static_cast<std::uint64_t>(std::max(taken, 0));
    return report;
}

bool clients_backlogged(const net::TServerSocket& server) {
    // The list also holds closed connections still awaiting removal, hence the connected() check.
    for (int i = 0; i < server.active_connections(); ++i) {
        const net::TCustomWinSocket* client = server.connection(i);
        if (client != nullptr && client->connected() && client->tail_size() > 0) {
            return true;
        }
    }
    return false;
}

bool TcpOutlet::backlogged() const {
    return clients_backlogged(*server_);
}

Report send_to_clients(net::TServerSocket& server, const std::string& sentence) {
    // A client's trouble is that client's alone: the sentence went to the server whole.
    Report report;
    report.offered = true;
    report.went = true;
    // Read before the writes, because a send may close the connection it went to. With 3 clients,
    // 2 taking a 50-byte sentence whole, bytes_offered is 150 and bytes_taken is 100.
    report.connected = server.connected_clients();
    report.reached = net::write_to_every_client(server, sentence.c_str());
    report.bytes_offered = static_cast<std::uint64_t>(report.connected) * sentence.size();
    report.bytes_taken = static_cast<std::uint64_t>(report.reached) * sentence.size();
    return report;
}

std::vector<Ending> end_client_connections(net::TServerSocket& server,
                                           const std::function<std::optional<Ending>()>& choose) {
    std::vector<Ending> ended;
    // close() only marks a connection; it leaves the list after the current Qt event, so the
    // indices stay valid through this loop.
    for (int i = 0; i < server.active_connections(); ++i) {
        net::TCustomWinSocket* client = server.connection(i);
        if (client == nullptr || !client->connected()) {
            continue;
        }
        // choose is asked once for each open connection; nullopt leaves that connection alone.
        const std::optional<Ending> ending = choose();
        if (!ending) {
            continue;
        }
        // Should the option not take, the client still goes, by an orderly close, and is
        // counted as what it saw.
        const bool abortive =
            *ending == Ending::Reset && !platform::set_reset_on_close(client->handle()).failed();
        client->close();
        ended.push_back(abortive ? Ending::Reset : Ending::Close);
    }
    return ended;
}

Report TcpOutlet::send(const std::string& sentence) {
    if (!server_->Active()) {
        // A server that is not listening yields the default Report, which reads as a closed
        // outlet.
        return {};
    }
    return send_to_clients(*server_, sentence);
}

std::vector<Ending> TcpOutlet::end_connections(
    const std::function<std::optional<Ending>()>& choose) {
    if (!server_->Active()) {
        return {};
    }
    return end_client_connections(*server_, choose);
}

std::unique_ptr<UdpOutlet> UdpOutlet::open(const Endpoint& destination, int multicast_ttl,
                                           platform::SysError& error) {
    const platform::FdResult opened =
        platform::open_udp_sender(destination.address, destination.port, multicast_ttl);
    // The caller's error is set on success as well, to the result of the open.
    error = opened.error;
    if (opened.error.failed()) {
        return nullptr;
    }
    return std::unique_ptr<UdpOutlet>(
        new UdpOutlet(platform::UniqueFd(opened.fd), endpoint_text(destination)));
}

Report UdpOutlet::send(const std::string& sentence) {
    // A datagram nobody takes is lost, as on the wire; the next one is tried afresh.
    Report report;
    report.offered = true;
    report.error = platform::send_datagram(fd_.get(), sentence.data(), sentence.size());
    // A datagram either goes or does not, so went and whole always agree.
    report.went = !report.error.failed();
    report.whole = report.went;
    report.bytes_offered = sentence.size();
    report.bytes_taken = report.went ? sentence.size() : 0;
    return report;
}

void Outlets::add(std::unique_ptr<Outlet> outlet) {
    order_.push_back(outlet.get());
    owned_.push_back(std::move(outlet));
}

std::optional<std::size_t> Outlets::remove(const Outlet& outlet) {
    const auto at = std::find(order_.begin(), order_.end(), &outlet);
    if (at == order_.end()) {
        return std::nullopt;
    }
    const auto place = static_cast<std::size_t>(at - order_.begin());
    // The pointer leaves the order before erase_if destroys the outlet; an outlet owned by the
    // caller is never in owned_ and stays alive.
    order_.erase(at);
    std::erase_if(owned_,
                  [&outlet](const std::unique_ptr<Outlet>& o) { return o.get() == &outlet; });
    return place;
}

bool Outlets::backlogged() const {
    for (const Outlet* outlet : order_) {
        if (outlet->backlogged()) {
            return true;
        }
    }
    return false;
}

Delivery Outlets::deliver(const std::string& sentence) {
    Delivery delivery;
    delivery.reserve(order_.size());
    for (Outlet* outlet : order_) {
        // Named before the send, as the sentence goes.
        delivery.push_back({outlet->name(), outlet->kind(), {}});
        // The report is filled in place, after the entry holding the name has been added.
        delivery.back().report = outlet->send(sentence);
    }
    return delivery;
}

}  // namespace outlets
