/*
 * Recognises and parses tracks with times. The first line that reaches the handler is taken as a
 * possible header. The track counts as timed only when some field of that line is t (any case),
 * and the header must then be exactly t,x,y,z or t,x,y,z,frame. Each later row goes through
 * parse_row, which checks it against the header's column count, and its t must be above the
 * previous row's. Without a t header the other lines are ignored and an empty result is returned,
 * leaving the file to the ordinary track reader.
 */
#include "feed/inputs/timed_track.h"

#include <algorithm>

#include "feed/inputs/input_file.h"
#include "telegram/ascii.h"
#include "telegram/numbers.h"
#include "telegram/quote_text.h"

namespace feed::inputs {
namespace {

bool names_t(const CsvRow& header) {
    return std::any_of(header.fields.begin(), header.fields.end(),
                       [](const CsvField& f) { return telegram::ascii_iequal(f.value, "t"); });
}

// The number of columns the header gives (4 or 5), 0 when it is not "t,x,y,z[,frame]".
std::size_t header_columns(const CsvRow& header) {
    // Names must match by position. "x,t,y,z" names t, so it counts as timed, but it gets 0 here
    // and is refused.
    static constexpr std::string_view kNames[] = {"t", "x", "y", "z", "frame"};
    const std::vector<CsvField>& fields = header.fields;
    if (fields.size() < 4 || fields.size() > 5) {
        return 0;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!telegram::ascii_iequal(fields[i].value, kNames[i])) {
            return 0;
        }
    }
    return fields.size();
}

std::string parse_row(std::string_view line, std::size_t columns, TimedRow& row) {
    const CsvRow csv = split_csv(line);
    if (!csv.error.empty()) {
        return csv.error;
    }
    const std::vector<CsvField>& fields = csv.fields;
    // Four fields are the minimum even under a frame header, so a 5-column header also takes
    // 4-field rows.
    if (fields.size() < 4) {
        return "missing fields (want t,x,y,z" + std::string(columns == 5 ? "[,frame])" : ")");
    }
    // Under a 4-column header, a 5-field row is refused.
    if (fields.size() > columns) {
        return "too many fields for the header";
    }
    const auto t = telegram::read_strict_number(fields[0].value);
    if (!t) {
        return "t is not a number: " + telegram::quote_text(fields[0].text);
    }
    // A t of 0 passes; the caller checks the order between rows.
    if (*t < 0) {
        return "t is below 0: " + telegram::quote_text(fields[0].text);
    }
    TrackRow position;
    // The fields after t get the same x,y,z[,frame] checks as an ordinary track.
    if (std::string problem = read_position_fields(std::span(fields).subspan(1), position);
        !problem.empty()) {
        return problem;
    }
    row = TimedRow{*t, position.x, position.y, position.z, position.frame};
    return {};
}

}  // namespace

bool has_time_header(std::string_view content) {
    // The whole content is parsed only to read timed. A file with a t header but bad rows still
    // counts as having the header.
    return parse_timed_track(content).timed;
}

TimedTrackResult parse_timed_track(std::string_view content) {
    TimedTrackResult result;
    std::size_t columns = 0;
    bool first = true;
    const std::string error = read_lines(content, [&](const InputLine& line) -> std::string {
        if (first) {
            first = false;
            const CsvRow header = split_csv(line.text);
            result.timed = names_t(header);
            columns = header_columns(header);
            if (result.timed && columns == 0) {
                return "a header naming t must read t,x,y,z or t,x,y,z,frame";
            }
            return {};
        }
        // When the track is not timed, later lines are not checked here.
        if (!result.timed) {
            return {};
        }
        TimedRow row;
        if (std::string problem = parse_row(line.text, columns, row); !problem.empty()) {
            return problem;
        }
        // The increase is strict: 1.5 after 1.5 is refused.
        if (!result.rows.empty() && row.t <= result.rows.back().t) {
            return "t does not increase (" + telegram::shortest_text(row.t) + " after " +
                   telegram::shortest_text(result.rows.back().t) + ")";
        }
        result.rows.push_back(row);
        return {};
    });
    if (!result.timed) {
        // An ordinary track, whose reader tells its own refusals.
        return {};
    }
    if (!error.empty()) {
        result.rows.clear();
        result.error = error;
    } else if (result.rows.empty()) {
        result.error = "no rows after the header";
    }
    return result;
}

TimedTrackResult read_timed_track(const std::string& name, std::size_t limit) {
    if (name == "-") {
        // The empty result has timed false, so standard input stays for the row-by-row reader.
        return {};
    }
    return parse_input_file("--track", name, limit, parse_timed_track);
}

}  // namespace feed::inputs
