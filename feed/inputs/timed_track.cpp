#include "feed/inputs/timed_track.h"

#include <algorithm>

#include "feed/inputs/input_file.h"
#include "telegram/ascii.h"
#include "telegram/numbers.h"
#include "telegram/quote_text.h"

namespace feed::inputs {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t comma = line.find(',');
        fields.push_back(trimmed(line.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(comma + 1);
    }
}

bool names_t(std::string_view line) {
    const std::vector<std::string_view> fields = fields_of(line);
    return std::any_of(fields.begin(), fields.end(),
                       [](std::string_view f) { return telegram::ascii_iequal(f, "t"); });
}

// The number of columns the header gives (4 or 5), 0 when it is not "t,x,y,z[,frame]".
std::size_t header_columns(std::string_view line) {
    static constexpr std::string_view kNames[] = {"t", "x", "y", "z", "frame"};
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() < 4 || fields.size() > 5) {
        return 0;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!telegram::ascii_iequal(fields[i], kNames[i])) {
            return 0;
        }
    }
    return fields.size();
}

std::string parse_row(std::string_view line, std::size_t columns, TimedRow& row) {
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() < 4) {
        return "missing fields (want t,x,y,z" + std::string(columns == 5 ? "[,frame])" : ")");
    }
    if (fields.size() > columns) {
        return "too many fields for the header";
    }
    static const char* const kNames[] = {"t", "x", "y", "z"};
    double* values[] = {&row.t, &row.x, &row.y, &row.z};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto number = telegram::read_strict_number(fields[i]);
        if (!number) {
            return std::string(kNames[i]) + " is not a number: " + telegram::quote_text(fields[i]);
        }
        const std::string problem = i == 0 ? "" : telegram::coordinate_problem(*number);
        if (!problem.empty()) {
            return std::string(kNames[i]) + " " + problem;
        }
        *values[i] = *number;
    }
    if (row.t < 0) {
        return "t is below 0: " + telegram::quote_text(fields[0]);
    }
    if (fields.size() == 5 && !fields[4].empty()) {
        row.frame = telegram::frame_from_word(fields[4]);
        if (!row.frame) {
            return "frame is not " + telegram::frame_words(" or ") + ": " +
                   telegram::quote_text(fields[4]);
        }
    }
    return {};
}

}  // namespace

bool has_time_header(std::string_view content) {
    const auto lines = content_lines(content);
    return !lines.empty() && names_t(lines.front().text);
}

TimedTrackResult parse_timed_track(std::string_view content) {
    TimedTrackResult result;
    const auto lines = content_lines(content);
    if (lines.empty() || !names_t(lines.front().text)) {
        return result;
    }
    result.timed = true;
    const auto fail = [&result](std::size_t number, const std::string& problem) {
        result.rows.clear();
        result.error = "line " + std::to_string(number) + ": " + problem;
        return result;
    };
    const std::size_t columns = header_columns(lines.front().text);
    if (columns == 0) {
        return fail(lines.front().number, "a header naming t must read t,x,y,z or t,x,y,z,frame");
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        TimedRow row;
        const std::string problem = parse_row(lines[i].text, columns, row);
        if (!problem.empty()) {
            return fail(lines[i].number, problem);
        }
        if (!result.rows.empty() && row.t <= result.rows.back().t) {
            return fail(lines[i].number, "t does not increase (" + telegram::shortest_text(row.t) +
                                             " after " +
                                             telegram::shortest_text(result.rows.back().t) + ")");
        }
        result.rows.push_back(row);
    }
    if (result.rows.empty()) {
        result.error = "no rows after the header";
    }
    return result;
}

TimedTrackResult read_timed_track(const std::string& name, std::size_t limit) {
    if (name == "-") {
        return {};
    }
    const InputFile file = read_input_file("--track", name, limit);
    if (!file.error.empty()) {
        return TimedTrackResult{false, {}, file.error};
    }
    TimedTrackResult result = parse_timed_track(file.content);
    if (!result.error.empty()) {
        result.error = "--track " + telegram::quote_text(name) + ": " + result.error;
    }
    return result;
}

}  // namespace feed::inputs
