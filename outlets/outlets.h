// One road for a sentence: every open outlet, in the order serial, TCP, UDP, standard output,
// and what each did with it. The panel and the feeder both hand their sentences to an Outlets;
// the log line, the tests and whoever reports on a run read the Delivery it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outlets/stdout_outlet.h"
#include "outlets/tcp_server.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

class TZComm;

namespace outlets {

struct SerialReport {
    std::string port;          // the component's Port
    std::int32_t size = 0;     // bytes of the sentence
    std::int32_t taken = 0;    // bytes the line took
    platform::SysError error;  // why the first byte not taken stayed behind
    bool all_taken() const { return taken == size; }
};

struct TcpReport {
    int connected = 0;  // clients connected when the sentence went out
    int reached = 0;    // those that took all of it
};

struct UdpReport {
    std::string destination;   // "host:port"
    platform::SysError error;  // why the datagram did not go; nothing failed when it went
};

// What each outlet did with one sentence; an outlet that is closed or absent has no report.
struct Delivery {
    std::optional<SerialReport> serial;
    std::optional<TcpReport> tcp;
    std::vector<UdpReport> udp;
    std::optional<StdoutReport> out;
};

// One datagram per sentence to one destination.
class UdpOutlet {
  public:
    // Fails with the socket call's reason ("socket", "setsockopt", "connect").
    static std::unique_ptr<UdpOutlet> open(const Endpoint& destination, int multicast_ttl,
                                           platform::SysError& error);
    UdpReport send(const std::string& sentence) const;
    const std::string& destination() const { return destination_; }

  private:
    UdpOutlet(platform::UniqueFd fd, std::string destination)
        : fd_(std::move(fd)), destination_(std::move(destination)) {}
    platform::UniqueFd fd_;
    std::string destination_;
};

// The outlets of one program. The serial component and the server belong to whoever made them
// (the panel's window, the feeder) and must outlive this; a closed port or a server that is not
// listening is skipped, as the panel skips them.
class Outlets {
  public:
    void set_serial(TZComm* comm) { serial_ = comm; }
    void set_tcp(net::TServerSocket* server) { tcp_ = server; }
    void add_udp(std::unique_ptr<UdpOutlet> outlet) { udp_.push_back(std::move(outlet)); }
    void set_stdout(StdoutOutlet* out) { out_ = out; }
    // True when no outlet was given at all.
    bool empty() const { return serial_ == nullptr && tcp_ == nullptr && udp_.empty() && !out_; }

    // Hands the sentence to every open outlet: serial, TCP, UDP, standard output. An outlet's
    // failure is its own: it never keeps the sentence from the outlets after it.
    Delivery deliver(const std::string& sentence);

  private:
    TZComm* serial_ = nullptr;
    net::TServerSocket* tcp_ = nullptr;
    std::vector<std::unique_ptr<UdpOutlet>> udp_;
    StdoutOutlet* out_ = nullptr;
};

}  // namespace outlets
