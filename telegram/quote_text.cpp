#include "telegram/quote_text.h"

#include "telegram/telegram.h"

namespace telegram {

std::string quote_text(std::string_view text) {
    constexpr std::size_t kInside = kQuotedTextLimit - 2;  // between the two quotes
    constexpr std::string_view kCut = "...";
    std::string inside;
    inside.reserve(kInside + 4);
    std::size_t fits = 0;  // the length of whole pieces that leave room for the cut mark
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            inside += c;
        } else {
            inside += "\\x";
            inside += checksum_hex(byte);
        }
        if (inside.size() > kInside) {
            // Built by appending: GCC 12 at -O3 misreads "..." + std::string&& as overlapping.
            inside.resize(fits);
            inside += kCut;
            break;
        }
        if (inside.size() + kCut.size() <= kInside) {
            fits = inside.size();
        }
    }
    std::string quoted;
    quoted.reserve(inside.size() + 2);
    quoted += '\'';
    quoted += inside;
    quoted += '\'';
    return quoted;
}

}  // namespace telegram
