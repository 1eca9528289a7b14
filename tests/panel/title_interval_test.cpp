/*
 * Table tests of three pure functions: strip_extension, default_application_title and
 * interval_from_environment. strip_extension removes the last extension from a path's final
 * component, and it treats a backslash, a slash or a drive colon as a separator.
 * default_application_title cuts the base name at its first dot, raises the first character and
 * lowers later ASCII letters, leaving other bytes as they are. interval_from_environment turns an
 * INTERVAL value into a period in milliseconds.
 */
#include <gtest/gtest.h>

#include <string>

#include "panel/interval.h"
#include "panel/title.h"

namespace {

// Only the final component loses an extension, so a dot in a folder name stays. A name that is
// only an extension, or a path ending in a separator, gives an empty string.
TEST(StripExtension, Table) {
    struct Row {
        const char* name;
        const char* path;
        const char* expected;
    };
    const Row rows[] = {
        {"windows path, last extension only", "C:\\panel\\probe.test.exe", "probe.test"},
        {"posix path without a dot", "/usr/bin/quarvel", "quarvel"},
        {"only an extension", "C:\\x\\.exe", ""},
        {"dot in a folder name only", "/opt/tool.d/quarvel", "quarvel"},
        {"drive colon separates", "C:probe.exe", "probe"},
        {"bare name", "probe", "probe"},
        {"trailing dot", "/x/probe.", "probe"},
        {"path ends in a separator", "/x/", ""},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(panel::strip_extension(row.path), row.expected);
    }
}

// Unlike strip_extension, this cuts at the first dot: PROBE.test.exe gives Probe, and a leading
// dot leaves nothing to capitalise.
TEST(DefaultApplicationTitle, Table) {
    struct Row {
        const char* name;
        const char* path;
        const char* expected;
    };
    const Row rows[] = {
        {"program's own name", "/usr/bin/quarvel", "Quarvel"},
        {"cut at the first dot, rest lowered", "C:\\x\\PROBE.test.exe", "Probe"},
        {"already capitalised", "/x/Quarvel.exe", "Quarvel"},
        {"mixed case lowered after the first", "/x/qUARVEL", "Quarvel"},
        {"digit first", "/x/9Lives", "9lives"},
        {"starts with a dot", "/x/.hidden", ""},
        {"non-ASCII bytes kept",
         "/x/\xC3\x89"
         "COLE",
         "\xC3\x89"
         "cole"},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(panel::default_application_title(row.path), row.expected);
    }
}

TEST(IntervalFromEnvironment, Table) {
    // 98 zeros, then 7 as the 99th character and 9 as the 100th: only the first 99 are read.
    const std::string hundred_chars = std::string(98, '0') + "79";
    // Thirty nines lie beyond long, so the reading clamps to LONG_MAX or LONG_MIN. Doubled and cut
    // to 32 bits, these give 4294967294 and 0.
    const std::string many_nines(30, '9');
    const std::string minus_many_nines = "-" + many_nines;
    struct Row {
        const char* name;
        const char* value;
        std::uint32_t expected;
    };
    // Only an unset or empty value falls back to 2000. Any other value is read as a signed number,
    // doubled and taken modulo 2^32. For example, -1 gives -2, that is 4294967294, and 3000000000
    // gives 6000000000 - 4294967296 = 1705032704.
    const Row rows[] = {
        {"unset", nullptr, 2000},
        {"empty", "", 2000},
        {"blanks then digits then junk", "  250xyz", 500},
        {"zero", "0", 0},
        {"no digits", "abc", 0},
        {"blanks only are set, and read 0", "   ", 0},
        {"doubled", "1500", 3000},
        {"plus sign", "+7", 14},
        {"every C white space", "\t\n\v\f\r12", 24},
        {"digits end at a blank", "12 34", 24},
        {"blank after the sign", "- 5", 0},
        {"negative wraps", "-1", 4294967294u},
        {"largest 32-bit signed", "2147483647", 4294967294u},
        {"doubling reaches 2^32", "2147483648", 0},
        {"beyond 32 bits wraps", "3000000000", 1705032704u},
        {"beyond long saturates high", many_nines.c_str(), 4294967294u},
        {"beyond long saturates low", minus_many_nines.c_str(), 0},
        {"a 100-character value is read to its 99th", hundred_chars.c_str(), 14},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(panel::interval_from_environment(row.value), row.expected);
    }
}

}  // namespace
