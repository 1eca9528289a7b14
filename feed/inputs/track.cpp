/*
 * Parses position rows x,y,z[,frame], either from a whole buffer through parse_track or from
 * pieces through TrackLines. Both pass each line from the shared line reader to read_row. read_row
 * checks the field count and leaves the values to read_position_fields, which timed tracks use
 * too. TrackLines remembers across add calls whether any row arrived, so finish can refuse an
 * empty track.
 */
#include "feed/inputs/track.h"

#include "feed/inputs/input_file.h"
#include "telegram/numbers.h"
#include "telegram/quote_text.h"

namespace feed::inputs {
namespace {

// The problem of one row, or "" when `rows` holds it.
std::string read_row(std::string_view line, std::vector<TrackRow>& rows) {
    const CsvRow csv = split_csv(line);
    if (!csv.error.empty()) {
        return csv.error;
    }
    // Three or four fields: "1,2,3,proa" passes, while "1,2" and "1,2,3,proa,x" are refused.
    if (csv.fields.size() < 3) {
        return "missing fields (want x,y,z[,frame])";
    }
    if (csv.fields.size() > 4) {
        return "too many fields (want x,y,z[,frame])";
    }
    TrackRow row;
    if (std::string problem = read_position_fields(csv.fields, row); !problem.empty()) {
        return problem;
    }
    rows.push_back(row);
    return {};
}

}  // namespace

std::string read_position_fields(std::span<const CsvField> fields, TrackRow& row) {
    static const char* const kNames[] = {"x", "y", "z"};
    double* values[] = {&row.x, &row.y, &row.z};
    // x, y and z are checked in that order, and the first bad one is named in the message.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto number = telegram::read_strict_number(fields[i].value);
        if (!number) {
            return std::string(kNames[i]) +
                   " is not a number: " + telegram::quote_text(fields[i].text);
        }
        // A field can read as a number and still be refused by coordinate_problem; its reason
        // follows the field's name.
        if (const std::string problem = telegram::coordinate_problem(*number); !problem.empty()) {
            return std::string(kNames[i]) + " " + problem;
        }
        *values[i] = *number;
    }
    // An empty frame is the run's, as a spreadsheet writes a row whose last cell is empty.
    if (fields.size() > 3 && !fields[3].value.empty()) {
        // Any fourth field that is not empty must be a frame word; a wrong one names the words
        // allowed.
        row.frame = telegram::frame_from_word(fields[3].value);
        if (!row.frame) {
            return "frame is not " + telegram::frame_words(" or ") + ": " +
                   telegram::quote_text(fields[3].text);
        }
    }
    return {};
}

TrackResult parse_track(std::string_view content) {
    TrackResult result;
    result.error = read_lines(
        content, [&result](const InputLine& line) { return read_row(line.text, result.rows); });
    if (!result.error.empty()) {
        // The rows of a refused track are dropped, so a caller gets rows only when the error is
        // empty.
        result.rows.clear();
    } else if (result.rows.empty()) {
        result.error = "no rows";
    }
    return result;
}

TrackResult read_track(const std::string& name, std::size_t limit) {
    return parse_input_file("--track", name, limit, parse_track);
}

std::string TrackLines::add(std::string_view bytes, std::vector<TrackRow>& rows) {
    if (failed_) {
        return {};
    }
    // rows may already hold rows from earlier calls, so only growth past this count shows that a
    // row arrived.
    const std::size_t before = rows.size();
    std::string error =
        lines_.add(bytes, [&rows](const InputLine& line) { return read_row(line.text, rows); });
    any_row_ = any_row_ || rows.size() > before;
    // After this, later add and finish calls return "", so a refusal is reported only once.
    failed_ = !error.empty();
    return error;
}

std::string TrackLines::finish(std::vector<TrackRow>& rows) {
    if (failed_) {
        return {};
    }
    const std::size_t before = rows.size();
    if (std::string error =
            lines_.finish([&rows](const InputLine& line) { return read_row(line.text, rows); });
        !error.empty()) {
        failed_ = true;
        return error;
    }
    any_row_ = any_row_ || rows.size() > before;
    // With no row in the whole input, finish refuses with "no rows" and marks the reader failed,
    // so a second finish returns "".
    failed_ = !any_row_;
    return any_row_ ? std::string() : "no rows";
}

}  // namespace feed::inputs
