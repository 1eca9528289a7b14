// Track files: one position per sentence, read whole at start-up and never trusted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telegram/telegram.h"

namespace feed {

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

// Rows "x,y,z[,frame]" separated by LF or CR LF; each number a whole decimal number
// (read_strict_number), the frame proa, norte or este. Blank lines and lines starting with "#"
// are skipped. A row with fewer than 3 or more than 4 fields, text in a number or an unknown
// frame is refused with its line number ("line 4: ..."), and so is a track without rows.
TrackResult parse_track(std::string_view content);

// Reads `name` ("-": standard input) to its end, at most `limit` bytes, and parses it. The error
// names the file.
TrackResult read_track(const std::string& name, std::size_t limit = kTrackLimit);

}  // namespace feed
