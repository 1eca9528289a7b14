/*
 * Reads a track file or standard input and turns it into rows. read_track reads at most one byte
 * more than the limit so it can refuse a larger input, then passes the text to parse_track.
 * parse_track cuts the text into lines and hands each one that is not skipped to parse_row, which
 * splits it on commas and reads the numbers and the optional frame. The first bad line ends the
 * parse, and read_track puts "--track NAME: " in front of the error.
 */
#include "feed/track.h"

#include <QFile>
#include <cstdio>

#include "feed/options.h"

namespace feed {
namespace {

// On the last field find gives npos, so comma - start wraps around and substr keeps the rest of
// the line. An empty field is still a field: "1,,3" gives three fields, and "1,2,3," gives four
// with an empty frame.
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

// A line of only blanks or tabs counts as blank, and so does "  # note".
bool skipped(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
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
        // read_strict_number allows blanks around the number, so " 1.5 " reads as 1.5.
        const auto number = read_strict_number(fields[i]);
        if (!number) {
            return std::string(kNames[i]) + " is not a number: '" + std::string(fields[i]) + "'";
        }
        *values[i] = *number;
    }
    if (fields.size() == 4) {
        // The frame is trimmed here before frame_from_word sees it, but the refusal quotes the
        // field untrimmed.
        std::string_view name = fields[3];
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
            name.remove_prefix(1);
        }
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.remove_suffix(1);
        }
        row.frame = telegram::frame_from_word(name);
        if (!row.frame) {
            return "frame is not proa, norte or este: '" + std::string(fields[3]) + "'";
        }
    }
    return {};
}

}  // namespace

TrackResult parse_track(std::string_view content) {
    TrackResult result;
    std::size_t number = 0;
    while (!content.empty()) {
        // The count includes skipped lines, so the number in an error is the line's number in the
        // file.
        ++number;
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        // A last line without LF is still read. Text ending in LF stops the loop without an extra
        // empty line.
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (skipped(line)) {
            continue;
        }
        TrackRow row;
        const std::string problem = parse_row(line, row);
        if (!problem.empty()) {
            // A refused track holds no rows at all, not the rows before the bad line.
            result.rows.clear();
            result.error = "line " + std::to_string(number) + ": " + problem;
            return result;
        }
        result.rows.push_back(row);
    }
    // A file of only blanks and comments is refused too.
    if (result.rows.empty()) {
        result.error = "no rows";
    }
    return result;
}

TrackResult read_track(const std::string& name, std::size_t limit) {
    QFile file;
    bool opened = false;
    if (name == "-") {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(QString::fromStdString(name));
        opened = file.open(QIODevice::ReadOnly);
    }
    const std::string label = "--track " + name + ": ";
    if (!opened) {
        return TrackResult{{}, label + file.errorString().toStdString()};
    }
    // Reading limit + 1 bytes lets a file of exactly limit bytes through and refuses one of limit
    // + 1 bytes.
    const QByteArray content = file.read(static_cast<qint64>(limit) + 1);
    if (content.size() > static_cast<qsizetype>(limit)) {
        return TrackResult{{}, label + "larger than " + std::to_string(limit) + " bytes"};
    }
    TrackResult result = parse_track(std::string_view(content.constData(), content.size()));
    if (!result.error.empty()) {
        result.error = label + result.error;
    }
    return result;
}

}  // namespace feed
