// The C locale's character rules that the wire and the names we match depend on. Header-only and
// free of every dependency, so that any layer (the platform's port names included) takes them
// from here rather than from <cctype>, whose answers follow the user's locale.
#pragma once

#include <algorithm>
#include <string_view>

namespace telegram {

// White space as formatted input skips it in the C locale.
constexpr bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text without the blanks (spaces and tabs) at its ends, as a person aligns a field or a value.
constexpr std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Whole-text comparison ignoring ASCII case only: "COM3" matches "com3", "Ç" matches only "Ç".
constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

}  // namespace telegram
