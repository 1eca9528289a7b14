// The feeder's input files (a track, a replay log) are read whole before the run, bounded, and a
// failure names the option and the file it came from.
#pragma once

#include <cstddef>
#include <string>

namespace feed {

struct InputFile {
    std::string content;
    // Empty on success; otherwise "OPTION NAME: why".
    std::string error;
};

// Reads NAME ("-": standard input) up to LIMIT bytes; a larger file is refused rather than cut.
InputFile read_input_file(const std::string& option, const std::string& name, std::size_t limit);

}  // namespace feed
