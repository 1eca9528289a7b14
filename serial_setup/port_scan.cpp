#include "serial_setup/port_scan.h"

#include <algorithm>

namespace serial_setup {

std::vector<std::string> com_port_names() {
    std::vector<std::string> names;
    names.reserve(256);
    for (int n = 1; n <= 256; ++n) {
        names.push_back("COM" + std::to_string(n));
    }
    return names;
}

std::vector<std::string> scan_ports(std::span<const std::string> candidates,
                                    std::span<const platform::PortMapEntry> map) {
    std::vector<std::string> items{"Fechar"};
    for (const auto& candidate : candidates) {
        bool found = std::ranges::any_of(map, [&](const platform::PortMapEntry& entry) {
            return platform::port_names_equal(entry.name, candidate);
        });
        if (found) {
            items.push_back(candidate);
        }
    }
    return items;
}

}  // namespace serial_setup
