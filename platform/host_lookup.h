// Host names for the feeder's --tcp, --udp and --control: the resolver library (getaddrinfo) is
// the system's, so it is asked here, once at start, and the rest of the program sees addresses.
#pragma once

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

}  // namespace platform
