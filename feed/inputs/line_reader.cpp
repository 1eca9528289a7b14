/*
 * Cuts text into numbered lines for the feeder's readers. add gathers bytes across calls, holding
 * an unfinished line in partial_, and hands each complete line to take. take numbers the line,
 * strips the leading mark and a trailing CR, bounds the length and passes lines that are not
 * skipped to the caller's handler. finish takes a last line that had no LF. A refusal sets
 * failed_, and after that add takes nothing and finish returns "".
 */
#include "feed/inputs/line_reader.h"

namespace feed::inputs {
namespace {

// Both length checks use this, so a line refused before its LF arrives and one refused after it
// read the same.
std::string too_long(std::size_t number) {
    return "line " + std::to_string(number) + ": longer than " + std::to_string(kLongestLine) +
           " bytes";
}

}  // namespace

bool skipped_line(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    // Only spaces and tabs count as blanks, so an empty line and a line of blanks are both
    // skipped.
    return first == std::string_view::npos || line[first] == '#';
}

std::string LineReader::add(std::string_view bytes, const LineHandler& handle) {
    while (!bytes.empty() && !failed_) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // Room for the CR before the LF, and for the mark in front of the first line.
        const std::size_t room = kLongestLine + 1 + (number_ == 0 ? kByteOrderMark.size() : 0);
        if (partial_.size() + piece.size() > room) {
            failed_ = true;
            return too_long(number_ + 1);
        }
        if (end == std::string_view::npos) {
            partial_ += piece;
            return {};
        }
        bytes.remove_prefix(end + 1);
        std::string error;
        // A line that lies wholly in these bytes goes to take as a view, without a copy. partial_
        // is used only for a line that spans calls.
        if (partial_.empty()) {
            error = take(piece, handle);
        } else {
            partial_ += piece;
            error = take(partial_, handle);
            partial_.clear();
        }
        if (!error.empty()) {
            return error;
        }
    }
    return {};
}

std::string LineReader::finish(const LineHandler& handle) {
    if (failed_ || partial_.empty()) {
        return {};
    }
    const std::string line = std::move(partial_);
    // Clearing after the move means a second finish finds nothing to take.
    partial_.clear();
    return take(line, handle);
}

std::string LineReader::take(std::string_view line, const LineHandler& handle) {
    ++number_;
    // Only the first line may lose the mark. On later lines the same bytes stay and are judged as
    // text.
    if (number_ == 1 && line.starts_with(kByteOrderMark)) {
        line.remove_prefix(kByteOrderMark.size());
    }
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // The bound is checked after the mark and the CR are gone, so a line of exactly kLongestLine
    // bytes passes with either ending.
    if (line.size() > kLongestLine) {
        failed_ = true;
        return too_long(number_);
    }
    // Skipped lines still count in number_, so every message gives the line's number in the file.
    if (skipped_line(line)) {
        return {};
    }
    std::string problem = handle(InputLine{number_, line});
    if (problem.empty()) {
        return {};
    }
    failed_ = true;
    return "line " + std::to_string(number_) + ": " + problem;
}

std::string read_lines(std::string_view content, const LineHandler& handle) {
    LineReader reader;
    if (std::string error = reader.add(content, handle); !error.empty()) {
        return error;
    }
    return reader.finish(handle);
}

}  // namespace feed::inputs
