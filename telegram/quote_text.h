// How a text that came from a file or the network is shown in a message: bounded and escaped, so
// that a hostile row, header or file name can neither flood a terminal nor drive it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telegram {

// The longest quote_text gives, quotes included.
inline constexpr std::size_t kQuotedTextLimit = 80;

// `text` between single quotes: at most kQuotedTextLimit characters, every byte outside printable
// ASCII (control bytes, DEL, any byte of a UTF-8 or broken sequence) and the backslash written
// \xNN, and "..." before the closing quote when cut short. Only the bytes that fit are looked at.
std::string quote_text(std::string_view text);

}  // namespace telegram
