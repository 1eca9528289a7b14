// Builds the serial port map from sysfs and a link directory. All file-system
// access of the port discovery lives here so the scan itself stays a pure function.
#include "platform/port_map.h"

#include "telegram/ascii.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <tuple>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Accepts only text that from_chars reads as a long to its very end: "", "4a", "12 " and values
// beyond the range of long give nullopt, so stray text in a name or an attribute is never taken as
// a number.
std::optional<long> parse_number(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    long value = 0;
    const auto* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// "ttyS4" -> 4; anything else -> nullopt.
std::optional<long> legacy_serial_number(std::string_view name) {
    constexpr std::string_view kPrefix = "ttyS";
    if (!name.starts_with(kPrefix)) {
        return std::nullopt;
    }
    // "ttyS" with no digits after it gives nullopt here and is sorted with the other devices.
    return parse_number(name.substr(kPrefix.size()));
}

// Ordering key "prefix, trailing number" so that ttyUSB10 follows ttyUSB9.
auto natural_key(std::string_view name) {
    // For "ttyUSB10", the last non-digit is at index 5, so the key is ("ttyUSB", 10, "ttyUSB10").
    // A name with no trailing digits gets -1 and sorts before the numbered names with the same
    // prefix. The full name breaks ties such as "ttyUSB01" against "ttyUSB1".
    auto digits_start = name.find_last_not_of("0123456789") + 1;  // npos + 1 == 0
    auto number = parse_number(name.substr(digits_start)).value_or(-1);
    return std::tuple(name.substr(0, digits_start), number, name);
}

// A serial_core port whose UART type reads 0 has no hardware behind it.
bool has_unknown_uart(const fs::path& entry) {
    std::ifstream in(entry / "type");
    // A missing "type" file, or text that is not a number, keeps the port: only a readable 0 drops
    // it.
    if (!in) {
        return false;
    }
    std::string text;
    in >> text;
    auto value = parse_number(text);
    return value && *value == 0;
}

bool is_serial_device(const fs::path& entry) {
    std::error_code ec;
    // If exists fails with an error code, that counts as no device link, so the entry is skipped.
    return fs::exists(entry / "device", ec) && !has_unknown_uart(entry);
}

std::vector<std::string> serial_device_names(const std::string& sysfs_tty) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(sysfs_tty, ec);
    // The error-code overloads never throw. A missing directory, or an error partway through, ends
    // the scan with the names found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (is_serial_device(it->path())) {
            names.push_back(it->path().filename().string());
        }
    }
    return names;
}

// The first line of a sysfs attribute; empty when it cannot be read.
std::string read_attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // getline already stops at '\n', so only trailing spaces and '\r' are left to trim. Leading
    // spaces stay.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

PortDetails read_details(const fs::path& entry) {
    PortDetails details;
    std::error_code ec;
    // canonical resolves the "device" link to the real sysfs directory, so the parent_path walk
    // below climbs the actual device tree. If it fails, all details stay empty.
    const fs::path device = fs::canonical(entry / "device", ec);
    if (ec) {
        return details;
    }
    if (const fs::path driver = fs::read_symlink(device / "driver", ec); !ec) {
        details.driver = driver.filename().string();
    }
    // The tty's device is the USB interface (ttyACM) or a port below it (ttyUSB); the strings
    // belong to the USB device above.
    constexpr int kLevels = 3;
    fs::path dir = device;
    // This checks the device and at most two of its parents, and stops at the root. The first
    // directory that has any of the three files supplies all three, so a missing one reads as "".
    for (int level = 0; level < kLevels && dir.has_relative_path(); ++level) {
        // ec is overwritten by each call. A failed exists counts as absent.
        if (fs::exists(dir / "product", ec) || fs::exists(dir / "manufacturer", ec) ||
            fs::exists(dir / "serial", ec)) {
            details.manufacturer = read_attribute(dir / "manufacturer");
            details.product = read_attribute(dir / "product");
            details.serial = read_attribute(dir / "serial");
            break;
        }
        dir = dir.parent_path();
    }
    return details;
}

std::string com_name(long number) {
    return "COM" + std::to_string(number);
}

}  // namespace

PortMapSources system_port_map_sources() {
    PortMapSources sources;
    // An empty variable is treated like an unset one, so link_dir stays nullopt.
    if (const char* dir = std::getenv("QUARVEL_SERIALCOMM"); dir != nullptr && *dir != '\0') {
        sources.link_dir = dir;
    }
    return sources;
}

std::vector<PortMapEntry> read_kernel_ports(const std::string& sysfs_tty,
                                            const std::string& dev_dir) {
    std::vector<std::pair<long, std::string>> legacy;
    std::vector<std::string> others;
    for (auto& name : serial_device_names(sysfs_tty)) {
        if (auto n = legacy_serial_number(name)) {
            legacy.emplace_back(*n, std::move(name));
        } else {
            others.push_back(std::move(name));
        }
    }
    // Pairs sort by number first, so ttyS10 follows ttyS9.
    std::ranges::sort(legacy);
    std::ranges::sort(others, {}, [](const std::string& s) { return natural_key(s); });

    std::vector<PortMapEntry> entries;
    // The device node is taken to have the same name under dev_dir as in sysfs_tty.
    auto add = [&](long number, const std::string& name) {
        entries.push_back({com_name(number), dev_dir + "/" + name, PortSource::Kernel,
                           read_details(fs::path(sysfs_tty) / name)});
    };
    // With ttyS0 and ttyS4, the result is COM1 and COM5, and next becomes 6, so ttyACM0 and
    // ttyUSB2 then get COM6 and COM7. With no ttyS device, numbering starts at COM1.
    long next = 1;
    for (const auto& [n, name] : legacy) {
        add(n + 1, name);
        next = n + 2;
    }
    for (const auto& name : others) {
        add(next++, name);
    }
    return entries;
}

std::vector<PortMapEntry> read_port_directory(const std::string& dir) {
    std::vector<PortMapEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // stat follows every link; dangling links and loops fail here.
        struct stat st {};
        const auto path = it->path().string();
        if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            entries.push_back({it->path().filename().string(), path, PortSource::Directory});
        }
    }
    // Names sort by bytes, so "COM10" comes before "COM2".
    std::ranges::sort(entries, {}, &PortMapEntry::name);
    return entries;
}

std::vector<PortMapEntry> read_port_map(const PortMapSources& sources) {
    auto entries = read_kernel_ports(sources.sysfs_tty, sources.dev_dir);
    if (sources.link_dir) {
        auto links = read_port_directory(*sources.link_dir);
        // Kernel and directory entries may share a name; find_port_entry settles which of them
        // wins.
        entries.insert(entries.end(), links.begin(), links.end());
    }
    return entries;
}

const PortMapEntry* find_port_entry(std::span<const PortMapEntry> map, std::string_view name) {
    // Each pass scans the whole map, so a Directory entry wins wherever it sits. Within one
    // source, the first match in map order is taken. The comparison ignores ASCII case, so "com3"
    // finds "COM3".
    for (auto source : {PortSource::Directory, PortSource::Kernel}) {
        auto it = std::ranges::find_if(map, [&](const PortMapEntry& e) {
            return e.source == source && telegram::ascii_iequal(e.name, name);
        });
        if (it != map.end()) {
            return &*it;
        }
    }
    return nullptr;
}

std::optional<std::string> resolve_port_path(std::span<const PortMapEntry> map,
                                             std::string_view port) {
    if (!port.starts_with(kDevicePrefix)) {
        return std::nullopt;
    }
    // For the text \\.\COM3, the name looked up is "COM3".
    const PortMapEntry* entry = find_port_entry(map, port.substr(kDevicePrefix.size()));
    return entry != nullptr ? std::optional(entry->device_path) : std::nullopt;
}

std::string device_path_for(std::span<const PortMapEntry> map, const std::string& port) {
    if (!port.starts_with(kDevicePrefix)) {
        // Text such as "/dev/ttyUSB0" passes through unchanged. A prefixed name missing from the
        // map becomes "".
        return port;
    }
    return resolve_port_path(map, port).value_or(std::string());
}

}  // namespace platform
