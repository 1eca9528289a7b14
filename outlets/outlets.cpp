#include "outlets/outlets.h"

#include "platform/udp_sender.h"
#include "zcomm/zcomm.h"

namespace outlets {

std::unique_ptr<UdpOutlet> UdpOutlet::open(const Endpoint& destination, int multicast_ttl,
                                           platform::SysError& error) {
    const platform::FdResult opened =
        platform::open_udp_sender(destination.address, destination.port, multicast_ttl);
    error = opened.error;
    if (opened.error.failed()) {
        return nullptr;
    }
    return std::unique_ptr<UdpOutlet>(
        new UdpOutlet(platform::UniqueFd(opened.fd), endpoint_text(destination)));
}

UdpReport UdpOutlet::send(const std::string& sentence) const {
    // A datagram nobody takes is lost, as on the wire; the next one is tried afresh.
    return {destination_, platform::send_datagram(fd_.get(), sentence.data(), sentence.size())};
}

Delivery Outlets::deliver(const std::string& sentence) {
    Delivery delivery;
    if (serial_ != nullptr && serial_->Connected() != 0) {
        const auto size = static_cast<std::int32_t>(sentence.size());
        serial_->WriteComm(sentence.data(), size);
        delivery.serial = SerialReport{serial_->Port, size, serial_->last_block_taken(),
                                       serial_->last_write_error()};
    }
    if (tcp_ != nullptr && tcp_->Active()) {
        TcpReport report;
        report.connected = tcp_->connected_clients();
        report.reached = net::write_to_every_client(*tcp_, sentence.c_str());
        delivery.tcp = report;
    }
    for (const auto& udp : udp_) {
        delivery.udp.push_back(udp->send(sentence));
    }
    if (out_ != nullptr) {
        delivery.out = out_->send(sentence);
    }
    return delivery;
}

}  // namespace outlets
