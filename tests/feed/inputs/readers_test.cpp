// The one line reader and the one CSV splitter under every input: what each hands on, and that
// the plain track, the timed track and a track on standard input read the same rows alike.
#include <gtest/gtest.h>

#include "feed/inputs/csv_fields.h"
#include "feed/inputs/line_reader.h"
#include "feed/inputs/timed_track.h"
#include "feed/inputs/track.h"

namespace {

using feed::inputs::InputLine;
using telegram::ReferenceFrame;

// What one reading produced: each handed-on line with its number, then the refusal text, empty
// when none; the defaulted equality lets a whole expected reading be checked in one comparison.
struct Got {
    std::vector<std::pair<std::size_t, std::string>> lines;
    std::string error;

    bool operator==(const Got&) const = default;
};

// Every line a reader hands on, the refusal after it, and a handler refusing lines holding "bad".
Got read_in_pieces(std::string_view content, std::size_t piece) {
    // The handler records every line it is given, including the refused one, so a row's expected
    // lines end with the line that was refused.
    Got got;
    // An empty return accepts the line; any other text refuses it, and the expectations show the
    // reader prefixing it with "line N: ".
    const feed::inputs::LineHandler handle = [&got](const InputLine& line) -> std::string {
        got.lines.emplace_back(line.number, std::string(line.text));
        return line.text.find("bad") == std::string_view::npos ? "" : "bad text";
    };
    feed::inputs::LineReader reader;
    // Slices of `piece` bytes go in one add each, and none are added after a refusal; with `piece`
    // larger than the content, the whole content goes in a single add.
    for (std::size_t at = 0; at < content.size() && got.error.empty(); at += piece) {
        got.error = reader.add(content.substr(at, piece), handle);
    }
    if (got.error.empty()) {
        got.error = reader.finish(handle);
    }
    return got;
}

TEST(LineReader, LinesNumbersAndRefusalsWholeOrInPieces) {
    // Exactly kLongestLine bytes, which must be accepted; the rows add one more byte to get a
    // refusal, and their expected message assumes that bound is 4096.
    const std::string longest(feed::inputs::kLongestLine, 'a');
    struct Row {
        const char* name;
        std::string content;
        Got expected;
    };
    const Row rows[] = {
        {"LF", "a\nb\n", {{{1, "a"}, {2, "b"}}, ""}},
        {"CR LF, one CR taken", "a\r\nb\r\r\n", {{{1, "a"}, {2, "b\r"}}, ""}},
        {"a CR alone stays inside", "a\rb\n", {{{1, "a\rb"}}, ""}},
        {"no LF after the last line", "a\nb", {{{1, "a"}, {2, "b"}}, ""}},
        {"CR without LF at the end", "a\r", {{{1, "a"}}, ""}},
        {"blank and comment lines skipped, still counted",
         "\n \t\n  # c\nx\n#\n",
         {{{4, "x"}}, ""}},
        {"byte order mark in front dropped", "\xEF\xBB\xBFx\n", {{{1, "x"}}, ""}},
        {"byte order mark later kept",
         "x\n\xEF\xBB\xBFy\n",
         {{{1, "x"}, {2, "\xEF\xBB\xBFy"}}, ""}},
        {"a NUL byte is text", std::string("a\0b\n", 4), {{{1, std::string("a\0b", 3)}}, ""}},
        {"refused line ends the reading",
         "a\nbad\nc\n",
         {{{1, "a"}, {2, "bad"}}, "line 2: bad text"}},
        {"longest line", longest + "\r\n" + longest, {{{1, longest}, {2, longest}}, ""}},
        {"longest line after a byte order mark",
         "\xEF\xBB\xBF" + longest + "\r\n",
         {{{1, longest}}, ""}},
        {"one byte over",
         "a\n" + longest + "a\nc\n",
         {{{1, "a"}}, "line 2: longer than 4096 bytes"}},
        {"one byte over at the end",
         "a\n" + longest + "a",
         {{{1, "a"}}, "line 2: longer than 4096 bytes"}},
        {"a long comment is long too",
         "#" + longest + "\n",
         {{}, "line 1: longer than 4096 bytes"}},
        {"nothing", "", {{}, ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Besides the whole content, pieces of 1, 2 and 3 bytes split a CR from its LF and split
        // the three bytes of a byte order mark across adds, and 1000 splits the longest lines;
        // "a\r\nb" in pieces of 2 arrives as "a\r" then "\nb", and must still give "a" then "b".
        for (const std::size_t piece : {row.content.size() + 1, std::size_t{1}, std::size_t{2},
                                        std::size_t{3}, std::size_t{1000}}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(read_in_pieces(row.content, piece), row.expected);
        }
        // read_lines on the whole content, with the same refusal rule, must agree with every
        // piecewise reading.
        Got whole;
        whole.error = feed::inputs::read_lines(row.content, [&whole](const InputLine& line) {
            whole.lines.emplace_back(line.number, std::string(line.text));
            return line.text.find("bad") == std::string_view::npos ? "" : "bad text";
        });
        EXPECT_EQ(whole, row.expected);
    }
}

// Each field has a value, with blanks outside quotes trimmed and quotes removed, and a text, which
// is the field exactly as written; the texts are what error messages quote.
TEST(CsvFields, QuotingAndBlanks) {
    struct Row {
        const char* name;
        std::string line;
        std::vector<std::string> values;  // empty when refused
        std::vector<std::string> texts;
        std::string error;
    };
    const Row rows[] = {
        {"plain", "1,2,3", {"1", "2", "3"}, {"1", "2", "3"}, ""},
        {"blanks around dropped, inside kept",
         " 1 ,\t2 b\t,3",
         {"1", "2 b", "3"},
         {" 1 ", "\t2 b\t", "3"},
         ""},
        {"empty fields", ",,", {"", "", ""}, {"", "", ""}, ""},
        {"one empty field", "", {""}, {""}, ""},
        {"quoted", "\"1\", \"norte\" ", {"1", "norte"}, {"\"1\"", " \"norte\" "}, ""},
        {"a comma inside quotes", "\"1,5\",2", {"1,5", "2"}, {"\"1,5\"", "2"}, ""},
        {"doubled quote inside quotes", "\"a\"\"b\"", {"a\"b"}, {"\"a\"\"b\""}, ""},
        {"blanks inside quotes kept", "\" a \"", {" a "}, {"\" a \""}, ""},
        {"empty quotes", "\"\",x", {"", "x"}, {"\"\"", "x"}, ""},
        {"a quote inside an unquoted field is text", "2\"3,4", {"2\"3", "4"}, {"2\"3", "4"}, ""},
        {"a NUL byte is text",
         std::string("1,\0,3", 5),
         {"1", std::string(1, '\0'), "3"},
         {"1", std::string(1, '\0'), "3"},
         ""},
        {"quote not closed", "1,\"2,3", {}, {}, "a quote that is not closed: '\"2,3'"},
        {"text after the closing quote",
         "1,\"2\"x,3",
         {},
         {},
         "text after the closing quote: '\"2\"x,3'"},
        {"doubled quote at the end leaves it open",
         "\"a\"\"",
         {},
         {},
         "a quote that is not closed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::inputs::CsvRow got = feed::inputs::split_csv(row.line);
        // A prefix is enough, so a row can give only the start of a message, as "a quote that is
        // not closed" does. Every string starts with "", so the next check is needed to make an
        // empty expected error mean no error at all.
        EXPECT_TRUE(got.error.starts_with(row.error)) << got.error;
        EXPECT_EQ(got.error.empty(), row.error.empty()) << got.error;
        std::vector<std::string> values;
        std::vector<std::string> texts;
        // The refused rows expect both lists empty, so no fields may come back with an error.
        for (const feed::inputs::CsvField& field : got.fields) {
            values.push_back(field.value);
            texts.emplace_back(field.text);
        }
        EXPECT_EQ(values, row.values);
        EXPECT_EQ(texts, row.texts);
    }
}

// The same rows as a plain track, as a timed track (a header, then t in front of each row) and as
// standard input in pieces: the same positions, or the same refusal on the same row.
TEST(TrackReaders, PlainTimedAndStandardInputAgree) {
    // kLongestLine spaces; written as "1,2," + over + "3", the line exceeds the bound by 5 bytes.
    const std::string over(feed::inputs::kLongestLine, ' ');
    struct Row {
        const char* name;
        std::vector<std::string> rows;
        std::string end;      // each line's ending
        bool last_end;        // whether the last row has it too
        std::size_t bad_row;  // from 1; 0 when every row is good
        std::string error;    // without "line N: "
        std::vector<feed::inputs::TrackRow> expected;
    };
    // An empty frame: the row takes the run's own frame rather than naming one.
    const std::optional<ReferenceFrame> run_frame;
    const std::vector<feed::inputs::TrackRow> two = {{1, 2, 3, run_frame}, {4, 5, 6, run_frame}};
    const Row rows[] = {
        {"unquoted",
         {"1,2,3", "4,5,6,norte"},
         "\n",
         true,
         0,
         "",
         {{1, 2, 3, run_frame}, {4, 5, 6, ReferenceFrame::North}}},
        {"quoted",
         {"\"1\",\"2\",\"3\",\"ESTE\"", " \"-1.5\" ,2e1, 0.25"},
         "\n",
         true,
         0,
         "",
         {{1, 2, 3, ReferenceFrame::East}, {-1.5, 20, 0.25, run_frame}}},
        {"blanks around fields",
         {" 1 ,\t2\t, 3 , proa\t"},
         "\n",
         true,
         0,
         "",
         {{1, 2, 3, ReferenceFrame::Bow}}},
        {"empty frame is the run's",
         {"1,2,3,", "4,5,6, ", "7,8,9,\"\""},
         "\n",
         true,
         0,
         "",
         {{1, 2, 3, run_frame}, {4, 5, 6, run_frame}, {7, 8, 9, run_frame}}},
        {"CR LF", {"1,2,3", "4,5,6"}, "\r\n", true, 0, "", two},
        {"no final newline", {"1,2,3", "4,5,6"}, "\n", false, 0, "", two},
        {"CR LF, no final newline", {"1,2,3", "4,5,6"}, "\r\n", false, 0, "", two},
        {"empty number", {"1,2,3", "1,,3"}, "\n", true, 2, "y is not a number: ''", {}},
        {"empty fields only", {",,"}, "\n", true, 1, "x is not a number: ''", {}},
        {"text quoted as written",
         {"1,\t2x ,3"},
         "\n",
         true,
         1,
         "y is not a number: '\\x092x '",
         {}},
        {"a quote inside a quoted number",
         {"1,\"2\"\"\",3"},
         "\n",
         true,
         1,
         "y is not a number: '\"2\"\"\"'",
         {}},
        {"a quote inside an unquoted number",
         {"1,2\"3,4"},
         "\n",
         true,
         1,
         "y is not a number: '2\"3'",
         {}},
        {"a comma inside quotes",
         {"\"1,5\",2,3"},
         "\n",
         true,
         1,
         "x is not a number: '\"1,5\"'",
         {}},
        {"quote not closed",
         {"1,2,3", "1,\"2,3"},
         "\n",
         true,
         2,
         "a quote that is not closed: '\"2,3'",
         {}},
        {"text after a closing quote",
         {"1,\"2\"0,3"},
         "\n",
         true,
         1,
         "text after the closing quote: '\"2\"0,3'",
         {}},
        {"a NUL byte",
         {std::string("1,2\0,3", 6)},
         "\n",
         true,
         1,
         "y is not a number: '2\\x00'",
         {}},
        {"unknown frame quoted as written",
         {"1,2,3, sul"},
         "\n",
         true,
         1,
         "frame is not proa, norte or este: ' sul'",
         {}},
        {"over-long line",
         {"1,2,3", "1,2," + over + "3"},
         "\n",
         true,
         2,
         "longer than 4096 bytes",
         {}},
        {"over-long line at the end",
         {"1,2,3", "1,2," + over + "3"},
         "\n",
         false,
         2,
         "longer than 4096 bytes",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string plain;
        // The header ends like the rows, so the CR LF cases also test a header line ending in CR
        // LF.
        std::string timed = "t,x,y,z,frame" + row.end;
        for (std::size_t i = 0; i < row.rows.size(); ++i) {
            // Every row but the last gets the ending; the last gets it only when last_end is set,
            // so "no final newline" builds "1,2,3\n4,5,6".
            const std::string& end = i + 1 < row.rows.size() || row.last_end ? row.end : "";
            plain += row.rows[i] + end;
            // t is the row's index, which lets the check below expect t equal to i.
            timed += std::to_string(i) + "," + row.rows[i] + end;
        }
        const auto line_error = [&row](std::size_t header) {
            return row.error.empty()
                       ? std::string()
                       : "line " + std::to_string(row.bad_row + header) + ": " + row.error;
        };

        const feed::inputs::TrackResult track = feed::inputs::parse_track(plain);
        EXPECT_EQ(track.error, line_error(0));
        EXPECT_EQ(track.rows, row.expected);

        const feed::inputs::TimedTrackResult timed_track = feed::inputs::parse_timed_track(timed);
        // The timed text always starts with a header that has t, so the reader must always report
        // it as timed.
        EXPECT_TRUE(timed_track.timed);
        EXPECT_EQ(timed_track.error, line_error(1));
        std::vector<feed::inputs::TrackRow> positions;
        // Only the positions and frames are compared with the plain track's rows; t is checked on
        // its own.
        for (std::size_t i = 0; i < timed_track.rows.size(); ++i) {
            const feed::inputs::TimedRow& r = timed_track.rows[i];
            EXPECT_EQ(r.t, static_cast<double>(i));
            positions.push_back({r.x, r.y, r.z, r.frame});
        }
        EXPECT_EQ(positions, row.expected);

        // Standard input hands on the rows before a bad one; the refusal is the same.
        feed::inputs::TrackLines lines;
        std::vector<feed::inputs::TrackRow> read;
        std::string error;
        // Standard input arrives in 5-byte pieces, so rows, CR LF pairs and the over-long line are
        // all cut across adds; no piece is added after the first refusal.
        for (std::size_t at = 0; at < plain.size() && error.empty(); at += 5) {
            error = lines.add(std::string_view(plain).substr(at, 5), read);
        }
        // A last row without a line end is handed on only here.
        if (error.empty()) {
            error = lines.finish(read);
        }
        EXPECT_EQ(error, line_error(0));
        if (row.error.empty()) {
            EXPECT_EQ(read, row.expected);
        } else {
            // Rows are handed on as they are read, so a refusal on row N leaves the N-1 good rows
            // before it in `read`.
            EXPECT_EQ(read.size(), row.bad_row - 1);
        }
    }
}

}  // namespace
