// How a foreign text is shown in a message: between quotes, at most 80 characters, every byte a
// terminal could act on written \xNN, however long or hostile the text.
#include <gtest/gtest.h>

#include <string>

#include "telegram/quote_text.h"

namespace {

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(QuoteText, QuotedShortAndEscaped) {
    struct Row {
        std::string text;
        std::string quoted;
    };
    const Row rows[] = {
        {"abc", "'abc'"},
        {"", "''"},
        {"\x1b[31mred", "'\\x1B[31mred'"},
        {"bell\a", "'bell\\x07'"},
        {std::string("a\0b", 3), "'a\\x00b'"},
        {"back\\slash", "'back\\x5Cslash'"},
        {"tab\there\r\n", "'tab\\x09here\\x0D\\x0A'"},
        // UTF-8, valid or not, and C1 controls are bytes outside printable ASCII alike.
        {"\xC3\xA9\x7F", "'\\xC3\\xA9\\x7F'"},
        {"\xFF\xFE\xC3", "'\\xFF\\xFE\\xC3'"},
        {"\xC2\x9B"
         "2J",
         "'\\xC2\\x9B2J'"},
        {std::string(78, 'b'), "'" + std::string(78, 'b') + "'"},
        {std::string(79, 'b'), "'" + std::string(75, 'b') + "...'"},
        {std::string(100, 'a'), "'" + std::string(75, 'a') + "...'"},
        {std::string(30, '\x01'), "'" + repeated("\\x01", 18) + "...'"},
        // A cut never splits an escape.
        {"ab" + std::string(30, '\x1b'), "'ab" + repeated("\\x1B", 18) + "...'"},
        {std::string(10u << 20, '\a'), "'" + repeated("\\x07", 18) + "...'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.quoted);
        const std::string quoted = telegram::quote_text(row.text);
        EXPECT_EQ(quoted, row.quoted);
        EXPECT_LE(quoted.size(), telegram::kQuotedTextLimit);
    }
}

}  // namespace
