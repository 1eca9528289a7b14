#include "feed/inputs/csv_fields.h"

#include <algorithm>

#include "telegram/ascii.h"
#include "telegram/quote_text.h"
#include "telegram/telegram.h"

namespace feed::inputs {
namespace {

std::size_t after_blanks(std::string_view line, std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
        ++at;
    }
    return at;
}

// The quoted field whose opening quote is at `open`: its value, and where its text ends (at the
// comma or the end of the line). "" or what breaks the quoting.
std::string read_quoted(std::string_view line, std::size_t open, std::string& value,
                        std::size_t& end) {
    std::size_t at = open + 1;
    while (true) {
        const std::size_t quote = line.find('"', at);
        if (quote == std::string_view::npos) {
            return "a quote that is not closed";
        }
        value += line.substr(at, quote - at);
        if (quote + 1 < line.size() && line[quote + 1] == '"') {
            value += '"';
            at = quote + 2;
            continue;
        }
        end = after_blanks(line, quote + 1);
        if (end < line.size() && line[end] != ',') {
            return "text after the closing quote";
        }
        return {};
    }
}

}  // namespace

CsvRow split_csv(std::string_view line) {
    CsvRow row;
    std::size_t start = 0;
    while (true) {
        const std::size_t first = after_blanks(line, start);
        CsvField field;
        std::size_t end = 0;
        if (first < line.size() && line[first] == '"') {
            if (const std::string problem = read_quoted(line, first, field.value, end);
                !problem.empty()) {
                // The text from the field on shows where, whatever column it is.
                row.fields.clear();
                row.error = problem + ": " + telegram::quote_text(line.substr(start));
                return row;
            }
        } else {
            end = std::min(line.find(',', start), line.size());
            field.value = telegram::trim_blanks(line.substr(start, end - start));
        }
        field.text = line.substr(start, end - start);
        row.fields.push_back(std::move(field));
        if (end == line.size()) {
            return row;
        }
        start = end + 1;
    }
}

}  // namespace feed::inputs
