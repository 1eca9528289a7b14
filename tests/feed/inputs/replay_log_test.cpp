// The time of a sentence and the timed inputs: the time field's clocks, the --align grid, the
// ISO 8601 stamps, the time options, timed tracks and replayed logs. Sentences are checked by the
// validator that shares no code with the composer or the replay's checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "feed/inputs/replay_log.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;
using telegram::ReferenceFrame;

TEST(ReplayLog, KindsAndLines) {
    const feed::inputs::ReplayLog timed = feed::inputs::parse_replay_log(
        "# recorded\r\n"
        "2026-12-12T14:05:09.000000Z\t$PXTQSSB,140509.00,B31,A,ExD,C,H,F,0.00,0.00,0.00,8.42,N,,"
        "*1D\r\n"
        "\n"
        "2026-12-12T14:05:09.250000Z\t$GPZDA,140509.25,12,12,2026,00,00*6E\r\n",
        false);
    ASSERT_EQ(timed.error, "");
    EXPECT_EQ(timed.kind, feed::inputs::LogKind::Timed);
    ASSERT_EQ(timed.lines.size(), 2u);
    EXPECT_EQ(timed.lines[1].time_ns - timed.lines[0].time_ns, 250000000);
    EXPECT_EQ(timed.lines[1].line, 4u);
    EXPECT_EQ(timed.lines[1].sentence, "$GPZDA,140509.25,12,12,2026,00,00*6E");

    const feed::inputs::ReplayLog plain = feed::inputs::parse_replay_log(
        "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\n"
        "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\n",
        false);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.kind, feed::inputs::LogKind::Plain);
    EXPECT_EQ(plain.lines.size(), 2u);
}

// The feeder replays every sentence it can compose, though the longest are beyond NMEA's 82
// characters; other sentences are held to them.
TEST(ReplayLog, TheComposersOwnSentencesPassUpToItsLongest) {
    const telegram::LocalTime late{23, 59, 59, 999};
    const auto ours = [&late](double x, double y, double z) {
        std::string line = telegram::compose_telegram_text(late, x, y, z, ReferenceFrame::East);
        line.resize(line.size() - 2);
        return line;
    };
    const auto spoilt = [](std::string line) {
        line.back() = line.back() == '0' ? '1' : '0';
        return line;
    };
    // Another device's layout of the same sentence: three decimals.
    const std::string theirs =
        "$PXTQSSB,235959.999,B31,A,ExD,C,H,F,1234567890.125,"
        "-1234567890.125,1234567890.125,8.42,N,,*00";
    struct Row {
        const char* name;
        std::string sentence;
        const char* error;  // "" when it passes; with --keep-bad every row passes
    };
    const Row rows[] = {
        {"the longest", ours(-1e19, -1e19, -1e19), ""},
        {"long, from the issue's run", ours(123456789012345678, 0, 0), ""},
        {"one character longer than the composer writes", ours(-1e20, -1e19, -1e19),
         "line 1: 124 characters with CR LF, over the feeder's longest sentence 123"},
        {"another layout of 95 characters", theirs,
         "line 1: 95 characters with CR LF, over NMEA 0183's 82"},
        {"the longest with a bad checksum", spoilt(ours(-1e19, -1e19, -1e19)), "line 1: checksum"},
    };
    ASSERT_EQ(rows[0].sentence.size() + 2, telegram::kLongestSentence);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string content = "1.5\t" + row.sentence + "\n";
        const feed::inputs::ReplayLog strict = feed::inputs::parse_replay_log(content, false);
        EXPECT_TRUE(strict.error.starts_with(row.error)) << strict.error;
        EXPECT_EQ(strict.error.empty(), std::string(row.error).empty()) << strict.error;
        if (strict.error.empty()) {
            ASSERT_EQ(strict.lines.size(), 1u);
            EXPECT_EQ(strict.lines[0].sentence, row.sentence);
        }
        const feed::inputs::ReplayLog kept = feed::inputs::parse_replay_log(content, true);
        EXPECT_EQ(kept.error, "");
        ASSERT_EQ(kept.lines.size(), 1u);
        EXPECT_EQ(kept.lines[0].sentence, row.sentence);
    }
}

TEST(ReplayLog, BadLinesAreRefusedWithTheirLineNumberUnlessKept) {
    const std::string good = "$GPZDA,140509.25,12,12,2026,00,00*6E";
    const std::string long_line = "$GPTXT," + std::string(71, 'a') + "*";
    struct Row {
        const char* name;
        std::string content;
        const char* error;  // with --keep-bad: "" when it passes
        const char* kept_error;
    };
    const Row rows[] = {
        {"checksum off by one", good + "\n$GPZDA,140509.25,12,12,2026,00,00*6F\n",
         "line 2: checksum 6F does not match 6E", ""},
        {"no checksum", "$GPZDA,140509.25,12,12,2026,00,00\n", "line 1: no checksum", ""},
        {"lowercase checksum digits are read",
         "$PXTQSSB,140509.00,B31,A,ExD,C,H,F,0.00,0.00,0.00,8.42,N,,*1d\n", "", ""},
        {"not a sentence", "GPZDA,1*00\n", "line 1: not a sentence", "line 1: not a sentence"},
        {"83 characters with CR LF", long_line + "00\n",
         "line 1: 83 characters with CR LF, over NMEA 0183's 82", ""},
        {"82 characters with CR LF", "$GPTXT," + std::string(70, 'a') + "*00\n",
         "line 1: checksum 00 does not match", ""},
        {"a control character", "$GP\x01ZDA*00\n", "line 1: a character", "line 1: a character"},
        {"plain then timed", good + "\n0\t" + good + "\n", "line 2: a tab in a plain log",
         "line 2: a tab in a plain log"},
        {"timed then plain", "0\t" + good + "\n" + good + "\n", "line 2: no tab", "line 2: no tab"},
        {"bad time", "yesterday\t" + good + "\n", "line 1: the time 'yesterday'",
         "line 1: the time 'yesterday'"},
        {"time goes back", "5\t" + good + "\n4.5\t" + good + "\n", "line 2: the time goes back",
         "line 2: the time goes back"},
        {"nothing to send", "# only\n\n", "no lines to send", "no lines to send"},
        {"CR LF and no LF after the last line", good + "\r\n# c\r\n" + good, "", ""},
        {"a line longer than any input line, kept or not",
         good + "\n$GPTXT," + std::string(5000, 'a') + "*00\n", "line 2: longer than 4096 bytes",
         "line 2: longer than 4096 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::inputs::ReplayLog strict = feed::inputs::parse_replay_log(row.content, false);
        EXPECT_TRUE(strict.error.starts_with(row.error)) << strict.error;
        EXPECT_EQ(strict.error.empty(), std::string(row.error).empty()) << strict.error;
        const feed::inputs::ReplayLog kept = feed::inputs::parse_replay_log(row.content, true);
        EXPECT_TRUE(kept.error.starts_with(row.kept_error)) << kept.error;
        EXPECT_EQ(kept.error.empty(), std::string(row.kept_error).empty()) << kept.error;
    }
}

}  // namespace
