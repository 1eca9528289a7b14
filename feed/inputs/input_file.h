// The feeder's input files (a track, a replay log) are read whole before the run, bounded, and a
// failure names the option and the file it came from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "telegram/quote_text.h"

namespace feed::inputs {

struct InputFile {
    std::string content;
    // Empty on success; otherwise "OPTION 'NAME': why", the name quoted as telegram::quote_text
    // does.
    std::string error;
};

// Reads NAME ("-": standard input) up to LIMIT bytes; a larger file is refused rather than cut.
InputFile read_input_file(const std::string& option, const std::string& name, std::size_t limit);

// Reads NAME as above and hands what it holds to PARSE, whose result has an `error`; either
// failure names the option and the file.
template <typename Parse>
auto parse_input_file(const std::string& option, const std::string& name, std::size_t limit,
                      const Parse& parse) {
    using Result = decltype(parse(std::string_view()));
    const InputFile file = read_input_file(option, name, limit);
    if (!file.error.empty()) {
        Result failed{};
        failed.error = file.error;
        return failed;
    }
    Result result = parse(file.content);
    if (!result.error.empty()) {
        result.error = option + " " + telegram::quote_text(name) + ": " + result.error;
    }
    return result;
}

}  // namespace feed::inputs
