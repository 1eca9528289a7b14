// The real quarvel-feed binary and time: fixed clocks give the same bytes in every run, the
// aligned grid's time fields, recordings, and replays with their gaps, retiming and refusals.
// Times of departure are only bounded loosely (the machine is shared): order and lower bounds
// are what the tests hold to.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "telegram/quote_text.h"
#include "telegram/time_field.h"
#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/telegram_check.h"

namespace {

using test_support::FeedRun;
using test_support::split_lines;

// Runs the binary to its end without a TCP server, `input` on its standard input.
FeedRun run(const QStringList& args, const std::string& input = {}) {
    // The caller's flags follow "--no-tcp", and `input` reaches the child through the run options'
    // input field; it is empty by default, so standard input carries nothing.
    return test_support::run_feed(QStringList{"--no-tcp"} + args, {.input = input});
}

// The fields of each sentence of `out`, every one checked by the independent validator.
std::vector<std::vector<std::string>> sentences(const std::string& out) {
    // A line that fails the validator is still kept with whatever fields the check returned, so
    // later field indexes line up with output order; the failure shows as a test error rather than
    // a dropped sentence.
    std::vector<std::vector<std::string>> result;
    for (const std::string& line : split_lines(out)) {
        const test_support::TelegramCheck check = test_support::check_telegram(line);
        EXPECT_TRUE(check.ok) << check.why << ": " << line;
        result.push_back(check.fields);
    }
    return result;
}

// "HHMMSS.ss" to milliseconds since midnight.
std::int64_t field_ms(const std::string& field) {
    // The '.' at index 6 is skipped and only hundredths are read, so "235959.75" gives
    // ((23*60+59)*60+59)*1000 + 75*10 = 86399750; the 1000LL makes the sum 64-bit.
    EXPECT_EQ(field.size(), 9u) << field;
    const int h = std::stoi(field.substr(0, 2));
    const int m = std::stoi(field.substr(2, 2));
    const int s = std::stoi(field.substr(4, 2));
    const int cs = std::stoi(field.substr(7, 2));
    return ((h * 60 + m) * 60 + s) * 1000LL + cs * 10;
}

// QFile's WriteOnly mode replaces any earlier content, so a name can be reused across table rows;
// the file is closed and flushed when `file` goes out of scope, before the path is returned.
std::string write_file(const QTemporaryDir& dir, const char* name, const std::string& content) {
    const QString path = dir.path() + QLatin1Char('/') + QString::fromLatin1(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.data(), static_cast<qint64>(content.size()));
    return path.toStdString();
}

// Reads the whole file in one go; a failed open is reported and yields an empty string.
std::string read_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll().toStdString();
}

// One recording line: the departure stamp as parsed by parse_log_time, zero when it does not
// parse, and the sentence without its line end.
struct Recorded {
    std::int64_t departure_ns = 0;
    std::string sentence;
};

// The lines of a recording: a stamp that parses, a tab, a sentence.
std::vector<Recorded> recording(const std::string& content) {
    // A last line without a newline would mean the recording was cut off mid-write.
    EXPECT_TRUE(content.ends_with('\n')) << "only whole lines";
    std::vector<Recorded> result;
    for (std::string line : split_lines(content)) {
        // split_lines keeps each line's terminator, and only the '\n' is dropped here, so a '\r'
        // would stay in the sentence.
        if (line.ends_with('\n')) {
            line.pop_back();
        }
        const std::size_t tab = line.find('\t');
        // The stamp is a fixed-width UTC time with microseconds: 10 for the date, 1 for 'T', 8 for
        // the clock, 1 for '.', 6 digits and 'Z', which is 27.
        EXPECT_EQ(tab, 27u) << line;  // 2026-12-12T14:05:09.123456Z
        // Without a tab there is no stamp to cut out, so the line is left out after the failure is
        // reported.
        if (tab == std::string::npos) {
            continue;
        }
        EXPECT_TRUE(line.substr(0, tab).ends_with('Z')) << line;
        const auto stamp = telegram::parse_log_time(line.substr(0, tab));
        EXPECT_TRUE(stamp.has_value()) << line;
        // value_or(0) keeps one entry per line even when the stamp fails, so counts and indexes
        // still match the sentences sent.
        result.push_back(Recorded{stamp.value_or(0), line.substr(tab + 1)});
    }
    return result;
}

// A fixed start time and a fixed step leave nothing to the wall clock, so two runs must agree byte
// for byte, and 250 ms steps from 23:59:59.50 must cross midnight on the third sentence.
TEST(FeedTime, FixedClockGivesTheSameBytesInEveryRunAndWrapsAtMidnight) {
    const QStringList args{"--stdout",  "--count", "6",   "--interval", "250",    "--start-time",
                           "235959.50", "-x",      "1.5", "--step",     "0.5,0,0"};
    const FeedRun first = run(args);
    const FeedRun second = run(args);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(first.out, second.out);
    std::vector<std::string> times;
    for (const auto& fields : sentences(first.out)) {
        // Field 1 is the time and field 8 the x coordinate, as the expected strings show.
        times.push_back(fields.at(1) + " " + fields.at(8));
    }
    // x starts at 1.5 and gains 0.5 per sentence; the time goes 235959.75 + 0.25 s, which is
    // 240000.00 and wraps to 000000.00.
    const std::vector<std::string> expected = {"235959.50 1.50", "235959.75 2.00",
                                               "000000.00 2.50", "000000.25 3.00",
                                               "000000.50 3.50", "000000.75 4.00"};
    EXPECT_EQ(times, expected);
}

// With --align the live clock is used, so only the remainder modulo the period is checked, never
// an exact time.
TEST(FeedTime, AlignedTimeFieldsAreMultiplesOfThePeriodPlusThePhase) {
    struct Row {
        const char* name;
        QStringList args;
        std::int64_t period;
        std::int64_t phase;
    };
    const Row rows[] = {
        {"200 ms, UTC", {"--utc", "--interval", "200"}, 200, 0},
        {"200 ms, phase 50, local", {"--interval", "200", "--phase", "50"}, 200, 50},
        {"whole seconds", {"--utc", "--interval", "1000", "--count", "3"}, 1000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList args = QStringList{"--stdout", "--align"} + row.args;
        // Rows that set their own count keep it; the others get five sentences.
        if (!row.args.contains(QStringLiteral("--count"))) {
            args << QStringLiteral("--count") << QStringLiteral("5");
        }
        const FeedRun result = run(args);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto all = sentences(result.out);
        ASSERT_FALSE(all.empty());
        for (const auto& fields : all) {
            // With period 200 and phase 50, times end in .05, .25, .45 and so on, all 50 modulo
            // 200; a day's 86400000 ms divides by 200 and 1000, so this holds across midnight too.
            EXPECT_EQ(field_ms(fields.at(1)) % row.period, row.phase) << fields.at(1);
        }
    }
}

// The recording is checked against what left on standard output: same sentences, same order, and
// departure stamps that strictly increase.
TEST(FeedTime, RecordingHoldsEverySentenceAsItLeftWithItsDepartureTime) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/run.log";
    const FeedRun result = run(
        {"--stdout", "--count", "4", "--interval", "20", "--record", QString::fromStdString(path)});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<Recorded> lines = recording(read_file(path));
    const std::vector<std::string> sent = split_lines(result.out);
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The recording stores the sentence without its line end, while standard output carries CR
        // LF.
        EXPECT_EQ(lines[i].sentence + "\r\n", sent[i]);
        if (i > 0) {
            // Strictly greater: with a 20 ms interval, two sentences sharing a microsecond stamp
            // would mean they were not paced.
            EXPECT_GT(lines[i].departure_ns, lines[i - 1].departure_ns);
        }
    }
    // To standard output instead, nothing else on it.
    const FeedRun to_stdout = run({"--count", "2", "--interval", "20", "--record", "-"});
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(recording(to_stdout.out).size(), 2u);
}

// Status 1 is for an output that cannot be opened, apart from status 2 for bad input; the message
// starts with the option and its path, and no sentence is sent.
TEST(FeedTime, UnwritableRecordingEndsWithStatusOneNamingIt) {
    const FeedRun result = run({"--stdout", "--record", "/nonexistent/dir/run.log"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("--record /nonexistent/dir/run.log: "), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

// The first run records sentences with a fixed start time. The replay retimes them and records
// again, so its own departure stamps give the time each retimed line left.
TEST(FeedTime, RecordingReplayedWithRetimeCarriesTheTimeOfSendingAndGoodChecksums) {
    QTemporaryDir dir;
    const std::string first = dir.path().toStdString() + "/first.log";
    const std::string second = dir.path().toStdString() + "/second.log";
    const FeedRun recorded =
        run({"--count", "5", "--interval", "10", "--start-time", "010203", "-x", "7", "--frame",
             "norte", "--record", QString::fromStdString(first)});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    const FeedRun replayed = run({"--replay", QString::fromStdString(first), "--retime", "--utc",
                                  "--stdout", "--record", QString::fromStdString(second)});
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    const std::vector<Recorded> original = recording(read_file(first));
    const std::vector<Recorded> again = recording(read_file(second));
    const auto out = sentences(replayed.out);
    ASSERT_EQ(original.size(), 5u);
    ASSERT_EQ(out.size(), 5u);
    ASSERT_EQ(again.size(), 5u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        // The recording holds sentences without CR LF, so it is added back before the validator
        // parses the line.
        const auto before = test_support::check_telegram(original[i].sentence + "\r\n");
        ASSERT_TRUE(before.ok);
        // Only the time differs, and it is the UTC time the line left, to the hundredth.
        EXPECT_NE(out[i][1], before.fields[1]);
        for (std::size_t f = 2; f < out[i].size(); ++f) {
            EXPECT_EQ(out[i][f], before.fields[f]);
        }
        // The stamp modulo a day is nanoseconds since UTC midnight, then whole milliseconds, the
        // same scale as field_ms.
        const std::int64_t left_ms =
            (again[i].departure_ns % telegram::kNanosPerDay) / telegram::kNanosPerMilli;
        const std::int64_t gap = std::llabs(field_ms(out[i][1]) - left_ms);
        // The gap is taken both ways round the day: a field of 23:59:59.99 (86399990) against a
        // departure at 0 ms gives 86399990 one way and 10 the other. Ten ms is one hundredth, the
        // field's resolution.
        EXPECT_LE(std::min(gap, telegram::kMillisPerDay - gap), 10) << out[i][1];
    }
}

// Recorded stamps set the pace of a replay, divided by --speed, and every sentence is sent
// unchanged.
TEST(FeedTime, ReplayKeepsTheOrderAndTheScaledGaps) {
    QTemporaryDir dir;
    // 0, 0.2, 0.2, 0.6 and 1.0 s apart from the first: a burst of two, then gaps.
    const std::string log = write_file(dir, "timed.log",
                                       "# a recording\n"
                                       "2026-12-12T14:05:09.000000Z\t$A*41\n"
                                       "2026-12-12T14:05:09.200000Z\t$B*42\n"
                                       "2026-12-12T14:05:09.200000Z\t$C*43\r\n"
                                       "\n"
                                       "2026-12-12T14:05:09.600000Z\t$D*44\n"
                                       "2026-12-12T14:05:10.000000Z\t$E*45\n");
    const std::string record = dir.path().toStdString() + "/replayed.log";
    // At speed 2 the 1.0 s from A to E becomes 0.5 s, and the 0.6 s to D becomes 0.3 s.
    const FeedRun result = run({"--replay", QString::fromStdString(log), "--speed", "2", "--stdout",
                                "--record", QString::fromStdString(record), "--summary"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Each sentence goes out with exactly one CR LF, including C, whose line already ended in one.
    EXPECT_EQ(result.out, "$A*41\r\n$B*42\r\n$C*43\r\n$D*44\r\n$E*45\r\n");
    const std::vector<Recorded> left = recording(read_file(record));
    ASSERT_EQ(left.size(), 5u);
    // No line leaves before its time: 0.5 s from first to last at double speed. Times are kept
    // from the pace's start, so a first line that left late shortens the gaps after it by its
    // lateness, which the summary tells. The upper bound is a timeout for a loaded machine, not a
    // measure of speed.
    const QRegularExpressionMatch told = QRegularExpression(R"(largest lateness ([0-9.]+) ms)")
                                             .match(QString::fromStdString(result.err));
    ASSERT_TRUE(told.hasMatch()) << result.err;
    // The summary reports lateness in milliseconds; it is turned into nanoseconds to match the
    // stamps.
    const auto late_ns = static_cast<std::int64_t>(told.captured(1).toDouble() * 1e6);
    const std::int64_t span = left.back().departure_ns - left.front().departure_ns;
    // The lower bound is the scaled span, less the first line's reported lateness and 2 ms of
    // slack.
    EXPECT_GE(span, 500000000 - late_ns - 2000000);
    EXPECT_LT(span, 10000000000);
    // left[3] is D, 0.6 s after A in the log, so 0.3 s at double speed.
    EXPECT_GE(left[3].departure_ns - left[0].departure_ns, 300000000 - late_ns - 2000000);
}

// A log without stamps is paced by --interval alone. With --loop it starts over at the first line,
// and --count stops it after five sentences, partway through the second pass.
TEST(FeedTime, PlainLogOfMixedSentencesLeavesOnePerIntervalAndLoops) {
    QTemporaryDir dir;
    const std::string log =
        write_file(dir, "mixed.nmea",
                   "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\r\n"
                   "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\r\n"
                   "$PXTQSSB,140509.00,B31,A,ExD,C,H,F,0.00,0.00,0.00,8.42,N,,*1D\r\n");
    const FeedRun result = run({"--replay", QString::fromStdString(log), "--interval", "20",
                                "--loop", "--count", "5", "--stdout"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = split_lines(result.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].starts_with("$GPGGA") && lines[1].starts_with("!AIVDM") &&
                lines[2].starts_with("$PXTQSSB") && lines[3].starts_with("$GPGGA") &&
                lines[4].starts_with("!AIVDM"))
        << result.out;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.ends_with("\r\n")) << line;
    }
    // The file already uses CR LF, so the first sentence sent must equal the file's first line
    // byte for byte.
    EXPECT_EQ(read_file(log).substr(0, lines[0].size()), lines[0]);
}

TEST(FeedTime, BadLogsAndTracksExitWithStatusTwoNamingTheLine) {
    QTemporaryDir dir;
    const std::string good = "$GPZDA,140509.25,12,12,2026,00,00*6E\n";
    struct Row {
        const char* name;
        QStringList args;
        std::string content;
        const char* named;
    };
    const Row rows[] = {
        {"wrong checksum",
         {"--replay"},
         good + good + "$GPZDA,140509.25,12,12,2026,00,00*6F\n",
         "line 3: checksum 6F does not match 6E"},
        {"over 82 characters",
         {"--replay"},
         "$GPTXT," + std::string(80, 'a') + "*00\n",
         "line 1: 92 characters"},
        {"longer than the feeder writes its own",
         {"--replay"},
         "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,-100000000000000000000.00,-10000000000000000000.00,"
         "-10000000000000000000.00,8.42,N,,*31\n",
         "line 1: 124 characters with CR LF, over the feeder's longest sentence 123"},
        {"t going back",
         {"--track"},
         "t,x,y,z\n0,0,0,0\n1,1,1,1\n0.5,2,2,2\n",
         "line 4: t does not increase"},
        {"a timed track whose rows are beyond the coordinates sent",
         {"--track"},
         "t,x,y,z\n0,1e308,0,0\n1,-1e308,0,0\n",
         "line 2: x 1e+308 is outside -1e+19 to 1e+19"},
        {"a track row beyond them", {"--track"}, "0,0,0\n0,0,2e19\n", "line 2: z 2e+19 is outside"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = write_file(dir, "input", row.content);
        // The file path goes right after the row's flag, --replay or --track.
        const FeedRun result =
            run(row.args + QStringList{QString::fromStdString(path), "--stdout"});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(row.named), std::string::npos) << result.err;
        // Exactly one line on standard error: the refusal, with nothing before or after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // --keep-bad lets the wrong checksum and the long line through, unchanged.
    const std::string long_line = "$GPTXT," + std::string(80, 'a') + "*00";
    const std::string path =
        write_file(dir, "bad", "$GPZDA,140509.25,12,12,2026,00,00*6F\n" + long_line + "\n");
    const FeedRun kept = run(
        {"--replay", QString::fromStdString(path), "--keep-bad", "--stdout", "--interval", "10"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "$GPZDA,140509.25,12,12,2026,00,00*6F\r\n" + long_line + "\r\n");
}

// A field log's bad line of each kind, between two good ones, as the user meets it: the log
// refused by default; left out with --skip-bad, told once on standard error with its line and
// counted in the summary; sent as it is with --keep-bad.
TEST(FeedTime, BadLinesOfEachKindAreRefusedSkippedOrKept) {
    QTemporaryDir dir;
    const std::string good = "$GPZDA,140509.25,12,12,2026,00,00*6E";
    struct Row {
        const char* kind;
        std::string bad;
        const char* why;
        const char* counted;
    };
    // Each kind is checked in three ways: refused by default, skipped with --skip-bad, and kept
    // with --keep-bad. The framing row lacks the leading '$', and the junk row carries an ANSI
    // escape.
    const Row rows[] = {
        {"checksum", "$GPZDA,140509.25,12,12,2026,00,00*6F", "checksum 6F does not match 6E",
         "checksum 1, length 0, framing 0, junk 0"},
        {"length", "$GPTXT," + std::string(80, 'a') + "*00", "92 characters with CR LF",
         "checksum 0, length 1, framing 0, junk 0"},
        {"framing", "GPZDA,140509.25,12,12,2026,00,00*6E", "not a sentence",
         "checksum 0, length 0, framing 1, junk 0"},
        {"junk", "$GPTXT,\x1B[2J*00", "a character that is not printable ASCII",
         "checksum 0, length 0, framing 0, junk 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        const std::string path = write_file(dir, "log", good + "\n" + row.bad + "\n" + good + "\n");
        const QStringList args{"--replay", QString::fromStdString(path), "--stdout", "--interval",
                               "10"};

        const FeedRun refused = run(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find(std::string("line 2: ") + row.why), std::string::npos)
            << refused.err;
        EXPECT_EQ(refused.out, "");

        const FeedRun skipped = run(args + QStringList{"--skip-bad", "--summary"});
        EXPECT_EQ(skipped.status, 0) << skipped.err;
        EXPECT_EQ(skipped.out, good + "\r\n" + good + "\r\n");
        const std::string told =
            std::string("skipping bad lines (") + row.kind + "), the first at line 2: " + row.why;
        EXPECT_NE(skipped.err.find(told), std::string::npos) << skipped.err;
        // The line itself, escaped: an escape sequence in a log never reaches the terminal.
        EXPECT_NE(skipped.err.find(telegram::quote_text(row.bad)), std::string::npos)
            << skipped.err;
        EXPECT_EQ(skipped.err.find('\x1B'), std::string::npos);
        EXPECT_NE(skipped.err.find(std::string("summary: bad lines skipped: ") + row.counted),
                  std::string::npos)
            << skipped.err;

        const FeedRun kept = run(args + QStringList{"--keep-bad"});
        EXPECT_EQ(kept.status, 0) << kept.err;
        EXPECT_EQ(kept.out, good + "\r\n" + row.bad + "\r\n" + good + "\r\n");
    }
    // Many bad lines of one kind: told once, each counted.
    const std::string path =
        write_file(dir, "many", good + "\n$GPZDA*00\n$GPZDA*01\n$GPZDA*02\n" + good + "\n");
    const FeedRun many = run({"--replay", QString::fromStdString(path), "--stdout", "--interval",
                              "10", "--skip-bad", "--summary"});
    EXPECT_EQ(many.status, 0) << many.err;
    const std::string once = "skipping bad lines (checksum)";
    const std::size_t first = many.err.find(once);
    EXPECT_NE(first, std::string::npos) << many.err;
    // A second search, starting past the first match, must find nothing.
    EXPECT_EQ(many.err.find(once, first + 1), std::string::npos) << many.err;
    EXPECT_NE(many.err.find("bad lines skipped: checksum 3,"), std::string::npos) << many.err;
}

// What the feeder records it replays as it was, whatever the coordinates it accepted: the
// longest sentence it can compose is beyond NMEA's 82 characters.
TEST(FeedTime, EverySentenceRecordedReplaysByteForByte) {
    // Each row's coordinates produce sentences of a known length, and replaying their recording
    // without --interval must reproduce standard output exactly.
    struct Row {
        const char* name;
        QStringList args;
        std::size_t longest;  // the length of its longest sentence with CR LF
    };
    // The first row's extreme coordinates and frame give the longest sentence the feeder can
    // compose, telegram::kLongestSentence with CR LF, which is longer than NMEA's 82.
    const Row rows[] = {
        {"the longest",
         {"-x", "-1e19", "-y", "-1e19", "-z", "-1e19", "--frame", "norte", "--count", "2"},
         telegram::kLongestSentence},
        {"a long one", {"-x", "123456789012345678", "--count", "2"}, 80},
        {"stepped to the end of the coordinates sent",
         {"-x", "-9.9999999999999e18", "-y", "9.999999999999e18", "--step", "-1e12,1e12,0",
          "--count", "3"},
         102},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString log = dir.filePath("recorded.log");
        const FeedRun recorded =
            run(row.args + QStringList{"--interval", "10", "--stdout", "--record", log});
        ASSERT_EQ(recorded.status, 0) << recorded.err;
        const FeedRun replayed = run({"--replay", log, "--stdout"});
        ASSERT_EQ(replayed.status, 0) << replayed.err;
        EXPECT_EQ(replayed.out, recorded.out);
        std::size_t longest = 0;
        for (const Recorded& line : recording(read_file(log.toStdString()))) {
            // The recording stores sentences without CR LF, so 2 is added to compare with lengths
            // counted with it.
            longest = std::max(longest, line.sentence.size() + 2);
        }
        EXPECT_EQ(longest, row.longest);
    }
}

// A coordinate the feeder would not send ends the run before it starts, naming the number.
TEST(FeedTime, CoordinatesBeyondThoseSentAreRefusedAtStart) {
    // 1e309 overflows a double to inf; the message quotes the argument as given and names the
    // value it became.
    const FeedRun result = run({"--stdout", "-x", "1e309", "--count", "1"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(
        result.err.starts_with("quarvel-feed: -x '1e309': inf is outside -1e+19 to 1e+19\n"))
        << result.err;
}

TEST(FeedTime, TimedTrackEndsAfterItsLastRowOrLoops) {
    QTemporaryDir dir;
    const std::string track =
        write_file(dir, "timed.csv", "t,x,y,z,frame\n0,0,0,0\n0.2,10,0,0,este\n0.3,10,10,0\n");
    const QStringList base{
        "--track", QString::fromStdString(track), "--interval", "100", "--start-time", "120000",
        "--stdout"};
    const FeedRun once = run(base);
    ASSERT_EQ(once.status, 0) << once.err;
    std::vector<std::string> seen;
    for (const auto& fields : sentences(once.out)) {
        // Field 1 is the time, field 6 the frame letter, and fields 8 and 9 x and y.
        seen.push_back(fields.at(1) + " " + fields.at(6) + " " + fields.at(8) + "," + fields.at(9));
    }
    // At 0.1 s, halfway between the rows at 0 and 0.2 s, x is interpolated to 5. The run ends at
    // the last row's time, 0.3 s.
    const std::vector<std::string> expected = {"120000.00 H 0.00,0.00", "120000.10 H 5.00,0.00",
                                               "120000.20 E 10.00,0.00", "120000.30 H 10.00,10.00"};
    EXPECT_EQ(seen, expected);
    // With --loop the fifth sentence at 0.4 s is 0.1 s into the 0.3 s track again, so x is 5.00,
    // as in the second sentence.
    const FeedRun looped = run(base + QStringList{"--loop", "--count", "5"});
    ASSERT_EQ(looped.status, 0) << looped.err;
    const auto fifth = sentences(looped.out).at(4);
    EXPECT_EQ(fifth.at(8) + "," + fifth.at(9), "5.00,0.00");
}

}  // namespace
