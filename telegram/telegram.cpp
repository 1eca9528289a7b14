/*
 * Builds and reads the telegram sentences. compose_telegram_from_inputs reads the clock and three
 * input texts through read_number. compose_telegram_text then writes the head, the time, the frame
 * letter and three fixed-point coordinates (y first for some frames), followed by the tail, "*", a
 * two-digit XOR checksum and CRLF. read_layout checks a sentence against that exact layout, and
 * read_sent_position uses it to get the values back. The C locale used for parsing is created once
 * and shared by every call.
 */
#include "telegram/telegram.h"

#include "telegram/ascii.h"

#include <locale.h>
#include <stdlib.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace telegram {
namespace {

// An input counts up to its 19th character; whatever follows is ignored, however long the text.
constexpr std::size_t kInputChars = 19;

// The digit test is ASCII only, so it does not depend on the user's locale.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the longest prefix of `s` that forms a decimal floating-point number, 0 if none.
std::size_t number_prefix_length(std::string_view s) {
    // Examples: "12.5e+3x" gives 7, "1e" gives 1, ".5" gives 2, and "." or "-" gives 0.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++digits;
        }
    }
    // A sign or point with no digits, as in "+.", is not a number, so read_number gives 0.0.
    if (digits == 0) {
        return 0;
    }
    // An exponent counts only when at least one digit follows "e" and its sign.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            ++j;
        }
        // "2e+" keeps length 1, and the dangling exponent is left out.
        if (j < s.size() && is_digit(s[j])) {
            while (j < s.size() && is_digit(s[j])) {
                ++j;
            }
            i = j;
        }
    }
    return i;
}

// strtod_l under the "C" locale converts exactly and saturates to +/-HUGE_VAL or underflows
// to a subnormal or 0 as formatted input does; the prefix given to it is already validated.
locale_t c_locale() {
    // The locale is created on the first call and kept for the life of the program.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

const FrameNames& names_of(ReferenceFrame frame) {
    for (const FrameNames& names : kFrames) {
        if (names.frame == frame) {
            return names;
        }
    }
    // A frame not in kFrames falls back to the first entry.
    return kFrames.front();
}

std::optional<ReferenceFrame> frame_from_word(std::string_view word) {
    for (const FrameNames& names : kFrames) {
        // The whole word is compared, ignoring ASCII case only.
        if (ascii_iequal(names.word, word)) {
            return names.frame;
        }
    }
    return std::nullopt;
}

std::string frame_words(std::string_view last_joint) {
    std::string words;
    for (std::size_t i = 0; i < kFrames.size(); ++i) {
        if (i > 0) {
            // With words A, B and C and last_joint " or ", this gives "A, B or C".
            words += i + 1 == kFrames.size() ? last_joint : std::string_view(", ");
        }
        words += kFrames[i].word;
    }
    return words;
}

double read_number(std::string_view text) {
    // Only the first 19 characters are read, so any longer text is cut first.
    text = text.substr(0, std::min(text.size(), kInputChars));
    std::size_t start = 0;
    while (start < text.size() && is_c_space(text[start])) {
        ++start;
    }
    const std::string_view rest = text.substr(start);
    const std::size_t length = number_prefix_length(rest);
    // Text with no number at its start, such as "" or "abc", reads as 0.
    if (length == 0) {
        return 0.0;
    }
    const std::string number(rest.substr(0, length));
    // The prefix is copied into a std::string because strtod_l needs a NUL-terminated string. The
    // C locale makes "." the decimal point whatever the user's settings.
    return strtod_l(number.c_str(), nullptr, c_locale());
}

std::string format_fixed2(double value, int width) {
    // 309 integer digits of the largest double, a sign, a point and two decimals.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 2);
    std::string text(buffer.data(), result.ptr);
    // When width is zero or less, or the text is already that long, it is returned unpadded.
    if (width <= 0 || text.size() >= static_cast<std::size_t>(width)) {
        return text;
    }
    const std::size_t fill = static_cast<std::size_t>(width) - text.size();
    if (!std::isfinite(value)) {
        // Non-finite values ("inf", "nan") are padded with spaces on the left, not with zeros.
        return std::string(fill, ' ') + text;
    }
    const std::size_t after_sign = (text.front() == '-') ? 1 : 0;
    // Zeros go after any '-': -3.5 with width 8 gives "-3.50" plus 3 zeros, which is "-0003.50".
    text.insert(after_sign, fill, '0');
    return text;
}

double time_value(const LocalTime& time) {
    // The whole part is summed exactly (in double, so no clock value can overflow an int).
    const double whole = static_cast<double>(time.hour) * 10000.0 +
                         static_cast<double>(time.minute) * 100.0 +
                         static_cast<double>(time.second);
    // Example: 13:05:07.250 gives 130507 plus about 0.25, which prints as 130507.25.
    return whole + time.millisecond * 0.001;
}

int telegram_checksum(const char* text) {
    // A null pointer gives a checksum of 0.
    return text == nullptr ? 0 : telegram_checksum(std::string_view(text), std::string_view::npos);
}

int telegram_checksum(std::string_view text, std::size_t end) {
    int sum = 0;
    // The first character is skipped, and bytes are XORed up to end (exclusive). Example: "$AB"
    // gives 0x41 ^ 0x42 = 0x03.
    for (std::size_t i = 1; i < std::min(end, text.size()); ++i) {
        sum ^= static_cast<unsigned char>(text[i]);
    }
    return sum;
}

std::string checksum_hex(int value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Only the low 8 bits are used, as two uppercase digits: 3 gives "03" and 255 gives "FF".
    return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

std::optional<int> read_checksum_hex(std::string_view digits) {
    const auto value = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    // Exactly two hex digits are required, in either case.
    if (digits.size() != 2 || value(digits[0]) < 0 || value(digits[1]) < 0) {
        return std::nullopt;
    }
    return value(digits[0]) * 16 + value(digits[1]);
}

std::size_t checksum_star(std::string_view line) {
    // The ending is removed only when "\r\n" appears as a pair.
    if (line.ends_with("\r\n")) {
        line.remove_suffix(2);
    }
    const std::size_t star = line.rfind('*');
    // The last '*' counts only when exactly two characters follow it: "...*4A" gives its index,
    // "...*4" gives npos.
    return star != std::string_view::npos && star + 3 == line.size() ? star
                                                                     : std::string_view::npos;
}

void close_sentence(std::string& body) {
    // The sum covers the body from index 1 and is taken before the '*' is added.
    const int sum = telegram_checksum(body, body.size());
    body += '*';
    body += checksum_hex(sum);
}

std::optional<FieldSpan> time_field_span(std::string_view sentence) {
    if (!sentence.starts_with(kSentenceHead)) {
        return std::nullopt;
    }
    const std::size_t begin = kSentenceHead.size();
    // The time field ends at the first ',' or '*' after the head, or at the end of the sentence.
    const std::size_t end = std::min(sentence.find_first_of(",*", begin), sentence.size());
    return FieldSpan{begin, end};
}

namespace {

// The fields of a sentence laid out as the composer writes it, as printed.
struct LaidOut {
    // The views point into the checked sentence and are valid only while that text exists.
    ReferenceFrame frame;
    std::string_view first;
    std::string_view second;
    std::string_view z;
};

std::optional<LaidOut> read_layout(std::string_view sentence) {
    // take removes the exact text from the front, or leaves the sentence unchanged and returns
    // false.
    const auto take = [&sentence](std::string_view part) {
        const bool there = sentence.starts_with(part);
        if (there) {
            sentence.remove_prefix(part.size());
        }
        return there;
    };
    // "-" for a coordinate, digits, "." and two decimals, as format_fixed2 prints finite values.
    const auto take_fixed2 = [&sentence](bool signed_value, std::string_view* taken = nullptr) {
        // Returns the length taken, or 0. Example: "-12.34," takes 6 when signed and 0 when
        // unsigned.
        std::size_t i = signed_value && sentence.starts_with('-') ? 1 : 0;
        const std::size_t first_digit = i;
        while (i < sentence.size() && is_digit(sentence[i])) {
            ++i;
        }
        if (i == first_digit || i + 3 > sentence.size() || sentence[i] != '.' ||
            !is_digit(sentence[i + 1]) || !is_digit(sentence[i + 2])) {
            return std::size_t{0};
        }
        if (taken != nullptr) {
            *taken = sentence.substr(0, i + 3);
        }
        sentence.remove_prefix(i + 3);
        return i + 3;
    };
    LaidOut fields{};
    const auto take_letter = [&sentence, &fields] {
        const auto named = std::find_if(kFrames.begin(), kFrames.end(), [&](const FrameNames& n) {
            return !sentence.empty() && n.letter == sentence.front();
        });
        if (named == kFrames.end()) {
            return false;
        }
        fields.frame = named->frame;
        sentence.remove_prefix(1);
        return true;
    };
    // The parts are checked in composer order. The time field must be exactly kTimeFieldWidth
    // characters long. Whatever follows "*" must be exactly two hex digits; their value is not
    // compared with the sum here.
    const bool laid_out =
        take(kSentenceHead) && take_fixed2(false) == kTimeFieldWidth && take(kAfterTime) &&
        take_letter() && take(kAfterFrame) && take_fixed2(true, &fields.first) > 0 && take(",") &&
        take_fixed2(true, &fields.second) > 0 && take(",") && take_fixed2(true, &fields.z) > 0 &&
        take(kSentenceTail) && take("*") && read_checksum_hex(sentence).has_value();
    return laid_out ? std::optional(fields) : std::nullopt;
}

double printed_value(std::string_view text) {
    double value = 0;
    // The text has already passed read_layout, so the result of from_chars is not checked.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

bool has_composer_layout(std::string_view sentence) {
    return read_layout(sentence).has_value();
}

std::optional<SentPosition> read_sent_position(std::string_view sentence) {
    // Any number of trailing CR and LF characters is removed before the layout check.
    while (sentence.ends_with('\n') || sentence.ends_with('\r')) {
        sentence.remove_suffix(1);
    }
    const std::optional<LaidOut> fields = read_layout(sentence);
    if (!fields) {
        return std::nullopt;
    }
    const double first = printed_value(fields->first);
    const double second = printed_value(fields->second);
    const bool swapped = sends_y_first(fields->frame);
    // For frames sent y first, the two values are swapped back into x and y.
    return SentPosition{swapped ? second : first, swapped ? first : second,
                        printed_value(fields->z), fields->frame};
}

std::string compose_telegram_text(const LocalTime& time, double x, double y, double z,
                                  ReferenceFrame frame) {
    // A frame with no entry takes the first entry's letter.
    const char letter = names_of(frame).letter;
    const double first = sends_y_first(frame) ? y : x;
    const double second = sends_y_first(frame) ? x : y;
    std::string line;
    line.reserve(96);
    line += kSentenceHead;
    // The time is zero-padded to kTimeFieldWidth, which is the width read_layout requires.
    line += format_fixed2(time_value(time), static_cast<int>(kTimeFieldWidth));
    line += kAfterTime;
    line += letter;
    line += kAfterFrame;
    line += format_fixed2(first);
    line += ',';
    line += format_fixed2(second);
    line += ',';
    line += format_fixed2(z);
    line += kSentenceTail;
    // The checksum is added before CRLF, so the line ending is never part of the sum.
    close_sentence(line);
    line += "\r\n";
    return line;
}

std::string compose_telegram_from_inputs(const Clock& clock, std::string_view x_text,
                                         std::string_view y_text, std::string_view z_text,
                                         ReferenceFrame frame) {
    // The clock is read once, before any input is parsed.
    const LocalTime now = clock();
    const double x = read_number(x_text);
    const double y = read_number(y_text);
    const double z = read_number(z_text);
    return compose_telegram_text(now, x, y, z, frame);
}

}  // namespace telegram
