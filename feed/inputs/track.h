// Tracks: one position per sentence, from a file read whole at start-up or from standard input
// row by row as it arrives; never trusted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telegram/telegram.h"

namespace feed::inputs {

// Larger files are refused rather than read into memory.
inline constexpr std::size_t kTrackLimit = 16u * 1024u * 1024u;

struct TrackRow {
    double x = 0;
    double y = 0;
    double z = 0;
    std::optional<telegram::ReferenceFrame> frame;  // absent: the --frame of the run

    bool operator==(const TrackRow&) const = default;
};

struct TrackResult {
    std::vector<TrackRow> rows;
    std::string error;  // empty when the track is good; else names the line and the problem
};

// A line of standard input longer than this is refused as a bad row rather than gathered.
inline constexpr std::size_t kTrackLineLimit = 4096;

// Rows "x,y,z[,frame]" separated by LF or CR LF; each number a whole decimal number
// (telegram::read_strict_number), the frame proa, norte or este. Blank lines and lines starting
// with "#" are skipped. A row with fewer than 3 or more than 4 fields, text in a number or an
// unknown frame is refused with its line number ("line 4: ..."), and so is a track without rows. A
// UTF-8 byte-order mark before the first row is skipped.
TrackResult parse_track(std::string_view content);

// Reads `name` ("-": standard input) to its end, at most `limit` bytes, and parses it. The error
// names the file.
TrackResult read_track(const std::string& name, std::size_t limit = kTrackLimit);

// The same rows from bytes that arrive in pieces: lines are gathered across reads, each finished
// row is parsed at once. Line numbers and refusals are those of parse_track.
class TrackLines {
  public:
    // Takes the next bytes; the rows finished in them are appended to `rows`. "" or the refusal
    // ("line 7: ..."), after which nothing more is taken.
    std::string add(std::string_view bytes, std::vector<TrackRow>& rows);
    // The end of input: a last line without its LF is a row too. Refuses a track that had no row.
    std::string finish(std::vector<TrackRow>& rows);

  private:
    std::string take_line(std::string_view line, std::vector<TrackRow>& rows);

    std::string partial_;
    std::size_t line_ = 0;
    bool any_row_ = false;
    bool failed_ = false;
};

}  // namespace feed::inputs
