// Numeric IP addresses: text to the kernel's binary form and back, through inet_pton/inet_ntop.
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <charconv>

namespace platform {

// Zero bytes with the V4 family, the wildcard address 0.0.0.0.
IpAddress ipv4_any() {
    return IpAddress{IpAddress::Family::V4, {}};
}

IpAddress ipv6_any() {
    return IpAddress{IpAddress::Family::V6, {}};
}

std::optional<std::uint32_t> interface_index(std::string_view name) {
    const std::string text(name);
    const unsigned index = ::if_nametoindex(text.c_str());
    // if_nametoindex returns 0 for an unknown name.
    if (index == 0) {
        return std::nullopt;
    }
    return index;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
        std::optional<IpAddress> address = parse_ip_address(text.substr(0, percent));
        const std::string_view name = text.substr(percent + 1);
        if (!address || address->family != IpAddress::Family::V6 || name.empty()) {
            return std::nullopt;
        }
        std::uint32_t index = 0;
        // A zone made only of digits is the index itself: "fe80::1%3" gives scope 3.
        // "fe80::1%eth0" falls back to that interface's index.
        const auto read = std::from_chars(name.data(), name.data() + name.size(), index);
        if (read.ec == std::errc() && read.ptr == name.data() + name.size()) {
            address->scope = index;
        } else if (const auto named = interface_index(name)) {
            address->scope = *named;
        } else {
            return std::nullopt;
        }
        return address;
    }
    // inet_pton needs a NUL-terminated string, which a string_view does not guarantee.
    const std::string literal(text);
    IpAddress address;
    if (::inet_pton(AF_INET, literal.c_str(), address.bytes.data()) == 1) {
        address.family = IpAddress::Family::V4;
        return address;
    }
    if (::inet_pton(AF_INET6, literal.c_str(), address.bytes.data()) == 1) {
        address.family = IpAddress::Family::V6;
        return address;
    }
    return std::nullopt;
}

std::string format_ip_address(const IpAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const int family = address.family == IpAddress::Family::V4 ? AF_INET : AF_INET6;
    if (::inet_ntop(family, address.bytes.data(), text, sizeof text) == nullptr) {
        return {};
    }
    // Scope 0 means none, so no zone is printed.
    if (address.family == IpAddress::Family::V4 || address.scope == 0) {
        return text;
    }
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(address.scope, name) == nullptr) {
        // An index with no matching interface is printed as a number, which parse_ip_address reads
        // back as the index.
        return std::string(text) + "%" + std::to_string(address.scope);
    }
    return std::string(text) + "%" + name;
}

IpAddress unmap_ipv4(const IpAddress& address) {
    // The first 12 bytes of an IPv4-mapped IPv6 address, ::ffff:a.b.c.d.
    static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0,    0,
                                                             0, 0, 0, 0, 0xFF, 0xFF};
    if (address.family != IpAddress::Family::V6 ||
        !std::equal(kMapped.begin(), kMapped.end(), address.bytes.begin())) {
        return address;
    }
    IpAddress v4;
    v4.family = IpAddress::Family::V4;
    std::copy(address.bytes.begin() + 12, address.bytes.end(), v4.bytes.begin());
    return v4;
}

bool is_multicast(const IpAddress& address) {
    if (address.family == IpAddress::Family::V4) {
        return (address.bytes[0] & 0xF0) == 0xE0;
    }
    return address.bytes[0] == 0xFF;
}

}  // namespace platform
