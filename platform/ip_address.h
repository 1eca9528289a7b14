// Numeric IP addresses as the kernel wants them. Parsing a literal is the resolver library's
// business (inet_pton), so it lives here with the sockets that use the result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct IpAddress {
    enum class Family { V4, V6 };
    Family family = Family::V4;
    // Network byte order; only the first 4 bytes count for V4.
    std::array<std::uint8_t, 16> bytes{};
    // V6 only: the interface a link-local or multicast address is reached through; 0 for none.
    std::uint32_t scope = 0;

    bool operator==(const IpAddress&) const = default;
};

// The IPv4 wildcard 0.0.0.0 and the IPv6 wildcard ::.
IpAddress ipv4_any();
IpAddress ipv6_any();

// A numeric IPv4 ("192.0.2.1") or IPv6 ("2001:db8::1", without brackets) literal; nullopt for
// anything else, host names included. An IPv6 literal may end in a scope: "%" and an interface
// name ("fe80::1%eth0", which must exist) or its index ("ff02::1%2").
std::optional<IpAddress> parse_ip_address(std::string_view text);

// The index of the network interface `name` (if_nametoindex); nullopt when there is none.
std::optional<std::uint32_t> interface_index(std::string_view name);

// The literal in its usual form, IPv6 without brackets, its scope as the interface's name (its
// index when the interface has gone).
std::string format_ip_address(const IpAddress& address);

// An IPv4-mapped IPv6 address (::ffff:192.0.2.1) as the IPv4 address it stands for; any other
// address as it is. A socket of either family then reaches it without IPV6_V6ONLY mattering.
IpAddress unmap_ipv4(const IpAddress& address);

// An IPv4 address in 224.0.0.0/4 or an IPv6 one in ff00::/8.
bool is_multicast(const IpAddress& address);

}  // namespace platform
