// Numbers as the feeder takes them from a command line, a file or the network: whole texts in the
// C locale, decimal only, never "inf", "nan" or hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telegram {

// A whole text that is one decimal number (optional sign, digits with at most one ".",
// optional exponent), blanks around it allowed, finite; nullopt otherwise.
std::optional<double> read_strict_number(std::string_view text);

// A whole text of decimal digits with an optional "-", within [low, high]; nullopt otherwise.
std::optional<std::int64_t> read_whole_number(std::string_view text, std::int64_t low,
                                              std::int64_t high);

// The same for unsigned values up to 2^64 - 1 (a seed): digits only.
std::optional<std::uint64_t> read_unsigned_number(std::string_view text);

// The shortest C-locale text that reads back to `value` ("1e+20", "0.1", "inf").
std::string shortest_text(double value);

// "" when the feeder may send `value` as a coordinate (finite, within telegram::kMaxCoordinate
// either way); otherwise why not, naming the value ("inf is outside -1e+19 to 1e+19").
std::string coordinate_problem(double value);

}  // namespace telegram
