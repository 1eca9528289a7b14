// The one way the feeder's input files are cut into lines, whether read whole (a track file, a
// replay log) or arriving in pieces (a track on standard input): LF or CR LF, a last line without
// its LF, a byte order mark in front dropped, blank lines and "#" comments skipped, every line
// bounded and numbered for the messages.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace feed::inputs {

// Longer lines are refused rather than gathered: no row or sentence comes near it.
inline constexpr std::size_t kLongestLine = 4096;

// Editors on other systems start a UTF-8 file with it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct InputLine {
    std::size_t number;     // from 1
    std::string_view text;  // without its CR LF or LF; valid during the call only
};

// Blank lines and "#" comments, blanks before them allowed.
bool skipped_line(std::string_view line);

// What a reader does with a line that holds something: "" to go on, or why the line is refused,
// which ends the reading with "line N: " in front.
using LineHandler = std::function<std::string(const InputLine&)>;

class LineReader {
  public:
    // Takes the next bytes; each line they finish goes to `handle`, in order. "" or the refusal
    // ("line 7: ..."), after which nothing more is taken.
    std::string add(std::string_view bytes, const LineHandler& handle);
    // The end of input: a last line without its LF is a line too. "" after a refusal.
    std::string finish(const LineHandler& handle);

  private:
    std::string take(std::string_view line, const LineHandler& handle);

    std::string partial_;
    std::size_t number_ = 0;
    bool failed_ = false;
};

// All of `content` through one LineReader: "" or the first refusal.
std::string read_lines(std::string_view content, const LineHandler& handle);

}  // namespace feed::inputs
