/*
 * Reads decimal numbers strictly from whole texts and writes doubles as the shortest text that
 * reads back. whole backs the integer readers, and rejects empty text, extra characters and
 * overflow. read_strict_number screens the characters before handing them to from_chars.
 * coordinate_problem builds its message with shortest_text.
 */
#include "telegram/numbers.h"

#include <charconv>
#include <cmath>

#include "telegram/ascii.h"
#include "telegram/telegram.h"

namespace telegram {
namespace {

template <typename T>
std::optional<T> whole(std::string_view text) {
    T value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Integer from_chars takes no '+' and no spaces. "12a" stops early and is rejected. A value
    // too large for T reports result_out_of_range and is rejected.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<double> read_strict_number(std::string_view text) {
    // Only spaces and tabs are trimmed; a newline around the number fails the character screen
    // below.
    text = trim_blanks(text);
    // from_chars takes "inf", "nan" and hexadecimal digits; the panel's numbers are decimal only.
    for (char c : text) {
        const bool allowed =
            (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!allowed) {
            return std::nullopt;
        }
    }
    // Floating-point from_chars does not accept a leading '+', so one is removed here: "+1.5"
    // gives 1.5, while "+-5" and "++5" are rejected.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text that overflows, such as "1e400", is rejected through the error code.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> read_whole_number(std::string_view text, std::int64_t low,
                                              std::int64_t high) {
    const auto value = whole<std::int64_t>(text);
    // Both bounds are inclusive.
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> read_unsigned_number(std::string_view text) {
    // Unsigned from_chars also rejects a leading '-'.
    return whole<std::uint64_t>(text);
}

std::string shortest_text(double value) {
    // 32 bytes is enough for the longest shortest form of a double, such as
    // "-2.2250738585072014e-308" (24 characters).
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string coordinate_problem(double value) {
    // NaN fails isfinite. A value of exactly ±kMaxCoordinate is accepted.
    if (std::isfinite(value) && std::fabs(value) <= kMaxCoordinate) {
        return {};
    }
    return shortest_text(value) + " is outside " + shortest_text(-kMaxCoordinate) + " to " +
           shortest_text(kMaxCoordinate);
}

}  // namespace telegram
