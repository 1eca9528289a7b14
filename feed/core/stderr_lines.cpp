#include "feed/core/stderr_lines.h"

#include <cstdio>
#include <string>

namespace feed::core {
namespace {

bool prefixes = false;

void write_line(Priority priority, std::string_view head, std::string_view line) {
    std::string text;
    if (prefixes) {
        text += '<';
        text += static_cast<char>('0' + static_cast<int>(priority));
        text += '>';
    }
    text += head;
    text += line;
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

void set_priority_prefixes(bool on) {
    prefixes = on;
}

bool priority_prefixes() {
    return prefixes;
}

void say(Priority priority, std::string_view line) {
    write_line(priority, "quarvel-feed: ", line);
    std::fflush(stderr);
}

void say_lines(Priority priority, std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        write_line(priority, {}, text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    std::fflush(stderr);
}

}  // namespace feed::core
