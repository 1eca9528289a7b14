// The port scan: which of the names "COM1".."COM256" the port map offers.
#pragma once

#include <span>
#include <string>
#include <string_view>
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

// What the dialog shows when the pointer rests on a port: the item's name, the device it opens
// and what sysfs told of it, joined by " – ": "COM7 – /dev/ttyUSB0 – ftdi_sio – FTDI FT232R USB
// UART – A50285BI" (driver, then manufacturer and product together, then the serial number, each
// left out where empty). The entry is found as opening the port finds it (a link of the port
// directory before a kernel device); an item that names no entry ("Fechar") gets "".
std::string port_tooltip(std::string_view item, std::span<const platform::PortMapEntry> map);

}  // namespace serial_setup
