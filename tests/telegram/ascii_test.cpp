/*
 * Table tests for two ASCII helpers. ascii_iequal must compare whole texts, folding only the case
 * of ASCII letters. trim_blanks must strip only spaces and tabs from either end.
 */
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
    // '[' and '{' differ by the same bit as upper and lower case letters but are not letters, so
    // they must not match. Differing bytes above 0x7F are never folded. A prefix or a leading zero
    // is a mismatch.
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

// Only spaces and tabs at the ends go: an options file's line ends and a CSV field's CR are not
// blanks, and blanks inside stay.
TEST(AsciiRules, BlanksAtTheEndsAreTrimmed) {
    struct Row {
        std::string_view text;
        std::string_view trimmed;
    };
    // The last row is built with an explicit length of 5 so its NUL bytes survive; NUL is not a
    // blank, so nothing is trimmed.
    const Row rows[] = {
        {"", ""},
        {" \t ", ""},
        {"1.5", "1.5"},
        {" \t1.5\t ", "1.5"},
        {"a b", "a b"},
        {"  a\tb  ", "a\tb"},
        {"x\r", "x\r"},
        {"\nx\v", "\nx\v"},
        {std::string_view("\0 x \0", 5), std::string_view("\0 x \0", 5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(telegram::trim_blanks(row.text), row.trimmed);
    }
}

}  // namespace
