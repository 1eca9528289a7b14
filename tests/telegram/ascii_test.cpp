#include "telegram/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NamesCase {
    const char* a;
    const char* b;
    bool equal;
};

TEST(AsciiRules, WholeTextsCompareIgnoringAsciiCaseOnly) {
    const NamesCase rows[] = {
        {"COM1", "COM1", true},
        {"COM1", "com1", true},
        {"cOm256", "COM256", true},
        {"COM1", "COM10", false},
        {"COM10", "COM1", false},
        {"COM1", "COM1\n", false},
        {"COM3", "com03", false},
        {"", "", true},
        {"COM1", "", false},
        {"COM[", "com{", false},
        {"\xc3\x87OM1", "\xc3\xa7OM1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(telegram::ascii_iequal(row.a, row.b), row.equal);
    }
}

}  // namespace
