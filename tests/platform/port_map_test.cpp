/*
 * Tests how serial devices are given COM-style names and how those names are looked up.
 * read_kernel_ports walks a sysfs tty class tree that make_sysfs lays out in a TempTree.
 * read_port_directory lists the named links in a map directory, and read_port_map joins both lists
 * with kernel entries first. resolve_port_path and device_path_for turn "\\.\COMn" names into
 * device paths through such a list, and scan_ports filters entries against the com_port_names
 * candidates. Pty pseudo-terminals give the directory tests real character devices to link to.
 */
#include "platform/port_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "serial_setup/port_scan.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"

namespace {

using platform::PortMapEntry;
using platform::PortSource;

// One tty of the fake sysfs. With device false there is no "device" link, as for tty0 or console.
// With an empty type, no "type" file is written.
struct FakeTty {
    std::string name;
    bool device;                      // has the "device" link
    std::optional<std::string> type;  // content of the "type" attribute
};

struct KernelCase {
    const char* label;
    std::vector<FakeTty> ttys;
    std::vector<std::pair<std::string, std::string>> expected;  // (port name, kernel name)
};

// gtest calls this to print a parameter. Printing only the label keeps failure output short.
void PrintTo(const KernelCase& row, std::ostream* os) {
    *os << row.label;
}

// Lays the entries out as sysfs does: class links to device directories, each with
// an optional "device" link and "type" file.
std::string make_sysfs(const test_support::TempTree& tree, const std::vector<FakeTty>& ttys) {
    // Every "device" link points at this one directory, so the cases tell ttys apart only by name,
    // by whether the link exists and by the type file.
    auto hw = tree.dir("sys/devices/platform/serial8250");
    auto cls = tree.dir("sys/class/tty");
    for (const auto& tty : ttys) {
        auto dev = tree.dir("sys/devices/tty/" + tty.name);
        tree.file("sys/devices/tty/" + tty.name + "/dev", "4:64\n");
        if (tty.device) {
            tree.link("sys/devices/tty/" + tty.name + "/device", hw);
        }
        if (tty.type) {
            tree.file("sys/devices/tty/" + tty.name + "/type", *tty.type);
        }
        // The class entry is a link to the device directory, as in real sysfs, so the reader has
        // to follow links to reach "device" and "type".
        tree.link("sys/class/tty/" + tty.name, dev);
    }
    return cls.string();
}

class KernelNaming : public testing::TestWithParam<KernelCase> {};

TEST_P(KernelNaming, NamesDevicesInAFixedOrder) {
    const auto& row = GetParam();
    test_support::TempTree tree;
    auto sysfs = make_sysfs(tree, row.ttys);

    // The expected paths are "/devroot/" plus the kernel name. The second argument is therefore
    // only a prefix for device nodes and is not looked up on disk.
    auto entries = platform::read_kernel_ports(sysfs, "/devroot");

    std::vector<PortMapEntry> expected;
    for (const auto& [port, kernel] : row.expected) {
        expected.push_back({port, "/devroot/" + kernel, PortSource::Kernel});
    }
    EXPECT_EQ(entries, expected);
}

// In these cases an entry with type "4" is kept and one with type "0" is skipped, as
// placeholder_skipped_and_usb_above_legacy expects.
const FakeTty kUart0{"ttyS0", true, "4\n"};
const FakeTty kPlaceholder1{"ttyS1", true, "0\n"};

// Legacy ttySn takes COM(n+1), so a gap keeps its number: ttyS3 becomes COM4. Other ports follow
// after the highest kept legacy number, sorted by prefix and then numerically, so ttyS9 and ttyS10
// become COM10 and COM11, and ttyUSB9 and ttyUSB10 become COM12 and COM13. Entries with no
// "device" link are dropped, as is any entry whose type is "0". A type that is unreadable, empty
// or lacks its newline still keeps the port.
INSTANTIATE_TEST_SUITE_P(
    Sysfs, KernelNaming,
    testing::Values(
        KernelCase{
            "no_serial_devices",
            {{"tty0", false, {}}, {"tty1", false, {}}, {"ptmx", false, {}}, {"console", false, {}}},
            {}},
        KernelCase{
            "placeholder_skipped_and_usb_above_legacy",
            {kUart0,
             kPlaceholder1,
             {"ttyUSB1", true, {}},
             {"ttyUSB0", true, {}},
             {"ttyACM0", true, {}},
             {"tty0", false, {}}},
            {{"COM1", "ttyS0"}, {"COM2", "ttyACM0"}, {"COM3", "ttyUSB0"}, {"COM4", "ttyUSB1"}}},
        KernelCase{"legacy_gap_keeps_its_number",
                   {{"ttyS3", true, "4\n"}, kUart0, {"ttyUSB0", true, {}}},
                   {{"COM1", "ttyS0"}, {"COM4", "ttyS3"}, {"COM5", "ttyUSB0"}}},
        KernelCase{
            "numbers_sort_as_numbers",
            {{"ttyUSB10", true, {}},
             {"ttyUSB9", true, {}},
             {"ttyS10", true, "4"},
             {"ttyS9", true, "4"}},
            {{"COM10", "ttyS9"}, {"COM11", "ttyS10"}, {"COM12", "ttyUSB9"}, {"COM13", "ttyUSB10"}}},
        KernelCase{"no_legacy_ports_start_at_one",
                   {{"ttyAMA0", true, "0\n"},
                    {"rfcomm0", true, {}},
                    {"ttyACM1", true, {}},
                    {"ttyS2", false, "4\n"}},
                   {{"COM1", "rfcomm0"}, {"COM2", "ttyACM1"}}},
        KernelCase{"unreadable_type_is_kept",
                   {{"ttyS0", true, "garbage"}, {"ttyS1", true, ""}},
                   {{"COM1", "ttyS0"}, {"COM2", "ttyS1"}}}),
    [](const auto& info) { return std::string(info.param.label); });

// A path that is missing and a path that is a plain file both give an empty list rather than an
// error.
TEST(KernelPorts, MissingTreeGivesNothing) {
    test_support::TempTree tree;
    EXPECT_TRUE(platform::read_kernel_ports((tree.root() / "absent").string(), "/dev").empty());
    tree.file("plainfile", "x");
    EXPECT_TRUE(platform::read_kernel_ports((tree.root() / "plainfile").string(), "/dev").empty());
}

// The directory offers pseudo-terminals through links, among entries that must be
// left out; the scan then offers exactly the names that match a candidate.
TEST(PortDirectory, OffersLinksToDevicesOnly) {
    test_support::TempTree tree;
    test_support::Pty a;
    test_support::Pty b;
    ASSERT_FALSE(a.path().empty());
    ASSERT_FALSE(b.path().empty());
    auto dir = tree.dir("map");
    tree.link("map/COM7", a.path());
    tree.link("map/com3", b.path());
    tree.link("hop", a.path());
    // A link that points to another link counts, because what it finally resolves to is a device.
    tree.link("map/COM12", tree.root() / "hop");  // a link to a link
    tree.link("map/COM9", tree.root() / "gone");  // dangling
    tree.link("map/COM5", dir / "COM6");          // loop
    tree.link("map/COM6", dir / "COM5");
    tree.link("map/COM8", tree.dir("a_directory"));
    tree.file("map/COM4", "not a device");
    // Each of these names links to a real device, so only the name can keep it out of the scan.
    for (const char* bad : {"COM0", "COM257", "COM3x", "com03", "COM 2", "README"}) {
        tree.link(std::string("map/") + bad, a.path());
    }

    // read_port_directory keeps badly named entries; the checks below show they are filtered only
    // later, by scan_ports.
    auto entries = platform::read_port_directory(dir.string());

    std::vector<std::string> names;
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.source, PortSource::Directory);
        // device_path is the link's own path inside the directory, not the resolved target.
        EXPECT_EQ(e.device_path, (dir / e.name).string());
        names.push_back(e.name);
    }
    // The order is by byte value: the space comes before digits and uppercase before lowercase.
    // The dangling link, the loop, the directory link and the regular file are missing from the
    // list.
    EXPECT_EQ(names, (std::vector<std::string>{"COM 2", "COM0", "COM12", "COM257", "COM3x", "COM7",
                                               "README", "com03", "com3"}));

    auto candidates = serial_setup::com_port_names();
    // The first item is supplied by scan_ports itself and not by the directory. The rest follow
    // the candidate order COM3, COM7, COM12, and com3 matches COM3 regardless of case.
    EXPECT_EQ(serial_setup::scan_ports(candidates, entries),
              (std::vector<std::string>{"Fechar", "COM3", "COM7", "COM12"}));
}

// The 300 links are created in reverse, yet the result runs COM1..COM256 after the leading item,
// making 257 items. The candidates end at COM256, so COM257 to COM300 are dropped.
TEST(PortDirectory, HundredsOfEntriesAreCutAtTheLastCandidate) {
    test_support::TempTree tree;
    test_support::Pty pty;
    ASSERT_FALSE(pty.path().empty());
    auto dir = tree.dir("map");
    for (int n = 300; n >= 1; --n) {
        tree.link("map/COM" + std::to_string(n), pty.path());
    }
    auto items = serial_setup::scan_ports(serial_setup::com_port_names(),
                                          platform::read_port_directory(dir.string()));
    ASSERT_EQ(items.size(), 257u);
    EXPECT_EQ(items[1], "COM1");
    EXPECT_EQ(items[256], "COM256");
}

TEST(PortDirectory, MissingOrNonDirectoryGivesNothing) {
    test_support::TempTree tree;
    tree.file("plainfile", "x");
    EXPECT_TRUE(platform::read_port_directory((tree.root() / "absent").string()).empty());
    EXPECT_TRUE(platform::read_port_directory((tree.root() / "plainfile").string()).empty());
    // An empty path is treated like a missing directory.
    EXPECT_TRUE(platform::read_port_directory("").empty());
}

// Kernel and directory both offer a COM1, and both entries are kept, with the directory's coming
// last.
TEST(PortMap, KernelEntriesComeFirstThenTheDirectory) {
    test_support::TempTree tree;
    test_support::Pty pty;
    ASSERT_FALSE(pty.path().empty());
    auto sysfs = make_sysfs(tree, {kUart0, {"ttyUSB0", true, {}}});
    auto dir = tree.dir("map");
    tree.link("map/COM1", pty.path());

    platform::PortMapSources sources{sysfs, "/devroot", dir.string()};
    EXPECT_EQ(
        platform::read_port_map(sources),
        (std::vector<PortMapEntry>{{"COM1", "/devroot/ttyS0", PortSource::Kernel},
                                   {"COM2", "/devroot/ttyUSB0", PortSource::Kernel},
                                   {"COM1", (dir / "COM1").string(), PortSource::Directory}}));

    // Without a link directory, only the two kernel entries remain.
    sources.link_dir.reset();
    EXPECT_EQ(platform::read_port_map(sources).size(), 2u);
}

// A non-empty variable becomes link_dir, while an empty one counts as unset. The final unsetenv
// leaves the process environment without it for later tests.
TEST(PortMap, SystemSourcesFollowTheEnvironment) {
    ::setenv("QUARVEL_SERIALCOMM", "/some/dir", 1);
    EXPECT_EQ(platform::system_port_map_sources().link_dir, "/some/dir");
    ::setenv("QUARVEL_SERIALCOMM", "", 1);
    EXPECT_FALSE(platform::system_port_map_sources().link_dir.has_value());
    ::unsetenv("QUARVEL_SERIALCOMM");
    auto sources = platform::system_port_map_sources();
    EXPECT_FALSE(sources.link_dir.has_value());
    EXPECT_EQ(sources.sysfs_tty, "/sys/class/tty");
    EXPECT_EQ(sources.dev_dir, "/dev");
}

struct ResolveCase {
    const char* label;
    const char* port;
    std::optional<std::string> expected;
};

void PrintTo(const ResolveCase& row, std::ostream* os) {
    *os << row.label;
}

class ResolvePort : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvePort, FindsTheDevicePath) {
    // "com2" comes after the kernel's COM2. The directory_wins case shows that matching ignores
    // case and that the directory entry is the one returned.
    const std::vector<PortMapEntry> map{
        {"COM1", "/dev/ttyS0", PortSource::Kernel},
        {"COM2", "/dev/ttyUSB0", PortSource::Kernel},
        {"COM12", "/map/COM12", PortSource::Directory},
        {"com2", "/map/com2", PortSource::Directory},
    };
    EXPECT_EQ(platform::resolve_port_path(map, GetParam().port), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ResolvePort,
    testing::Values(ResolveCase{"kernel_entry", "\\\\.\\COM1", "/dev/ttyS0"},
                    ResolveCase{"case_ignored", "\\\\.\\com1", "/dev/ttyS0"},
                    ResolveCase{"directory_wins", "\\\\.\\COM2", "/map/com2"},
                    ResolveCase{"two_digits", "\\\\.\\COM12", "/map/COM12"},
                    ResolveCase{"prefix_only_a_prefix", "\\\\.\\COM", std::nullopt},
                    ResolveCase{"not_in_map", "\\\\.\\COM3", std::nullopt},
                    ResolveCase{"whole_name_compared", "\\\\.\\COM1 ", std::nullopt},
                    ResolveCase{"no_prefix", "COM1", std::nullopt},
                    ResolveCase{"short_prefix", "\\\\COM1", std::nullopt},
                    ResolveCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// The map handed to the opener decides what "\\.\" names open; paths pass unchanged.
TEST(PortMapLookup, TurnsPortNamesIntoDevicesToOpen) {
    test_support::TempTree tree;
    test_support::Pty pty;
    ASSERT_FALSE(pty.path().empty());
    auto dir = tree.dir("map");
    tree.link("map/COM4", pty.path());
    tree.link("map/COM5", pty.path());
    // The map is read before COM5 is unlinked. The lookup below still returns COM5's path, so it
    // does not check the disk again.
    const auto map = platform::read_port_directory(dir.string());
    ::unlink((dir / "COM5").c_str());  // gone since the scan

    struct Row {
        const char* port;
        std::string device;
    };
    const Row rows[] = {
        {"\\\\.\\COM4", (dir / "COM4").string()},
        {"\\\\.\\com4", (dir / "COM4").string()},
        {"\\\\.\\COM5", (dir / "COM5").string()},
        {"\\\\.\\COM6", ""},
        {"/dev/null", "/dev/null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port);
        EXPECT_EQ(platform::device_path_for(map, row.port), row.device);
    }
    EXPECT_EQ(platform::device_path_for({}, "\\\\.\\COM4"), "") << "an empty map names nothing";
}

// A USB adapter's tty sits below its interface, an ACM modem's is the interface itself; the
// strings belong to the USB device above either, the driver to the tty's device. A legacy UART
// has a driver and nothing else.
TEST(KernelPorts, ReadWhatSysfsTellsOfEachDevice) {
    test_support::TempTree tree;
    const auto drivers = tree.dir("sys/bus/drivers");
    // add_tty builds three links: the class entry to a virtual tty directory, that directory's
    // "device" link to the given device, and a "driver" link inside the device to a driver
    // directory.
    auto add_tty = [&](const std::string& name, const std::filesystem::path& device,
                       const std::string& driver) {
        const auto dev = tree.dir("sys/devices/virtual-tty/" + name);
        tree.link("sys/devices/virtual-tty/" + name + "/device", device);
        tree.dir("sys/bus/drivers/" + driver);
        // TempTree::link takes a path relative to the tree root, so the driver link's location
        // inside the device directory is made relative first.
        tree.link((device / "driver").lexically_relative(tree.root()).string(), drivers / driver);
        tree.link("sys/class/tty/" + name, dev);
    };
    // The FTDI tty sits two levels below the USB device (interface 1-1:1.0, then ttyUSB0), while
    // the modem's device is the interface 1-2:1.0, one level below. The strings are found at the
    // USB device in both cases.
    const std::string ftdi = "sys/devices/pci0/usb1/1-1";
    tree.file(ftdi + "/manufacturer", "FTDI\n");
    tree.file(ftdi + "/product", "FT232R USB UART\n");
    tree.file(ftdi + "/serial", "A50285BI\n");
    add_tty("ttyUSB0", tree.dir(ftdi + "/1-1:1.0/ttyUSB0"), "ftdi_sio");
    const std::string modem = "sys/devices/pci0/usb1/1-2";
    tree.file(modem + "/product", "Modem\n");
    add_tty("ttyACM0", tree.dir(modem + "/1-2:1.0"), "cdc_acm");
    add_tty("ttyS0", tree.dir("sys/devices/platform/serial8250/tty/ttyS0"), "serial8250");

    const auto entries =
        platform::read_kernel_ports((tree.root() / "sys/class/tty").string(), "/dev");

    using platform::PortDetails;
    // The values show PortDetails holding driver, manufacturer, product and serial. Files that are
    // missing give empty strings, as for the modem's manufacturer and serial and for everything
    // but the driver of ttyS0.
    const std::vector<PortMapEntry> expected = {
        {"COM1", "/dev/ttyS0", PortSource::Kernel, PortDetails{"serial8250", "", "", ""}},
        {"COM2", "/dev/ttyACM0", PortSource::Kernel, PortDetails{"cdc_acm", "", "Modem", ""}},
        {"COM3", "/dev/ttyUSB0", PortSource::Kernel,
         PortDetails{"ftdi_sio", "FTDI", "FT232R USB UART", "A50285BI"}},
    };
    EXPECT_EQ(entries, expected);
}

}  // namespace
