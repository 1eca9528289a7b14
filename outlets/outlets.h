// One road for a sentence: every outlet given, in the order given, and what each did with it. The
// panel and the feeder both hand their sentences to an Outlets; the log line, the tests and
// whoever reports on a run read the Delivery it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outlets/outlet.h"
#include "outlets/tcp_server.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

class TZComm;

namespace outlets {

// What one outlet did with one sentence, under the name it had as the sentence went.
struct Delivered {
    std::string name;
    OutletKind kind = OutletKind::Serial;
    Report report;
};

// What every outlet did with one sentence, in delivery order.
using Delivery = std::vector<Delivered>;

// A serial component as an outlet; closed while the component is not connected. The component
// belongs to whoever made it and must outlive this.
class SerialOutlet : public Outlet {
  public:
    explicit SerialOutlet(TZComm* comm) : comm_(comm) {}
    // "serial " and the component's Port now: the panel's "Config." may change it.
    std::string name() const override;
    std::string key() const override { return "serial"; }
    OutletKind kind() const override { return OutletKind::Serial; }
    Report send(const std::string& sentence) override;

  private:
    TZComm* comm_;
};

// Hands the sentence to every connection of `server` (its clients, or a connection of ours it
// serves), each under the whole-sentence rule: what a TCP outlet reports.
Report send_to_clients(net::TServerSocket& server, const std::string& sentence);
// True while a connection of `server` still holds part of a sentence unsent.
bool clients_backlogged(const net::TServerSocket& server);
// Ends each open connection of `server` as `choose` says: what a TCP outlet does for a fault.
std::vector<Ending> end_client_connections(net::TServerSocket& server,
                                           const std::function<std::optional<Ending>()>& choose);

// A TCP server's clients as an outlet; closed while the server does not listen. The server
// belongs to whoever made it and must outlive this.
class TcpOutlet : public Outlet {
  public:
    explicit TcpOutlet(net::TServerSocket* server) : server_(server) {}
    std::string name() const override { return "tcp"; }
    OutletKind kind() const override { return OutletKind::Tcp; }
    Report send(const std::string& sentence) override;
    bool backlogged() const override;
    std::vector<Ending> end_connections(
        const std::function<std::optional<Ending>()>& choose) override;

  private:
    net::TServerSocket* server_;
};

// One datagram per sentence to one destination.
class UdpOutlet : public Outlet {
  public:
    // Fails with the socket call's reason ("socket", "setsockopt", "connect").
    static std::unique_ptr<UdpOutlet> open(const Endpoint& destination, int multicast_ttl,
                                           platform::SysError& error);
    std::string name() const override { return "udp " + destination_; }
    OutletKind kind() const override { return OutletKind::Udp; }
    Report send(const std::string& sentence) override;
    const std::string& destination() const { return destination_; }

  private:
    UdpOutlet(platform::UniqueFd fd, std::string destination)
        : fd_(std::move(fd)), destination_(std::move(destination)) {}
    platform::UniqueFd fd_;
    std::string destination_;
};

// The outlets of one program, in delivery order.
class Outlets {
  public:
    void add(std::unique_ptr<Outlet> outlet);
    // One that belongs to the caller and must outlive this.
    void add(Outlet& outlet) { order_.push_back(&outlet); }
    // Takes `outlet` out of the order (and deletes it when it is ours); the rest keep theirs.
    // Its place in the order, or nullopt when it is not here.
    std::optional<std::size_t> remove(const Outlet& outlet);
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    Outlet& operator[](std::size_t i) const { return *order_[i]; }

    // Hands the sentence to every outlet in order. An outlet's failure is its own: it never
    // keeps the sentence from the outlets after it.
    Delivery deliver(const std::string& sentence);
    // True while any outlet is (Outlet::backlogged).
    bool backlogged() const;

  private:
    std::vector<Outlet*> order_;
    std::vector<std::unique_ptr<Outlet>> owned_;
};

}  // namespace outlets
