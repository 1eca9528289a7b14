// The feeder's input files (a track, a replay log) are read whole before the run, bounded, and a
// failure names the option and the file it came from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace feed::inputs {

struct InputFile {
    std::string content;
    // Empty on success; otherwise "OPTION 'NAME': why", the name quoted as telegram::quote_text
    // does.
    std::string error;
};

// Reads NAME ("-": standard input) up to LIMIT bytes; a larger file is refused rather than cut.
InputFile read_input_file(const std::string& option, const std::string& name, std::size_t limit);

// Editors on other systems start a UTF-8 file with it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct InputLine {
    std::size_t number;     // from 1
    std::string_view text;  // without its CR LF or LF
};

// Blank lines and "#" comments, blanks before them allowed.
bool skipped_line(std::string_view line);

// The lines of CONTENT that hold something, a byte order mark in front dropped.
std::vector<InputLine> content_lines(std::string_view content);

}  // namespace feed::inputs
