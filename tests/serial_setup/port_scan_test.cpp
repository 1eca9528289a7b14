/*
 * Checks how `scan_ports` turns a catalogue of candidate names and a port map into the list the
 * dialog offers, and that `com_port_names` yields COM1 to COM256. Each table row builds a map from
 * bare names, gives it to `scan_ports` with the standard candidates, and compares the whole
 * result. Every expected list begins with "Fechar", even when no port matches. After it come the
 * candidates found in the map, matched as whole texts regardless of letter case. They are listed
 * once, in candidate order, and spelt as the candidate.
 */
#include "serial_setup/port_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::PortMapEntry;
using platform::PortSource;

// One table row: the label names the gtest instance, and `expected` is the full list `scan_ports`
// must return, "Fechar" included.
struct ScanCase {
    const char* label;
    std::vector<std::string> names;  // map entries' names, in enumeration order
    std::vector<std::string> expected;
};

void PrintTo(const ScanCase& row, std::ostream* os) {
    *os << row.label;
}

class PortScan : public testing::TestWithParam<ScanCase> {};

TEST_P(PortScan, ListsCandidatesFoundInTheMap) {
    std::vector<PortMapEntry> map;
    for (const auto& name : GetParam().names) {
        // Every entry gets the same path and source, so only the name can decide whether a
        // candidate is listed.
        map.push_back({name, "/dev/null", PortSource::Directory});
    }
    // Uses the real 256-name catalogue, so a name such as "COM257" or "COM0" finds no candidate
    // and is left out.
    EXPECT_EQ(serial_setup::scan_ports(serial_setup::com_port_names(), map), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortScan,
    testing::Values(
        ScanCase{"no_ports", {}, {"Fechar"}},
        ScanCase{"whole_texts_compared", {"COM10", "COM1"}, {"Fechar", "COM1", "COM10"}},
        ScanCase{"small_letters_spelt_as_candidate", {"com3", "cOm4"}, {"Fechar", "COM3", "COM4"}},
        ScanCase{
            "candidate_order_not_enumeration_order", {"COM7", "COM2"}, {"Fechar", "COM2", "COM7"}},
        ScanCase{"duplicates_listed_once", {"COM5", "com5", "COM5"}, {"Fechar", "COM5"}},
        ScanCase{"above_256_and_other_names",
                 {"COM300", "COM257", "COM256", "ttyUSB0", "LPT1", "/dev/ttyS0", "COM", ""},
                 {"Fechar", "COM256"}},
        ScanCase{"near_misses",
                 {"COM0", "COM3x", "com03", " COM4", "COM4 ", "COM+5", "COM-6", "COM１"},
                 {"Fechar"}},
        ScanCase{"extremes", {"COM256", "COM1"}, {"Fechar", "COM1", "COM256"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PortCandidates, AreCom1ToCom256InOrder) {
    auto names = serial_setup::com_port_names();
    ASSERT_EQ(names.size(), 256u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], "COM" + std::to_string(i + 1));
    }
}

// A catalogue of its own shows that matching ignores case both ways ("COM2" finds "com2"), while
// the result keeps the catalogue's spelling and order.
TEST(PortScan, UsesTheGivenCatalogueAndItsSpelling) {
    const std::vector<std::string> candidates{"COM2", "com1"};
    const std::vector<PortMapEntry> map{{"COM1", "/x", PortSource::Kernel},
                                        {"com2", "/y", PortSource::Kernel}};
    EXPECT_EQ(serial_setup::scan_ports(candidates, map),
              (std::vector<std::string>{"Fechar", "COM2", "com1"}));
}

}  // namespace
