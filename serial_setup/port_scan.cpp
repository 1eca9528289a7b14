/*
 * Builds the list of COM port names, keeps those that the port map has an entry for, and builds a
 * tooltip from a map entry. com_port_names gives the candidates and scan_ports filters them behind
 * a leading "Fechar" item. port_tooltip looks an item up in the same map and joins the details
 * that are not empty.
 */
#include "serial_setup/port_scan.h"

#include <algorithm>
#include <utility>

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
    // "Fechar" is placed first whatever the map holds, so an empty map or no match still gives a
    // one-item list.
    std::vector<std::string> items{"Fechar"};
    for (const auto& candidate : candidates) {
        if (platform::find_port_entry(map, candidate) != nullptr) {
            items.push_back(candidate);
        }
    }
    return items;
}

std::string port_tooltip(std::string_view item, std::span<const platform::PortMapEntry> map) {
    const platform::PortMapEntry* found = platform::find_port_entry(map, item);
    // An item with no map entry gets an empty tip, which leaves that list item without a tooltip.
    if (found == nullptr) {
        return {};
    }
    const platform::PortDetails& details = found->details;
    std::string maker = details.manufacturer;  // "FTDI" and "FT232R USB UART" read as one
    // The space is added only when both parts are present: manufacturer "" and product "X" give
    // just "X".
    if (!maker.empty() && !details.product.empty()) {
        maker += ' ';
    }
    maker += details.product;
    std::string tip(item);
    // std::as_const gives all four pointers the type const std::string*, which the braced list
    // needs to deduce one element type. Each part that is not empty is added after " – " in this
    // order: item "COM3" with only a driver "d" gives "COM3 – d".
    for (const std::string* part :
         {&found->device_path, &details.driver, &std::as_const(maker), &details.serial}) {
        if (!part->empty()) {
            tip += " \u2013 " + *part;
        }
    }
    return tip;
}

}  // namespace serial_setup
