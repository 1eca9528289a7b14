// The time of a sentence and the timed inputs: the time field's clocks, the --align grid, the
// ISO 8601 stamps, the time options, timed tracks and replayed logs. Sentences are checked by the
// validator that shares no code with the composer or the replay's checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "feed/inputs/replay_log.h"
#include "telegram/quote_text.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;
using telegram::ReferenceFrame;

// A log whose sentences each follow a time and a tab is read as Timed and one of bare sentences as
// Plain; comment and blank lines are dropped but still counted, so every kept line carries its
// line number in the file.
TEST(ReplayLog, KindsAndLines) {
    const feed::inputs::ReplayLog timed = feed::inputs::parse_replay_log(
        "# recorded\r\n"
        "2026-12-12T14:05:09.000000Z\t$PXTQSSB,140509.00,B31,A,ExD,C,H,F,0.00,0.00,0.00,8.42,N,,"
        "*1D\r\n"
        "\n"
        "2026-12-12T14:05:09.250000Z\t$GPZDA,140509.25,12,12,2026,00,00*6E\r\n",
        feed::inputs::BadLines::Refuse);
    ASSERT_EQ(timed.error, "");
    EXPECT_EQ(timed.kind, feed::inputs::LogKind::Timed);
    ASSERT_EQ(timed.lines.size(), 2u);
    // The stamps 14:05:09.000000 and 14:05:09.250000 differ by a quarter of a second, which the
    // parser holds in nanoseconds: 250000000.
    EXPECT_EQ(timed.lines[1].time_ns - timed.lines[0].time_ns, 250000000);
    // Lines count from 1 and include the comment and the blank line, so the second sentence
    // reports 4, not 2.
    EXPECT_EQ(timed.lines[1].line, 4u);
    // What is kept is the sentence alone: the stamp, the tab and the CR LF are all stripped.
    EXPECT_EQ(timed.lines[1].sentence, "$GPZDA,140509.25,12,12,2026,00,00*6E");

    // With no tab on any line the log is plain; a sentence starting with '!' passes as well as one
    // starting with '$'.
    const feed::inputs::ReplayLog plain = feed::inputs::parse_replay_log(
        "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\n"
        "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\n",
        feed::inputs::BadLines::Refuse);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.kind, feed::inputs::LogKind::Plain);
    EXPECT_EQ(plain.lines.size(), 2u);
}

// The feeder replays every sentence it can compose, though the longest are beyond NMEA's 82
// characters; other sentences are held to them.
TEST(ReplayLog, TheComposersOwnSentencesPassUpToItsLongest) {
    // The latest time of day, 23:59:59.999, gives the time field its most characters, so the
    // composed sentences are as long as they get.
    const telegram::LocalTime late{23, 59, 59, 999};
    // ours composes the feeder's own sentence and drops its last two characters; those two are
    // counted back as CR LF when the size is compared with kLongestSentence.
    const auto ours = [&late](double x, double y, double z) {
        std::string line = telegram::compose_telegram_text(late, x, y, z, ReferenceFrame::East);
        line.resize(line.size() - 2);
        return line;
    };
    // spoilt changes the last character, a checksum digit, between '0' and '1', whichever it was,
    // so the length stays the same but the checksum no longer matches.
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
    // The composer's layout may reach 123 characters with CR LF, one wider is refused by that
    // limit, and a sentence of another layout is held to NMEA's 82 even at 95; a bad checksum is
    // refused whatever the length.
    const Row rows[] = {
        {"the longest", ours(-1e19, -1e19, -1e19), ""},
        {"long, from the issue's run", ours(123456789012345678, 0, 0), ""},
        {"one character longer than the composer writes", ours(-1e20, -1e19, -1e19),
         "line 1: 124 characters with CR LF, over the feeder's longest sentence 123"},
        {"another layout of 95 characters", theirs,
         "line 1: 95 characters with CR LF, over NMEA 0183's 82"},
        {"the longest with a bad checksum", spoilt(ours(-1e19, -1e19, -1e19)), "line 1: checksum"},
    };
    // Guards the table: the row at -1e19 in every coordinate must be exactly the longest the
    // feeder writes, so the row at -1e20 is truly one character past the limit.
    ASSERT_EQ(rows[0].sentence.size() + 2, telegram::kLongestSentence);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row goes into a one-line timed log at time 1.5, so the line is read as a sentence
        // after a tab and any error is about the sentence itself.
        const std::string content = "1.5\t" + row.sentence + "\n";
        const feed::inputs::ReplayLog strict =
            feed::inputs::parse_replay_log(content, feed::inputs::BadLines::Refuse);
        // starts_with("") holds for any error, so for a passing row it is the next check that
        // proves there is no error at all.
        EXPECT_TRUE(strict.error.starts_with(row.error)) << strict.error;
        EXPECT_EQ(strict.error.empty(), std::string(row.error).empty()) << strict.error;
        if (strict.error.empty()) {
            ASSERT_EQ(strict.lines.size(), 1u);
            EXPECT_EQ(strict.lines[0].sentence, row.sentence);
        }
        // With Keep every row, even the over-long one and the bad checksum, comes through without
        // an error and unchanged.
        const feed::inputs::ReplayLog kept =
            feed::inputs::parse_replay_log(content, feed::inputs::BadLines::Keep);
        EXPECT_EQ(kept.error, "");
        ASSERT_EQ(kept.lines.size(), 1u);
        EXPECT_EQ(kept.lines[0].sentence, row.sentence);
    }
}

// Each kind of bad line under each way of dealing with it: refused with its line number, left out
// and counted with --skip-bad, sent as it is with --keep-bad. The bad line sits between two good
// ones, so that what is left out is that line and no other.
TEST(ReplayLog, BadLinesAreRefusedSkippedOrKeptByKind) {
    using feed::inputs::BadKind;
    using feed::inputs::BadLines;
    const std::string good = "$GPZDA,140509.25,12,12,2026,00,00*6E";
    struct Row {
        const char* name;
        std::string bad;  // line 2 of 3
        const char* error;
        BadKind kind;
        bool timed = false;
    };
    // The two GPTXT rows straddle the limit: 7 characters of "$GPTXT," plus 70 letters plus "*00"
    // make 80, 82 with CR LF, which passes the length check and fails on the checksum; 71 letters
    // make 83 and fail on length first.
    const Row rows[] = {
        {"checksum off by one", "$GPZDA,140509.25,12,12,2026,00,00*6F",
         "line 2: checksum 6F does not match 6E", BadKind::Checksum},
        {"no checksum", "$GPZDA,140509.25,12,12,2026,00,00", "line 2: no checksum *HH",
         BadKind::Checksum},
        {"82 characters with CR LF, checksum wrong", "$GPTXT," + std::string(70, 'a') + "*00",
         "line 2: checksum 00 does not match", BadKind::Checksum},
        {"83 characters with CR LF", "$GPTXT," + std::string(71, 'a') + "*00",
         "line 2: 83 characters with CR LF, over NMEA 0183's 82", BadKind::Length},
        {"no $ or ! first", "GPZDA,1*00", "line 2: not a sentence", BadKind::Framing},
        {"one checksum digit", "$GPZDA,140509.25,12,12,2026,00,00*6",
         "line 2: a \"*\" not followed by two hex digits", BadKind::Framing},
        {"a checksum that is not hex", "$GPZDA,140509.25,12,12,2026,00,00*G1",
         "line 2: a \"*\" not followed", BadKind::Framing},
        {"three checksum digits", "$GPZDA,140509.25,12,12,2026,00,00*6E0",
         "line 2: a \"*\" not followed", BadKind::Framing},
        {"a control character", "$GP\x01ZDA*00", "line 2: a character that is not printable",
         BadKind::Junk},
        {"a UTF-8 letter", "$GPTXT,caf\xC3\xA9*00", "line 2: a character that is not printable",
         BadKind::Junk},
        {"a tab in a plain log", "0\t" + good, "line 2: a tab in a plain log", BadKind::Junk},
        {"a timed log's bad checksum", "$GPZDA,140509.25,12,12,2026,00,00*6F",
         "line 2: checksum 6F does not match 6E", BadKind::Checksum, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // In the timed form the times 0, 1 and 2 rise, so nothing but the bad sentence can make
        // the log fail.
        const std::string content = row.timed
                                        ? "0\t" + good + "\n1\t" + row.bad + "\n2\t" + good + "\n"
                                        : good + "\n" + row.bad + "\n" + good + "\n";

        const feed::inputs::ReplayLog refused =
            feed::inputs::parse_replay_log(content, BadLines::Refuse);
        EXPECT_TRUE(refused.error.starts_with(row.error)) << refused.error;
        // Refusing gives no lines at all, not even the good line before the bad one.
        EXPECT_TRUE(refused.lines.empty());

        const feed::inputs::ReplayLog skipped =
            feed::inputs::parse_replay_log(content, BadLines::Skip);
        ASSERT_EQ(skipped.error, "");
        ASSERT_EQ(skipped.lines.size(), 2u);
        EXPECT_EQ(skipped.lines[0].line, 1u);
        EXPECT_EQ(skipped.lines[1].line, 3u);
        // BadLineCounts is indexed by BadKind; exactly one line, of the row's kind, is counted and
        // every other kind stays at zero.
        feed::inputs::BadLineCounts counts{};
        counts[static_cast<std::size_t>(row.kind)] = 1;
        EXPECT_EQ(skipped.skipped, counts);
        ASSERT_EQ(skipped.first_skipped.size(), 1u);
        const feed::inputs::SkippedLine& first = skipped.first_skipped[0];
        EXPECT_EQ(first.kind, row.kind);
        EXPECT_EQ(first.line, 2u);
        EXPECT_TRUE(("line 2: " + first.why).starts_with(row.error)) << first.why;
        // The skipped line is told in the form quote_text gives it, not as raw bytes.
        EXPECT_EQ(first.quoted, telegram::quote_text(row.bad));

        const feed::inputs::ReplayLog kept =
            feed::inputs::parse_replay_log(content, BadLines::Keep);
        ASSERT_EQ(kept.error, "");
        ASSERT_EQ(kept.lines.size(), 3u);
        EXPECT_EQ(kept.lines[1].sentence, row.bad);
        // Lines sent as they are under Keep are not counted as skipped.
        EXPECT_EQ(kept.skipped, feed::inputs::BadLineCounts{});
    }
}

// What is wrong with a log rather than with one of its sentences is refused however bad lines
// are dealt with.
TEST(ReplayLog, ALogsOwnLayoutIsRefusedWhateverIsDoneWithBadLines) {
    const std::string good = "$GPZDA,140509.25,12,12,2026,00,00*6E";
    struct Row {
        const char* name;
        std::string content;
        const char* error;  // "" when it passes
    };
    // Lowercase checksum digits and a last line without LF pass; a plain line after a timed one,
    // an unreadable time, a time that falls from 5 to 4.5, a log with nothing but comments and a
    // 5000-byte line are errors of the log, not of a sentence.
    const Row rows[] = {
        {"lowercase checksum digits are read",
         "$PXTQSSB,140509.00,B31,A,ExD,C,H,F,0.00,0.00,0.00,8.42,N,,*1d\n", ""},
        {"CR LF and no LF after the last line", good + "\r\n# c\r\n" + good, ""},
        {"timed then plain", "0\t" + good + "\n" + good + "\n", "line 2: no tab"},
        {"bad time", "yesterday\t" + good + "\n", "line 1: the time 'yesterday'"},
        {"time goes back", "5\t" + good + "\n4.5\t" + good + "\n", "line 2: the time goes back"},
        {"nothing to send", "# only\n\n", "no lines to send"},
        {"a line longer than any input line", good + "\n$GPTXT," + std::string(5000, 'a') + "*00\n",
         "line 2: longer than 4096 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row is parsed under all three ways of dealing with bad lines, and the outcome must
        // be the same under each.
        for (const auto bad : {feed::inputs::BadLines::Refuse, feed::inputs::BadLines::Skip,
                               feed::inputs::BadLines::Keep}) {
            const feed::inputs::ReplayLog log = feed::inputs::parse_replay_log(row.content, bad);
            EXPECT_TRUE(log.error.starts_with(row.error)) << log.error;
            EXPECT_EQ(log.error.empty(), std::string(row.error).empty()) << log.error;
        }
    }
}

// Each kind is told once, at its first line, and counted at every line; a log of bad lines only
// leaves nothing to send.
TEST(ReplayLog, SkippedLinesAreCountedPerKindAndToldOnce) {
    using feed::inputs::BadKind;
    const std::string good = "$GPZDA,140509.25,12,12,2026,00,00*6E";
    const feed::inputs::ReplayLog log = feed::inputs::parse_replay_log(
        good + "\n$GPZDA*00\n\x01junk\n" + good + "\n$GPZDA*01\n$GPZDA*02\n$GP\x7F*00\n",
        feed::inputs::BadLines::Skip);
    ASSERT_EQ(log.error, "");
    EXPECT_EQ(log.lines.size(), 2u);
    // By BadKind index the counts are three, zero, one and one: every checksum line is counted,
    // though only the first is told.
    EXPECT_EQ(log.skipped, (feed::inputs::BadLineCounts{3, 0, 1, 1}));
    ASSERT_EQ(log.first_skipped.size(), 3u);
    EXPECT_EQ(log.first_skipped[0].kind, BadKind::Checksum);
    EXPECT_EQ(log.first_skipped[0].line, 2u);
    EXPECT_EQ(log.first_skipped[1].kind, BadKind::Framing);
    EXPECT_EQ(log.first_skipped[1].line, 3u);
    // The control byte is written as an escape inside single quotes, so the message stays
    // printable.
    EXPECT_EQ(log.first_skipped[1].quoted, "'\\x01junk'");
    EXPECT_EQ(log.first_skipped[2].kind, BadKind::Junk);
    EXPECT_EQ(log.first_skipped[2].line, 7u);

    // When every line is skipped there is nothing to send, which is an error even under Skip, yet
    // the skipped lines are still counted.
    const feed::inputs::ReplayLog none =
        feed::inputs::parse_replay_log("$GPZDA*00\n$GPZDA*01\n", feed::inputs::BadLines::Skip);
    EXPECT_EQ(none.error, "no lines to send");
    EXPECT_EQ(none.skipped[static_cast<std::size_t>(BadKind::Checksum)], 2u);
}

}  // namespace
