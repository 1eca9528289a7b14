// The port scan: which of the names "COM1".."COM256" the port map offers.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/port_map.h"

namespace serial_setup {

// "COM1" to "COM256", in ascending number: the catalogue of ListBox_Ports, built only here.
std::vector<std::string> com_port_names();

// The items of ListBox_Avail: "Fechar" first, then each candidate (spelt as given)
// that some map entry names, compared as whole texts ignoring ASCII case, in the
// candidates' order and each once. Map entries with other names are ignored.
std::vector<std::string> scan_ports(std::span<const std::string> candidates,
                                    std::span<const platform::PortMapEntry> map);

}  // namespace serial_setup
