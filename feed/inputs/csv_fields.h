// The one way a row of a track is cut into fields, for plain and timed tracks alike: commas
// between fields, blanks around a field dropped, and a field may stand in double quotes (as
// spreadsheets write it), with "" for a quote inside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace feed::inputs {

struct CsvField {
    std::string value;      // blanks around it dropped, its quotes taken off
    std::string_view text;  // as written between its commas, for messages
};

struct CsvRow {
    std::vector<CsvField> fields;  // at least one; empty when refused
    std::string error;             // empty when good
};

// Cuts `line` at its commas, except inside quotes. A quote opening a field (blanks before it
// allowed) must close it, with nothing but blanks after; a quote elsewhere in a field is text.
// The fields' `text` points into `line`.
CsvRow split_csv(std::string_view line);

}  // namespace feed::inputs
