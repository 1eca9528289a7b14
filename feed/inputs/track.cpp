#include "feed/inputs/track.h"

#include <cstdio>

#include "feed/inputs/input_file.h"
#include "telegram/numbers.h"
#include "telegram/quote_text.h"

namespace feed::inputs {
namespace {

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// The problem of one row, or "" when `row` holds it.
std::string parse_row(std::string_view line, TrackRow& row) {
    const std::vector<std::string_view> fields = split_fields(line);
    if (fields.size() < 3) {
        return "missing fields (want x,y,z[,frame])";
    }
    if (fields.size() > 4) {
        return "too many fields (want x,y,z[,frame])";
    }
    static const char* const kNames[] = {"x", "y", "z"};
    double* values[] = {&row.x, &row.y, &row.z};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto number = telegram::read_strict_number(fields[i]);
        if (!number) {
            return std::string(kNames[i]) + " is not a number: " + telegram::quote_text(fields[i]);
        }
        if (const std::string problem = telegram::coordinate_problem(*number); !problem.empty()) {
            return std::string(kNames[i]) + " " + problem;
        }
        *values[i] = *number;
    }
    if (fields.size() == 4) {
        std::string_view name = fields[3];
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
            name.remove_prefix(1);
        }
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.remove_suffix(1);
        }
        row.frame = telegram::frame_from_word(name);
        if (!row.frame) {
            return "frame is not " + telegram::frame_words(" or ") + ": " +
                   telegram::quote_text(fields[3]);
        }
    }
    return {};
}

// The row of one line without its LF, or "" when it is skipped; else the refusal.
std::string read_line(std::string_view line, std::size_t number, std::vector<TrackRow>& rows) {
    if (number == 1 && line.starts_with(kByteOrderMark)) {
        line.remove_prefix(kByteOrderMark.size());
    }
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (skipped_line(line)) {
        return {};
    }
    TrackRow row;
    const std::string problem = parse_row(line, row);
    if (!problem.empty()) {
        return "line " + std::to_string(number) + ": " + problem;
    }
    rows.push_back(row);
    return {};
}

}  // namespace

TrackResult parse_track(std::string_view content) {
    TrackResult result;
    for (const auto& [number, line] : content_lines(content)) {
        result.error = read_line(line, number, result.rows);
        if (!result.error.empty()) {
            result.rows.clear();
            return result;
        }
    }
    if (result.rows.empty()) {
        result.error = "no rows";
    }
    return result;
}

TrackResult read_track(const std::string& name, std::size_t limit) {
    const InputFile file = read_input_file("--track", name, limit);
    if (!file.error.empty()) {
        return TrackResult{{}, file.error};
    }
    TrackResult result = parse_track(file.content);
    if (!result.error.empty()) {
        result.error = "--track " + telegram::quote_text(name) + ": " + result.error;
    }
    return result;
}

std::string TrackLines::take_line(std::string_view line, std::vector<TrackRow>& rows) {
    std::string error = read_line(line, ++line_, rows);
    any_row_ = any_row_ || !rows.empty();
    failed_ = !error.empty();
    return error;
}

std::string TrackLines::add(std::string_view bytes, std::vector<TrackRow>& rows) {
    while (!bytes.empty() && !failed_) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (partial_.size() + piece.size() > kTrackLineLimit) {
            failed_ = true;
            return "line " + std::to_string(line_ + 1) + ": longer than " +
                   std::to_string(kTrackLineLimit) + " bytes";
        }
        if (end == std::string_view::npos) {
            partial_ += piece;
            return {};
        }
        bytes.remove_prefix(end + 1);
        std::string error;
        if (partial_.empty()) {
            error = take_line(piece, rows);
        } else {
            partial_ += piece;
            error = take_line(partial_, rows);
            partial_.clear();
        }
        if (!error.empty()) {
            return error;
        }
    }
    return {};
}

std::string TrackLines::finish(std::vector<TrackRow>& rows) {
    if (failed_) {
        return {};
    }
    if (!partial_.empty()) {
        const std::string line = std::move(partial_);
        partial_.clear();
        if (std::string error = take_line(line, rows); !error.empty()) {
            return error;
        }
    }
    failed_ = !any_row_;
    return any_row_ ? std::string() : "no rows";
}

}  // namespace feed::inputs
