/*
 * Tests the telegram library: the PXTQSSB composer, its checksum, number reading, two-decimal
 * formatting, and the helpers that find the layout, time field and position in a composed
 * sentence. Most tests are tables run under SCOPED_TRACE, so a failure names its row. Composed
 * lines are read back through test_support::check_telegram, a separate validator. One test
 * compares formatting with snprintf under a forced C locale, one runs under a comma locale, and
 * two feed hostile or random inputs, requiring a complete 15-field sentence every time.
 */
#include "telegram/telegram.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/telegram_check.h"

namespace {

using telegram::LocalTime;
using telegram::ReferenceFrame;

// 123 milliseconds print as the hundredths ".12", giving the time field "140509.12" in the worked
// examples.
constexpr LocalTime kAfternoon{14, 5, 9, 123};

// Field 1 of a composed telegram, read back through the independent validator.
std::string time_field_at(const LocalTime& time) {
    // Zero coordinates in the bow frame keep the rest of the sentence fixed. A failed check
    // returns the validator's reason, so the mismatch shows why.
    const auto check = test_support::check_telegram(
        telegram::compose_telegram_text(time, 0, 0, 0, ReferenceFrame::Bow));
    return check.ok ? check.fields.at(1) : "invalid: " + check.why;
}

std::string length_of(double x, double y, double z) {
    const std::string line =
        telegram::compose_telegram_text(kAfternoon, x, y, z, ReferenceFrame::Bow);
    // The length is returned as text so that an invalid sentence gives "invalid" instead of a
    // number that might happen to match.
    return test_support::check_telegram(line).ok ? std::to_string(line.size()) : "invalid";
}

// Each row holds a std::function so the composing runs inside that row's SCOPED_TRACE. The length
// rows trace the field widths: 66 with "12.50,-3.00,40.00". All "0.00" saves 3 characters, giving
// 63. Three "-20000.00" add 12, giving 78. "$abc" skips '$' and XORs 0x61^0x62^0x63 = 0x60 = 96.
TEST(Telegram, WorkedExamples) {
    struct Row {
        const char* name;
        std::function<std::string()> actual;
        std::string expected;
    };
    const Row rows[] = {
        {"bow frame at 14:05:09.123",
         [] {
             return telegram::compose_telegram_text(kAfternoon, 12.5, -3, 40, ReferenceFrame::Bow);
         },
         "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32\r\n"},
        {"north frame swaps X and Y",
         [] {
             return telegram::compose_telegram_text(kAfternoon, 12.5, -3, 40,
                                                    ReferenceFrame::North);
         },
         "$PXTQSSB,140509.12,B31,A,ExD,C,N,F,-3.00,12.50,40.00,8.42,N,,*34\r\n"},
        {"east frame keeps the bow order",
         [] {
             return telegram::compose_telegram_text(kAfternoon, 12.5, -3, 40, ReferenceFrame::East);
         },
         "$PXTQSSB,140509.12,B31,A,ExD,C,E,F,12.50,-3.00,40.00,8.42,N,,*3F\r\n"},
        {"the three frames are 66 characters", [] { return length_of(12.5, -3, 40); }, "66"},
        {"checksum of $abc", [] { return std::to_string(telegram::telegram_checksum("$abc")); },
         "96"},
        {"time field after midnight is zero padded",
         [] {
             return time_field_at({0, 5, 12, 340});
         },
         "000512.34"},
        {"milliseconds round into a 60th second",
         [] {
             // 59.999 seconds rounds to "60.00" and is not carried into the minute, so the field
             // reads 100060.00, not 100100.00.
             return time_field_at({10, 0, 59, 999});
         },
         "100060.00"},
        {"last millisecond of the day",
         [] {
             return time_field_at({23, 59, 59, 999});
         },
         "235960.00"},
        {"all zero is 63 characters", [] { return length_of(0, 0, 0); }, "63"},
        {"all at the spinners' low end is 78 characters",
         [] { return length_of(-20000, -20000, -20000); }, "78"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actual(), row.expected);
    }
}

// The checksum XORs every byte from the second up to the terminating NUL. A null pointer or a text
// shorter than two characters gives 0. "$aa" gives 0 because x^x is 0. Bytes above 0x7F count as
// their full unsigned value.
TEST(Telegram, ChecksumSkipsTheFirstCharacterAndStopsAtTheTerminator) {
    struct Row {
        const char* name;
        const char* text;
        int expected;
    };
    const Row rows[] = {
        {"null pointer", nullptr, 0},
        {"empty text has no second character", "", 0},
        {"only the first character", "$", 0},
        {"first character never counts", "a", 0},
        {"any first character", "xa", 0x61},
        {"same letter twice cancels", "$aa", 0},
        {"high bytes count whole", "$\xC3\xA9", 0xC3 ^ 0xA9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(telegram::telegram_checksum(row.text), row.expected);
    }
}

// 7 names no enumerator. The sentence must still be valid, with the bow letter H and X and Y in
// bow order.
TEST(Telegram, UnknownFrameValueIsComposedAsBow) {
    const auto line =
        telegram::compose_telegram_text(kAfternoon, 1, 2, 3, static_cast<ReferenceFrame>(7));
    const auto check = test_support::check_telegram(line);
    ASSERT_TRUE(check.ok) << check.why;
    EXPECT_EQ(check.fields.at(6), "H");
    EXPECT_EQ(check.fields.at(8), "1.00");
    EXPECT_EQ(check.fields.at(9), "2.00");
}

// Comparing bit patterns makes -0.0 differ from 0.0, which EXPECT_EQ on doubles would treat as
// equal.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// The rows describe a reader that stops at the first character that cannot continue a number and
// gives 0 when none was read. It looks at no more than 19 characters, leading blanks included. So
// 19 blanks leave nothing, and "0000000000000000001e5" reads its 19th character, "1", but never
// the "e5". It rejects "inf", "nan" and hex floats, and ignores the locale's decimal comma.
// Out-of-range values become ±infinity or zero.
TEST(ReadNumber, FollowsFormattedInput) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        std::string text;
        double expected;
    };
    const Row rows[] = {
        {"trailing letters ignored", "12.5abc", 12.5},
        {"letters only", "abc", 0},
        {"empty", "", 0},
        {"blanks only", "     ", 0},
        {"leading blanks", "   7", 7},
        {"every C white space", " \t\n\v\f\r7", 7},
        {"exponent", "1e3", 1000},
        {"upper-case exponent with sign", "25E-1", 2.5},
        {"comma ends the number", "2,5", 2},
        {"only the first 19 of 23 digits", "12345678901234567890123", 1234567890123456789.0},
        {"19th character is the last read", "0000000000000000001e5", 1},
        {"19 blanks leave nothing", std::string(19, ' ') + "7", 0},
        {"18 blanks and a digit", std::string(18, ' ') + "7", 7},
        {"negative zero", "-0", -0.0},
        {"leading point", ".5", 0.5},
        {"trailing point", "5.", 5},
        {"signed leading point with exponent", "-.5e1", -5},
        {"point alone", ".", 0},
        {"sign alone", "-", 0},
        {"exponent without digits", "1e", 1},
        {"exponent sign without digits", "1e+", 1},
        {"second point ends the number", "12.5.3", 12.5},
        {"point in the exponent ends it", "1.2e3.4", 1200},
        {"two signs", "+-1", 0},
        {"plus sign", "+4", 4},
        {"blank after the sign", "- 1", 0},
        {"infinity word is not a number", "inf", 0},
        {"nan word is not a number", "nan", 0},
        {"hex float reads its leading zero", "0x1p4", 0},
        {"overflow gives infinity", "1e400", kInf},
        {"negative overflow", "-1e400", -kInf},
        {"underflow gives zero", "1e-400", 0},
        {"subnormal kept", "4e-320", 4e-320},
        {"large but finite", "1e300", 1e300},
        {"non-ASCII letter first",
         "\xC3\xA9"
         "5",
         0},
        {"NUL ends the text",
         std::string("4\0"
                     "5",
                     3),
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const double value = telegram::read_number(row.text);
        EXPECT_EQ(bits(value), bits(row.expected)) << value << " != " << row.expected;
    }
}

// 0.125 and 0.375 are exact binary ties and round to even. 0.005 is stored slightly above the tie,
// so it rounds up. A width pads with zeros after the sign, but infinity is padded with blanks.
TEST(FormatFixed2, Table) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        double value;
        int width;
        std::string expected;
    };
    const Row rows[] = {
        {"exact tie rounds to even, down", 0.125, 0, "0.12"},
        {"exact tie rounds to even, up", 0.375, 0, "0.38"},
        {"binary value just above a tie", 0.005, 0, "0.01"},
        {"tiny negative keeps its sign", -0.001, 0, "-0.00"},
        {"negative zero", -0.0, 0, "-0.00"},
        {"integer", 40, 0, "40.00"},
        {"zero padding", 512.34, 9, "000512.34"},
        {"zero padding goes after the minus", -512.34, 9, "-00512.34"},
        {"wider than the width", 1234567.5, 9, "1234567.50"},
        {"infinity", kInf, 0, "inf"},
        {"negative infinity", -kInf, 0, "-inf"},
        {"infinity is blank padded", kInf, 9, "      inf"},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0, "nan"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(telegram::format_fixed2(row.value, row.width), row.expected);
    }
    // 1e300 prints 301 integer digits plus ".00", giving 304. The largest double has 309 digits,
    // so its negative is 1 + 309 + 3 = 313.
    EXPECT_EQ(telegram::format_fixed2(1e300).size(), 304u);
    EXPECT_EQ(telegram::format_fixed2(-std::numeric_limits<double>::max()).size(), 313u);
}

// snprintf under an explicit "C" locale is the reference for the printed forms.
std::string c_printf(const char* format, double value) {
    // uselocale switches only this thread's locale, so %f prints a point whatever the process
    // locale is. The old locale is restored before the C locale is freed. 512 bytes hold the
    // 313-character widest result.
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(c);
    std::vector<char> buffer(512);
    std::snprintf(buffer.data(), buffer.size(), format, value);
    uselocale(previous);
    freelocale(c);
    return buffer.data();
}

TEST(FormatFixed2, MatchesCPrintfOnRandomDoubles) {
    // A fixed seed makes every run test the same values. The "%a" trace prints a failing value's
    // exact bits in hexadecimal.
    std::mt19937_64 random(20261211);
    std::uniform_real_distribution<double> moderate(-1e7, 1e7);
    for (int i = 0; i < 20000; ++i) {
        // Half arbitrary bit patterns (every exponent, subnormals, inf, NaN), half everyday values.
        const double value = (i % 2 == 0) ? std::bit_cast<double>(random()) : moderate(random);
        SCOPED_TRACE(c_printf("%a", value));
        ASSERT_EQ(telegram::format_fixed2(value), c_printf("%.2f", value));
        if (std::isfinite(value)) {
            ASSERT_EQ(telegram::format_fixed2(value, 9), c_printf("%09.2f", value));
        }
    }
}

// Puts the process in a decimal-comma locale for one test and always restores the old one.
class CommaLocale : public testing::Test {
  protected:
    void SetUp() override {
        // setlocale's returned pointer may be overwritten by the next call, so the name is copied
        // into a std::string before switching.
        previous_ = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
            << "de_DE.UTF-8 is not generated (scripts/ensure-locale de_DE.UTF-8)";
        // The test is stopped if the locale is missing or does not use a comma, since otherwise it
        // would prove nothing. TearDown still restores the saved locale.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

  private:
    std::string previous_;
};

// Under a comma locale the composer must still print points, and read_number must still end "2,5"
// at the comma and read "0.25" whole.
TEST_F(CommaLocale, ComposerKeepsThePoint) {
    const telegram::Clock clock = [] { return kAfternoon; };
    EXPECT_EQ(
        telegram::compose_telegram_from_inputs(clock, "12.5", "-3", "40", ReferenceFrame::Bow),
        "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32\r\n");
    EXPECT_EQ(telegram::read_number("2,5"), 2.0);
    EXPECT_EQ(telegram::read_number("0.25"), 0.25);
    EXPECT_EQ(telegram::format_fixed2(-512.34, 9), "-00512.34");
}

// "-" at most once in front, then "inf" or digits, ".", two digits.
bool is_printed_coordinate(std::string_view field) {
    if (!field.empty() && field.front() == '-') {
        field.remove_prefix(1);
    }
    if (field == "inf") {
        return true;
    }
    const std::size_t point = field.find('.');
    if (point == 0 || point == std::string_view::npos || field.size() != point + 3) {
        return false;
    }
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (i != point && (field[i] < '0' || field[i] > '9')) {
            return false;
        }
    }
    return true;
}

// Every input, however bad, gives one well-formed telegram with plain numbers in fields 8 to 10.
void expect_well_formed(const std::string& x, const std::string& y, const std::string& z) {
    // The clock is fixed at 23:59:59.999, so the time field must be "235960.00". Every field
    // except the frame letter, field 6, is checked, across all three known frames.
    const telegram::Clock clock = [] { return LocalTime{23, 59, 59, 999}; };
    for (const auto frame : {ReferenceFrame::Bow, ReferenceFrame::North, ReferenceFrame::East}) {
        const std::string line = telegram::compose_telegram_from_inputs(clock, x, y, z, frame);
        const auto check = test_support::check_telegram(line);
        ASSERT_TRUE(check.ok) << check.why << ": " << line;
        ASSERT_EQ(check.fields.size(), 15u);
        const std::vector<std::string> fixed = {"PXTQSSB", "235960.00", "B31", "A", "ExD", "C"};
        for (std::size_t i = 0; i < fixed.size(); ++i) {
            ASSERT_EQ(check.fields[i], fixed[i]);
        }
        ASSERT_EQ(check.fields[7], "F");
        ASSERT_EQ(check.fields[11], "8.42");
        ASSERT_EQ(check.fields[12], "N");
        ASSERT_EQ(check.fields[13], "");
        ASSERT_EQ(check.fields[14], "");
        for (std::size_t i = 8; i <= 10; ++i) {
            ASSERT_TRUE(is_printed_coordinate(check.fields[i])) << check.fields[i];
        }
    }
}

TEST(Telegram, BadInputStillGivesOneCompleteTelegram) {
    const std::vector<std::string> nasty = {
        "",
        "   ",
        std::string(19, '9'),
        std::string(200, '9'),
        "1e300",
        "-1e400",
        "nan",
        "-nan",
        "0x1p4",
        "2,5",
        "\xC3\xA9\xC3\xA8",
        "\x01\x02\r\n\x1B",
        std::string(200, '\xFF'),
        "inf",
        "-0",
        "1e-400",
        std::string("\0\0", 2),
        "*",
        "$",
        "\r\n",
    };
    for (const auto& x : nasty) {
        // Each nasty text is tried as X with Z "0", then as both X and Z, with Y always at the
        // huge value "-1e300".
        for (const auto& z : {std::string("0"), x}) {
            SCOPED_TRACE("input: " + x);
            expect_well_formed(x, "-1e300", z);
        }
    }
}

TEST(Telegram, RandomInputStillGivesOneCompleteTelegram) {
    // The seed comes from random_device and is printed by SCOPED_TRACE, so a failing run can be
    // replayed by fixing it.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Characters that build numbers and near-numbers, mixed with arbitrary bytes.
    const std::string alphabet = "0123456789+-.eE ,xXpPinfaINFA\t";
    auto random_text = [&] {
        // Each text is up to 39 characters, and about one character in four is an arbitrary byte.
        std::string text(random() % 40, ' ');
        for (char& c : text) {
            c = (random() % 4 == 0) ? static_cast<char>(random() % 256)
                                    : alphabet[random() % alphabet.size()];
        }
        return text;
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string x = random_text(), y = random_text(), z = random_text();
        SCOPED_TRACE("inputs: [" + x + "] [" + y + "] [" + z + "]");
        expect_well_formed(x, y, z);
        // An ASSERT inside expect_well_formed returns only from that helper, so the loop checks
        // for a fatal failure and stops at the first one.
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The feeder's coordinates end at kMaxCoordinate either way, so its sentences have a longest:
// all three at the negative end, at the time that prints longest.
TEST(Telegram, LongestSentenceIsAtTheEndsOfTheCoordinatesSent) {
    const double end = telegram::kMaxCoordinate;
    // The second 60 with 999 milliseconds is the time the comment above calls the longest to
    // print. All three coordinates sit at the negative end, in the north frame.
    const LocalTime leap{23, 59, 60, 999};
    const std::string longest =
        telegram::compose_telegram_text(leap, -end, -end, -end, ReferenceFrame::North);
    EXPECT_EQ(longest.size(), telegram::kLongestSentence);
    EXPECT_EQ(longest.size(), 123u);
    EXPECT_TRUE(test_support::check_telegram(longest).ok) << longest;
    // Each of these is inside; none composes longer, and each has the composer's layout.
    const double inside[] = {
        end, -end,  std::nextafter(-end, 0.0), 9999999999999999999.0, -123456789012345678.0, -0.004,
        0.0, 1e-300};
    for (const double x : inside) {
        for (const double y : inside) {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            const std::string line =
                telegram::compose_telegram_text(leap, x, y, -end, ReferenceFrame::Bow);
            EXPECT_LE(line.size(), telegram::kLongestSentence) << line;
            // The last two characters, the CRLF, are cut because has_composer_layout rejects a
            // sentence that still has them.
            EXPECT_TRUE(telegram::has_composer_layout(line.substr(0, line.size() - 2))) << line;
        }
    }
    // Just outside, the sentence grows past it.
    const double beyond = -end * 10;
    EXPECT_GT(telegram::compose_telegram_text(leap, beyond, -end, -end, ReferenceFrame::Bow).size(),
              telegram::kLongestSentence);
}

TEST(SentenceLayout, ChecksumDigitsAndWhereTheyAre) {
    // checksum_hex prints the low byte as two upper-case digits, zero-padded. read_checksum_hex
    // accepts exactly two hexadecimal digits in either case and nothing else.
    EXPECT_EQ(telegram::checksum_hex(0x5), "05");
    EXPECT_EQ(telegram::checksum_hex(0xAB), "AB");
    EXPECT_EQ(telegram::checksum_hex(0x1FF), "FF");  // the low byte
    struct HexRow {
        const char* digits;
        std::optional<int> value;
    };
    const HexRow hex[] = {{"41", 0x41},         {"fF", 0xFF}, {"00", 0},
                          {"0g", std::nullopt}, {"4", {}},    {"411", {}},
                          {" 4", std::nullopt}, {"", {}}};
    for (const HexRow& row : hex) {
        SCOPED_TRACE(row.digits);
        EXPECT_EQ(telegram::read_checksum_hex(row.digits), row.value);
    }
    constexpr std::size_t kNone = std::string_view::npos;
    struct StarRow {
        const char* line;
        std::size_t star;
    };
    // checksum_star finds the last '*' only when exactly two characters follow it, optionally then
    // CRLF. "$A*B*41" gives 4, while a lone "\n" or one or three digits give npos.
    const StarRow stars[] = {
        {"$A*41", 2},    {"$A*41\r\n", 2},  {"$A*B*41", 4}, {"$A*41\n", kNone},
        {"$A*4", kNone}, {"$A*412", kNone}, {"$A", kNone},  {"*41", 0},
    };
    for (const StarRow& row : stars) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(telegram::checksum_star(row.line), row.star);
    }
    std::string body = "$abc";
    // close_sentence appends '*' and the checksum of "$abc", 0x60 as traced above.
    telegram::close_sentence(body);
    EXPECT_EQ(body, "$abc*60");
}

TEST(SentenceLayout, TheTimeFieldOfPxtqssbOnly) {
    struct Row {
        const char* sentence;
        std::optional<std::pair<std::size_t, std::size_t>> span;
    };
    // The span starts right after "$PXTQSSB," at index 9 and ends at the next ',' or '*' or at the
    // end. "140509.12" spans 9 to 18, and an empty field gives 9 to 9. No comma after the talker,
    // or another talker, gives nullopt.
    const Row rows[] = {
        {"$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32", {{9, 18}}},
        {"$PXTQSSB,1*00", {{9, 10}}},
        {"$PXTQSSB,", {{9, 9}}},
        {"$PXTQSSB,,B31*00", {{9, 9}}},
        {"$PXTQSSB*00", std::nullopt},
        {"$GPZDA,140509.25,12,12,2026,00,00*6E", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sentence);
        const auto span = telegram::time_field_span(row.sentence);
        EXPECT_EQ(span ? std::optional(std::pair(span->begin, span->end)) : std::nullopt, row.span);
    }
}

TEST(SentenceLayout, OnlyTheComposersLayoutIsRecognised) {
    const std::string ours = "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32";
    // The helper copies the composed line and replaces one span. Index 9 is the time, 19 "B31", 31
    // the frame letter, 35 X, 41 "-3.00," with its comma, and 53 "8.42".
    const auto with = [&ours](std::size_t at, std::size_t length, const char* instead) {
        return std::string(ours).replace(at, length, instead);
    };
    struct Row {
        const char* name;
        std::string sentence;
        bool ours;
    };
    // The checksum digits must be hexadecimal but are not checked against the contents, so a
    // lower-case "a0" still counts as the composer's layout.
    const Row rows[] = {
        {"as composed", ours, true},
        {"another checksum, lower case", with(ours.size() - 2, 2, "a0"), true},
        {"north and a long negative number", with(31, 1, "N").replace(35, 5, "-98765432101.25"),
         true},
        {"with CR LF", ours + "\r\n", false},
        {"checksum digits not hexadecimal", with(ours.size() - 2, 2, "G0"), false},
        {"one checksum digit", ours.substr(0, ours.size() - 1), false},
        {"something after the checksum", ours + " ", false},
        {"time field of 8", with(9, 9, "40509.12"), false},
        {"time field with one decimal", with(9, 9, "140509.1"), false},
        {"a negative time", with(9, 9, "-40509.12"), false},
        {"unknown frame letter", with(31, 1, "S"), false},
        {"three decimals", with(35, 5, "12.500"), false},
        {"no decimals", with(35, 5, "12"), false},
        {"a plus sign", with(35, 5, "+12.50"), false},
        {"another fixed field", with(19, 3, "B32"), false},
        {"another tail", with(53, 4, "8.43"), false},
        {"a field fewer", with(41, 6, ""), false},
        {"another sentence", "$GPZDA,140509.25,12,12,2026,00,00*6E", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + (": " + row.sentence));
        EXPECT_EQ(telegram::has_composer_layout(row.sentence), row.ours);
    }
}

// Read back, a sentence gives the position it was composed from, in the composer's order whatever
// order its frame prints X and Y in.
TEST(SentenceLayout, PositionReadBackAsComposed) {
    const LocalTime time{14, 5, 9, 120};
    struct Row {
        double x, y, z;
        ReferenceFrame frame;
        const char* printed;  // the three coordinates as the sentence has them
    };
    // The north rows print Y before X, yet read_sent_position returns them in composer order. Only
    // Y is compared after rounding to hundredths, since the sentence holds two decimals: 0.126
    // reads back as 0.13. X and Z are chosen to print exactly.
    const Row rows[] = {
        {12.5, -3.25, 40, ReferenceFrame::Bow, ",12.50,-3.25,40.00,"},
        {12.5, -3.25, 40, ReferenceFrame::North, ",-3.25,12.50,40.00,"},
        {12.5, -3.25, 40, ReferenceFrame::East, ",12.50,-3.25,40.00,"},
        {-1e19, 0.126, -0.5, ReferenceFrame::North, ",0.13,-10000000000000000000.00,-0.50,"},
    };
    for (const Row& row : rows) {
        const std::string sentence =
            telegram::compose_telegram_text(time, row.x, row.y, row.z, row.frame);
        SCOPED_TRACE(sentence);
        ASSERT_NE(sentence.find(row.printed), std::string::npos);
        // The position must read back both with and without the trailing CRLF.
        for (const std::string& line : {sentence, sentence.substr(0, sentence.size() - 2)}) {
            const auto read = telegram::read_sent_position(line);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->frame, row.frame);
            EXPECT_EQ(read->x, row.x);
            EXPECT_EQ(read->y, std::round(row.y * 100) / 100);
            EXPECT_EQ(read->z, row.z);
        }
    }
    // Another talker and an unknown frame letter S both give no position.
    EXPECT_FALSE(telegram::read_sent_position("$GPZDA,140509.25,12,12,2026,00,00*6E\r\n"));
    EXPECT_FALSE(telegram::read_sent_position(
        "$PXTQSSB,140509.12,B31,A,ExD,C,S,F,12.50,-3.00,40.00,8.42,N,,*32"));
}

TEST(Telegram, FrameWordsForMessages) {
    // The separator goes only before the last word; the others are always joined by ", ".
    EXPECT_EQ(telegram::frame_words(" or "), "proa, norte or este");
    EXPECT_EQ(telegram::frame_words(", "), "proa, norte, este");
}

TEST(Telegram, WallClockGivesATimeOfDay) {
    const LocalTime now = telegram::local_wall_clock();
    EXPECT_GE(now.hour, 0);
    EXPECT_LE(now.hour, 23);
    EXPECT_GE(now.minute, 0);
    EXPECT_LE(now.minute, 59);
    EXPECT_GE(now.second, 0);
    // Up to 60 is allowed, for a leap second.
    EXPECT_LE(now.second, 60);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

}  // namespace
