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

    bool operator==(const IpAddress&) const = default;
};

// The IPv4 wildcard 0.0.0.0 and the IPv6 wildcard ::.
IpAddress ipv4_any();
IpAddress ipv6_any();

// A numeric IPv4 ("192.0.2.1") or IPv6 ("2001:db8::1", without brackets) literal; nullopt for
// anything else, host names included.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// The literal in its usual form, IPv6 without brackets.
std::string format_ip_address(const IpAddress& address);

// An IPv4 address in 224.0.0.0/4 or an IPv6 one in ff00::/8.
bool is_multicast(const IpAddress& address);

}  // namespace platform
