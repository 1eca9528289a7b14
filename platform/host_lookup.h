// Host names for the feeder's --tcp, --udp and --control: the resolver library (getaddrinfo) is
// the system's, so it is asked here, once at start, and the rest of the program sees addresses.
// --tcp-connect asks again at each reconnect, while the loop runs: beside it, never blocking it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ip_address.h"

namespace platform {

enum class Transport { Stream, Datagram };

struct HostLookup {
    std::vector<IpAddress> addresses;  // in the resolver's order; empty on failure
    std::string error;                 // gai_strerror's text (strerror's for EAI_SYSTEM)
};

// The addresses of `name` for sockets of `transport`, each once. Blocks for as long as the
// resolver takes; call it before the event loop runs.
HostLookup look_up_host(const std::string& name, Transport transport);

// A lookup of stream addresses that runs beside the caller (getaddrinfo_a, no notification): it
// is started when made and asked whether it is done, which never waits.
class PendingLookup {
  public:
    explicit PendingLookup(const std::string& name);
    // Cancels a lookup still running. One the resolver is working on cannot be cancelled and
    // keeps its few bytes until the process ends: the resolver's thread still writes to them.
    ~PendingLookup();
    PendingLookup(const PendingLookup&) = delete;
    PendingLookup& operator=(const PendingLookup&) = delete;

    // The outcome once the lookup is over, as look_up_host gives it; nullopt while it runs.
    std::optional<HostLookup> result();

  private:
    struct Request;
    Request* request_;
    std::optional<HostLookup> result_;
};

}  // namespace platform
