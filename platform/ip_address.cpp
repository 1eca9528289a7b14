// Numeric IP addresses: text to the kernel's binary form and back, through inet_pton/inet_ntop.
#include "platform/ip_address.h"

#include <arpa/inet.h>

namespace platform {

IpAddress ipv4_any() {
    return IpAddress{IpAddress::Family::V4, {}};
}

IpAddress ipv6_any() {
    return IpAddress{IpAddress::Family::V6, {}};
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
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
    return text;
}

bool is_multicast(const IpAddress& address) {
    if (address.family == IpAddress::Family::V4) {
        return (address.bytes[0] & 0xF0) == 0xE0;
    }
    return address.bytes[0] == 0xFF;
}

}  // namespace platform
