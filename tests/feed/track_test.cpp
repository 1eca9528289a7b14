// Track files, the stepping of the position and the order of the outputs.
#include <gtest/gtest.h>

#include <QTemporaryFile>

#include "feed/position.h"
#include "feed/track.h"

namespace {

using telegram::ReferenceFrame;

// Accepted input: a line starting with # and blank lines are skipped, CRLF and bare LF both end a
// line, and the last line needs no line ending. Spaces around a field are dropped, exponents such
// as 2e1 (20) are read, and frame names match in any case. A row with three fields gets no frame.
TEST(Track, GoodRows) {
    const feed::TrackResult result = feed::parse_track(
        "# x,y,z,frame\r\n"
        "1,2,3\r\n"
        "\n"
        " -1.5 , 2e1,0.25, norte\n"
        "0,0,0,ESTE");
    // An empty error string is how parse_track reports success.
    ASSERT_EQ(result.error, "");
    const std::vector<feed::TrackRow> expected = {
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
    const Row rows[] = {
        {"missing field", "1,2,3\n1,2\n", "line 2: missing fields"},
        {"too many fields", "1,2,3,proa,9\n", "line 1: too many fields"},
        {"text in a number", "1,2,3\n\n1,2x,3\n", "line 3: y is not a number"},
        {"empty number", "1,,3\n", "line 1: y is not a number"},
        {"decimal comma", "1;2;3\n", "line 1: missing fields"},
        {"unknown frame", "1,2,3,sul\n", "line 1: frame is not proa, norte or este"},
        {"infinity", "inf,0,0\n", "line 1: x is not a number"},
        {"empty file", "", "no rows"},
        {"only comments", "# nothing\n\n", "no rows"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::TrackResult result = feed::parse_track(row.content);
        EXPECT_TRUE(result.rows.empty());
        EXPECT_TRUE(result.error.starts_with(row.error)) << result.error;
    }
}

// The limit includes its own value: the file is 6 + 6 = 12 bytes, so a limit of 12 passes and 11
// refuses.
TEST(Track, FileLargerThanTheLimitIsRefused) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("1,2,3\n4,5,6\n");
    file.close();
    const std::string name = file.fileName().toStdString();
    EXPECT_EQ(feed::read_track(name, 12).rows.size(), 2u);
    const feed::TrackResult cut = feed::read_track(name, 11);
    EXPECT_TRUE(cut.rows.empty());
    EXPECT_NE(cut.error.find("larger than 11 bytes"), std::string::npos) << cut.error;
    // The error names both the limit and the file, so the user can tell which file was too big.
    EXPECT_NE(cut.error.find(name), std::string::npos) << cut.error;
}

TEST(Track, MissingFileNamesTheFile) {
    // The error starts with the option and its path, so the user can see which argument failed.
    const feed::TrackResult result = feed::read_track("/nonexistent/track.csv");
    EXPECT_NE(result.error.find("--track /nonexistent/track.csv: "), std::string::npos)
        << result.error;
}

// Positions are compared as text with two decimals, so binary rounding cannot make an equal value
// fail.
std::string fields(const feed::Position& p) {
    return telegram::format_fixed2(p.x) + "," + telegram::format_fixed2(p.y) + "," +
           telegram::format_fixed2(p.z);
}

TEST(Position, StepsAddInHundredthsWithoutDrift) {
    // The step is given in hundredths, so 10, -25 and 1 add 0.10, -0.25 and 0.01 on each call. The
    // first call returns the start point unchanged.
    feed::PositionSource source({1, -2, 0.5, ReferenceFrame::East}, feed::Step{10, -25, 1});
    EXPECT_EQ(fields(*source.next()), "1.00,-2.00,0.50");
    EXPECT_EQ(fields(*source.next()), "1.10,-2.25,0.51");
    for (int i = 0; i < 9997; ++i) {
        source.next();
    }
    // Summing 0.1 in floating point 10000 times would not land on 1000 exactly.
    const feed::Position last = *source.next();
    // That is 2 + 9997 + 1 = 10000 calls, so 9999 steps: x = 1 + 999.9 = 1000.90, y = -2 - 2499.75
    // = -2501.75, z = 0.5 + 99.99 = 100.49.
    EXPECT_EQ(fields(last), "1000.90,-2501.75,100.49");
    EXPECT_EQ(last.frame, ReferenceFrame::East);
    // A stepping source has no last row, so it never ends.
    EXPECT_FALSE(source.ended());
}

TEST(Position, TrackLoopsOrStopsAndRowsWithoutFrameTakeTheRunsFrame) {
    const std::vector<feed::TrackRow> rows = {{1, 0, 0, std::nullopt},
                                              {2, 0, 0, ReferenceFrame::North}};
    // Looping goes back to row 0 after the last row. The first row has no frame, so it takes East
    // from the run each time.
    feed::PositionSource looping(rows, ReferenceFrame::East, feed::TrackEnd::Loop);
    std::vector<std::pair<double, ReferenceFrame>> seen;
    for (int i = 0; i < 5; ++i) {
        const feed::Position p = looping.next().value();
        seen.emplace_back(p.x, p.frame);
    }
    const std::vector<std::pair<double, ReferenceFrame>> expected = {{1, ReferenceFrame::East},
                                                                     {2, ReferenceFrame::North},
                                                                     {1, ReferenceFrame::East},
                                                                     {2, ReferenceFrame::North},
                                                                     {1, ReferenceFrame::East}};
    EXPECT_EQ(seen, expected);

    // With Stop, ended() turns true as soon as the last row has been handed out, not one call
    // later. After that, next() returns an empty optional.
    feed::PositionSource stopping(rows, ReferenceFrame::Bow, feed::TrackEnd::Stop);
    EXPECT_TRUE(stopping.next().has_value());
    EXPECT_FALSE(stopping.ended());
    EXPECT_TRUE(stopping.next().has_value());
    EXPECT_TRUE(stopping.ended());
    EXPECT_FALSE(stopping.next().has_value());
}

// The leading number is taken and the rest ignored ("12.5abc" gives 12.5). Text with no number
// gives 0. A leading space and an exponent are accepted (" 1e3" gives 1000).
TEST(Position, OptionsAreReadThePanelsWay) {
    feed::Options options;
    options.x_text = "12.5abc";
    options.y_text = "abc";
    options.z_text = " 1e3";
    const feed::Position p = *feed::make_position_source(options, {}).next();
    EXPECT_EQ(fields(p), "12.50,0.00,1000.00");
}

}  // namespace
