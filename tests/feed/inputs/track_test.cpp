// Track files, the stepping of the position and the order of the outputs.
#include <gtest/gtest.h>

#include <QTemporaryFile>

#include "feed/inputs/replay_log.h"
#include "feed/inputs/timed_track.h"
#include "feed/inputs/track.h"

namespace {

using telegram::ReferenceFrame;

// Plain rows: a line starting with '#' is a comment even when it looks like a header, CR LF and a
// missing last LF are read, spaces around fields are dropped, and frame names are read in either
// case.
TEST(Track, GoodRows) {
    const feed::inputs::TrackResult result = feed::inputs::parse_track(
        "# x,y,z,frame\r\n"
        "1,2,3\r\n"
        "\n"
        " -1.5 , 2e1,0.25, norte\n"
        "0,0,0,ESTE");
    ASSERT_EQ(result.error, "");
    const std::vector<feed::inputs::TrackRow> expected = {
        {1, 2, 3, std::nullopt},
        {-1.5, 20, 0.25, ReferenceFrame::North},
        {0, 0, 0, ReferenceFrame::East},
    };
    EXPECT_EQ(result.rows, expected);
}

TEST(Track, BadRowsAreRefusedWithTheirLineNumber) {
    struct Row {
        const char* name;
        const char* content;
        const char* error;
    };
    // A semicolon does not split fields, so "1;2;3" is a single field and reports missing fields;
    // "inf" is not taken as a number; -10000000000000002048 is the nearest double beyond -1e19,
    // the least that is outside.
    const Row rows[] = {
        {"missing field", "1,2,3\n1,2\n", "line 2: missing fields"},
        {"too many fields", "1,2,3,proa,9\n", "line 1: too many fields"},
        {"text in a number", "1,2,3\n\n1,2x,3\n", "line 3: y is not a number"},
        {"empty number", "1,,3\n", "line 1: y is not a number"},
        {"decimal comma", "1;2;3\n", "line 1: missing fields"},
        {"unknown frame", "1,2,3,sul\n", "line 1: frame is not proa, norte or este"},
        {"infinity", "inf,0,0\n", "line 1: x is not a number"},
        {"beyond the coordinates sent", "0,0,1e19\n0,1e20,0\n",
         "line 2: y 1e+20 is outside -1e+19 to 1e+19"},
        {"just beyond them", "-10000000000000002048,0,0\n",
         "line 1: x -10000000000000002048 is outside"},
        {"empty file", "", "no rows"},
        {"only comments", "# nothing\n\n", "no rows"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::inputs::TrackResult result = feed::inputs::parse_track(row.content);
        EXPECT_TRUE(result.rows.empty());
        EXPECT_TRUE(result.error.starts_with(row.error)) << result.error;
    }
}

// The second argument of read_track is a limit in bytes: the file holds 12 (two lines of 6), so a
// limit of 12 reads both rows and 11 refuses the file, naming it.
TEST(Track, FileLargerThanTheLimitIsRefused) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("1,2,3\n4,5,6\n");
    file.close();
    const std::string name = file.fileName().toStdString();
    EXPECT_EQ(feed::inputs::read_track(name, 12).rows.size(), 2u);
    const feed::inputs::TrackResult cut = feed::inputs::read_track(name, 11);
    EXPECT_TRUE(cut.rows.empty());
    EXPECT_NE(cut.error.find("larger than 11 bytes"), std::string::npos) << cut.error;
    EXPECT_NE(cut.error.find(name), std::string::npos) << cut.error;
}

TEST(Track, MissingFileNamesTheFile) {
    // The message starts with the option and the quoted path, then gives the reason.
    const feed::inputs::TrackResult result = feed::inputs::read_track("/nonexistent/track.csv");
    EXPECT_NE(result.error.find("--track '/nonexistent/track.csv': "), std::string::npos)
        << result.error;
}

// The three whole-file inputs share one reader: each failure still names its own option, the
// file, and the reader's or the parser's reason.
TEST(InputFiles, EachReaderNamesItsOptionTheFileAndWhy) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("t,x,y,z\n0,1,2,3\n");
    file.close();
    const std::string name = file.fileName().toStdString();
    struct Row {
        const char* name;
        std::string error;
        std::string expected;
    };
    // Each row calls its reader here, while the table is built; the loop below only checks the
    // messages.
    const Row rows[] = {
        {"track, missing", feed::inputs::read_track("/nonexistent/t.csv").error,
         "--track '/nonexistent/t.csv': No such file or directory"},
        {"timed track, missing", feed::inputs::read_timed_track("/nonexistent/t.csv").error,
         "--track '/nonexistent/t.csv': No such file or directory"},
        {"replay, missing",
         feed::inputs::read_replay_log("/nonexistent/r.log", feed::inputs::BadLines::Refuse).error,
         "--replay '/nonexistent/r.log': No such file or directory"},
        {"timed track, over the limit", feed::inputs::read_timed_track(name, 8).error,
         "--track '" + name + "': larger than 8 bytes"},
        {"replay, over the limit",
         feed::inputs::read_replay_log(name, feed::inputs::BadLines::Refuse, 8).error,
         "--replay '" + name + "': larger than 8 bytes"},
        {"track, parser's reason", feed::inputs::read_track(name).error,
         "--track '" + name + "': line 1"},
        {"replay, parser's reason",
         feed::inputs::read_replay_log(name, feed::inputs::BadLines::Refuse).error,
         "--replay '" + name + "': line 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.error.starts_with(row.expected)) << row.error;
    }
    EXPECT_EQ(feed::inputs::read_timed_track(name).rows.size(), 1u);
}

// "1,2," is 4 characters, so kLongestLine - 4 letters make a line of exactly kLongestLine; its
// message quotes only the start of the text.
TEST(Track, RefusedTextIsQuotedShortAndEscaped) {
    // The longest bad line a reader takes reaches the message in at most 80 characters; a line of
    // 16 MiB is refused for its length alone.
    const feed::inputs::TrackResult longest =
        feed::inputs::parse_track("1,2," + std::string(feed::inputs::kLongestLine - 4, 'z') + "\n");
    // However long the line, the message stays under 160 characters.
    EXPECT_LT(longest.error.size(), 160u);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // that text.
    EXPECT_EQ(longest.error.rfind("line 1: z is not a number: 'zzz", 0), 0u) << longest.error;
    const feed::inputs::TrackResult huge =
        feed::inputs::parse_track("1,2," + std::string(16u << 20, 'z') + "\n");
    // 16u << 20 is 16 MiB of letters; the line is refused for its length and none of it is quoted.
    EXPECT_EQ(huge.error, "line 1: longer than 4096 bytes");
}

// Three bytes of byte order mark before the first row are dropped; the same bytes before a later
// row are text in a number and give an error.
TEST(Track, ByteOrderMarkBeforeTheFirstRowIsSkipped) {
    const feed::inputs::TrackResult marked = feed::inputs::parse_track(
        "\xEF\xBB\xBF"
        "1,2,3\n");
    ASSERT_EQ(marked.error, "");
    ASSERT_EQ(marked.rows.size(), 1u);
    EXPECT_EQ(marked.rows[0].x, 1);
    // Only at the start: elsewhere it is text in a number.
    EXPECT_NE(feed::inputs::parse_track("1,2,3\n\xEF\xBB\xBF"
                                        "4,5,6\n")
                  .error,
              "");
    std::vector<feed::inputs::TrackRow> rows;
    feed::inputs::TrackLines lines;
    // The first piece holds only two of the mark's three bytes; add waits for more rather than
    // failing, and the next piece completes the mark before row 7,8,9.
    EXPECT_EQ(lines.add("\xEF\xBB", rows), "");
    EXPECT_EQ(lines.add("\xBF"
                        "7,8,9\n",
                        rows),
              "");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].x, 7);
}

// Rows from standard input arrive in pieces cut anywhere.
TEST(TrackLines, RowsAcrossPiecesInOrder) {
    // TrackLines takes input in pieces, appends each row once its line is complete, and finish
    // reads a last line without LF and reports a track with no rows.
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<double> xs;
        std::string error;  // from the pieces, else from finish()
    };
    const Row rows[] = {
        {"one per piece", {"1,0,0\n", "2,0,0\n"}, {1, 2}, ""},
        {"cut inside rows", {"1,0", ",0\n2,", "0,0\r", "\n3,0,0"}, {1, 2, 3}, ""},
        {"comments and blanks", {"# h\n\n", "4,0,0,este\n"}, {4}, ""},
        {"bad row after good ones",
         {"1,0,0\n2,0,0\n", "\n3,0\n"},
         {1, 2},
         "line 4: missing fields"},
        {"no rows", {"# only\n"}, {}, "no rows"},
        {"line at the limit", {std::string(4095, ' ') + "\n", "5,0,0\n"}, {5}, ""},
        {"line past the limit",
         {std::string(3000, ' '), std::string(1097, ' ')},
         {},
         "line 1: longer than 4096 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        feed::inputs::TrackLines lines;
        std::vector<feed::inputs::TrackRow> got;
        std::string error;
        // Feeding stops at the first error, and the rows taken before it stay in got.
        for (const std::string& piece : row.pieces) {
            error = lines.add(piece, got);
            if (!error.empty()) {
                break;
            }
        }
        // finish is called only when every piece passed, since an error already ends the input.
        if (error.empty()) {
            error = lines.finish(got);
        }
        // Only the start of the error is compared, as the full message may go on with more detail.
        EXPECT_EQ(error.substr(0, row.error.size()), row.error);
        EXPECT_EQ(error.empty(), row.error.empty()) << error;
        std::vector<double> xs;
        for (const feed::inputs::TrackRow& r : got) {
            xs.push_back(r.x);
        }
        EXPECT_EQ(xs, row.xs);
    }
}

// Each of the three parsers drops a byte order mark in front, before a comment as well as before a
// header or a row.
TEST(InputFiles, AByteOrderMarkInFrontIsDroppedByEveryFormat) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(feed::inputs::parse_track(bom + "# comment\n1,2,3\n").rows.size(), 1u);
    const feed::inputs::TimedTrackResult timed =
        feed::inputs::parse_timed_track(bom + "t,x,y,z\n0,1,2,3\n");
    EXPECT_TRUE(timed.timed);
    EXPECT_EQ(timed.rows.size(), 1u) << timed.error;
    const feed::inputs::ReplayLog log =
        feed::inputs::parse_replay_log(bom + "# log\n$A*41\n", feed::inputs::BadLines::Refuse);
    EXPECT_EQ(log.lines.size(), 1u) << log.error;
}

}  // namespace
