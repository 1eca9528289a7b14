// The serial port map: which port names ("COM3") this machine offers and which
// device each one opens. Linux has no such registry, so it is built once at
// start-up from the kernel's serial devices and an optional directory of links.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class PortSource {
    Kernel,     // a serial device listed in /sys/class/tty
    Directory,  // a link in the directory named by QUARVEL_SERIALCOMM
};

// What sysfs tells of a kernel serial device, for the operator to recognise it; each is empty
// where sysfs has nothing.
struct PortDetails {
    std::string driver;        // the bound driver's name, e.g. "ftdi_sio"
    std::string manufacturer;  // of the USB device behind the port
    std::string product;
    std::string serial;  // the USB serial number

    bool operator==(const PortDetails&) const = default;
};

struct PortMapEntry {
    std::string name;         // port name as offered, e.g. "COM3"; may be any text
    std::string device_path;  // what opening the port opens (may be a link)
    PortSource source = PortSource::Kernel;
    PortDetails details = {};  // kernel entries only

    bool operator==(const PortMapEntry&) const = default;
};

// The map of one run, in the order its entries were found.
using PortMap = std::vector<PortMapEntry>;

struct PortMapSources {
    std::string sysfs_tty = "/sys/class/tty";
    std::string dev_dir = "/dev";
    std::optional<std::string> link_dir;  // unset: no directory entries
};

// The sources of the running system: the real sysfs and /dev, and the
// directory named by QUARVEL_SERIALCOMM when that variable is set and not empty.
PortMapSources system_port_map_sources();

// Kernel serial devices, in enumeration order. An entry of sysfs_tty counts when it
// has a "device" link (virtual consoles and pseudo-terminals have none) and its
// "type" attribute, where present, is not 0 (the 8250 placeholders without a UART).
// ttyS<n> is "COM<n+1>", in ascending n; every other device follows in ascending
// kernel name (prefix, then number: ttyACM0, ttyUSB2, ttyUSB10) and takes the next
// number above the highest ttyS name. Each entry's details are read here, once: the driver
// from device/driver, and manufacturer, product and serial from the nearest of the device's
// directory and its parents that has them (a USB adapter's port sits two levels below its USB
// device). Never throws; an unreadable tree gives nothing, an unreadable attribute is empty.
std::vector<PortMapEntry> read_kernel_ports(const std::string& sysfs_tty,
                                            const std::string& dev_dir);

// Entries of a link directory, sorted by name, whose target (followed through every
// link) is a character device. Dangling links, loops and other files are left out.
// Never throws; a missing or unreadable directory gives nothing.
std::vector<PortMapEntry> read_port_directory(const std::string& dir);

// The whole map: kernel entries first, then directory entries.
std::vector<PortMapEntry> read_port_map(const PortMapSources& sources);

// What a port name is written after to name the port as a device ("\\.\COM3").
inline constexpr std::string_view kDevicePrefix = "\\\\.\\";

// The entry that the port `name` ("COM3", any ASCII case) opens: a directory entry wins over a
// kernel entry of the same name. nullptr when no entry has that name.
const PortMapEntry* find_port_entry(std::span<const PortMapEntry> map, std::string_view name);

// Device path for a port written as "\\.\" followed by its name. A directory entry
// wins over a kernel entry of the same name. nullopt when the prefix is missing or
// no entry has that name.
std::optional<std::string> resolve_port_path(std::span<const PortMapEntry> map,
                                             std::string_view port);

// What opening `port` opens: a "\\.\" name through `map`, "" when the map lacks it (so the
// open fails); any other text is taken as a device path already.
std::string device_path_for(std::span<const PortMapEntry> map, const std::string& port);

}  // namespace platform
