// Track files, the stepping of the position and the order of the outputs.
#include <gtest/gtest.h>

#include <QTemporaryFile>

#include "feed/core/position.h"

namespace {

using telegram::ReferenceFrame;

// Formats each coordinate to two decimals and joins them with commas, so a test compares the text
// a sentence would carry rather than raw doubles, e.g. {1, -2, 0.5} gives "1.00,-2.00,0.50".
std::string fields(const feed::core::Position& p) {
    return telegram::format_fixed2(p.x) + "," + telegram::format_fixed2(p.y) + "," +
           telegram::format_fixed2(p.z);
}

TEST(Position, StepsAddInHundredthsWithoutDrift) {
    feed::core::PositionSource source({1, -2, 0.5, ReferenceFrame::East},
                                      feed::core::Step{10, -25, 1});
    // The first call gives the start itself, unstepped.
    EXPECT_EQ(fields(*source.next()), "1.00,-2.00,0.50");
    EXPECT_EQ(fields(*source.next()), "1.10,-2.25,0.51");
    // With the two calls above, these 9997 calls make 9999, so the next call is the 10000th.
    for (int i = 0; i < 9997; ++i) {
        source.next();
    }
    // Summing 0.1 in floating point 10000 times would not land on 1000 exactly.
    const feed::core::Position last = *source.next();
    EXPECT_EQ(fields(last), "1000.90,-2501.75,100.49");
    EXPECT_EQ(last.frame, ReferenceFrame::East);
    // A stepping source never ends on its own.
    EXPECT_FALSE(source.ended());
}

// However long a run steps, it sends only what it would accept: a coordinate stops at the end
// of those the feeder sends while the others go on, and no sentence outgrows the longest.
TEST(Position, StepsStopAtTheEndOfTheCoordinatesSent) {
    // Each call moves x and y by 1e12 (1e14 hundredths) and z by -1. x reaches the end on the
    // second call and stays there. y would pass -end on the third call, so it stops at -end. z
    // keeps counting down: 7, 6, 5, 4.
    const double end = telegram::kMaxCoordinate;
    feed::core::PositionSource source(
        {end - 1e12, -end + 1.5e12, 7, ReferenceFrame::Bow},
        feed::core::Step{100'000'000'000'000, -100'000'000'000'000, -100});
    const char* const expected[] = {
        "9999999000000000000.00,-9999998500000000000.00,7.00",
        "10000000000000000000.00,-9999999500000000000.00,6.00",
        "10000000000000000000.00,-10000000000000000000.00,5.00",
        "10000000000000000000.00,-10000000000000000000.00,4.00",
    };
    for (const char* want : expected) {
        const feed::core::Position p = *source.next();
        EXPECT_EQ(fields(p), want);
        // The time 23:59:59.999 is the widest the time field gets, so this checks the longest
        // sentence these clamped coordinates could make.
        EXPECT_LE(telegram::compose_telegram_text({23, 59, 59, 999}, p.x, p.y, p.z, p.frame).size(),
                  telegram::kLongestSentence);
    }
}

// The first row has no frame and takes the run's frame, East. The second carries North. Looping
// over two rows, five calls give rows 1, 2, 1, 2, 1.
TEST(Position, TrackLoopsOrStopsAndRowsWithoutFrameTakeTheRunsFrame) {
    const std::vector<feed::inputs::TrackRow> rows = {{1, 0, 0, std::nullopt},
                                                      {2, 0, 0, ReferenceFrame::North}};
    feed::core::PositionSource looping(rows, ReferenceFrame::East, feed::core::TrackEnd::Loop);
    std::vector<std::pair<double, ReferenceFrame>> seen;
    for (int i = 0; i < 5; ++i) {
        const feed::core::Position p = looping.next().value();
        seen.emplace_back(p.x, p.frame);
    }
    const std::vector<std::pair<double, ReferenceFrame>> expected = {{1, ReferenceFrame::East},
                                                                     {2, ReferenceFrame::North},
                                                                     {1, ReferenceFrame::East},
                                                                     {2, ReferenceFrame::North},
                                                                     {1, ReferenceFrame::East}};
    EXPECT_EQ(seen, expected);

    // With Stop, ended() turns true as soon as the last row is returned, not one call later. After
    // that, next() gives nothing.
    feed::core::PositionSource stopping(rows, ReferenceFrame::Bow, feed::core::TrackEnd::Stop);
    EXPECT_TRUE(stopping.next().has_value());
    EXPECT_FALSE(stopping.ended());
    EXPECT_TRUE(stopping.next().has_value());
    EXPECT_TRUE(stopping.ended());
    EXPECT_FALSE(stopping.next().has_value());
}

TEST(Position, ArrivingRowsHoldTheLastUntilTheInputEnds) {
    // A source fed by pushed rows, with North as the frame for rows that carry none.
    feed::core::PositionSource source(ReferenceFrame::North);
    EXPECT_FALSE(source.next().has_value()) << "nothing before the first row";
    EXPECT_FALSE(source.ended());
    source.push({1, 0, 0, std::nullopt});
    source.push({2, 0, 0, ReferenceFrame::East});
    // Pushed rows queue up until next() takes them.
    EXPECT_EQ(source.waiting(), 2u);
    EXPECT_EQ(source.next()->x, 1);
    EXPECT_EQ(source.next()->frame, ReferenceFrame::East);
    // The queue is empty, so next() repeats the last row instead of giving nothing.
    const feed::core::Position held = source.next().value();
    EXPECT_EQ(held.x, 2) << "the last row holds";
    source.push({3, 0, 0, std::nullopt});
    source.close_input();
    // After close_input(), the source ends only once the queued row has gone out.
    EXPECT_FALSE(source.ended()) << "a waiting row is still sent";
    // Row 3 has no frame of its own, so it takes the run's North.
    EXPECT_EQ(source.next()->frame, ReferenceFrame::North);
    EXPECT_TRUE(source.ended());
    EXPECT_FALSE(source.next().has_value());
}

// Each text is read for its leading number: "12.5abc" gives 12.5, "abc" has none and gives 0, and
// " 1e3" skips the space and takes the exponent, giving 1000.
TEST(Position, OptionsAreReadThePanelsWay) {
    feed::core::Options options;
    options.x_text = "12.5abc";
    options.y_text = "abc";
    options.z_text = " 1e3";
    const feed::core::Position p = *feed::core::make_position_source(options, {}).next();
    EXPECT_EQ(fields(p), "12.50,0.00,1000.00");
}

}  // namespace
