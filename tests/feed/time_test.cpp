// The time of a sentence and the timed inputs: the time field's clocks, the --align grid, the
// ISO 8601 stamps, the time options, timed tracks and replayed logs. Sentences are checked by the
// validator that shares no code with the composer or the replay's checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "feed/options.h"
#include "feed/replay_log.h"
#include "feed/time_field.h"
#include "feed/timed_track.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;
using telegram::ReferenceFrame;

// Nanoseconds in a second: every instant in this file is a count of nanoseconds since the epoch,
// so seconds are scaled by this before they are added to kMidnight.
constexpr std::int64_t kSecond = 1000000000;

// Renders a LocalTime as the text of the time field, so the rows below can compare it with strings
// such as "140509.12".
std::string field_of(const telegram::LocalTime& time) {
    return telegram::format_fixed2(telegram::time_value(time), 9);
}

// 2026-12-12T00:00:00Z, a Saturday, in nanoseconds since the epoch.
constexpr std::int64_t kMidnight = 1797033600LL * kSecond;

// The start time is six digits for hours, minutes and seconds, with an optional one or two
// decimals. For example, "140509.5" is 14×3 600 000 + 5×60 000 + 9 500 = 50 709 500 ms. Hour 24,
// minute 60, second 60, five digits, a bare dot, three decimals, colons, letters and the empty
// string all give no value.
TEST(TimeField, StartTimeIsReadOrRefused) {
    struct Row {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    const Row rows[] = {
        {"000000", 0},
        {"235959.99", 86399990},
        {"140509.5", 50709500},
        {"140509.12", 50709120},
        {"240000", std::nullopt},
        {"126000", std::nullopt},
        {"120060", std::nullopt},
        {"12000", std::nullopt},
        {"120000.", std::nullopt},
        {"120000.123", std::nullopt},
        {"12:00:00", std::nullopt},
        {"", std::nullopt},
        {"1200a0", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(feed::parse_start_time(row.text), row.ms);
    }
}

// The n-th sentence shows start + n × period, folded into one day. From 23:59:58.50, n = 2 at 1 s
// reaches 24:00:00.50 and shows 000000.50, and n = 3 at 250 ms adds 0.75 s, giving 235959.25.
TEST(TimeField, FixedClockStepsOnePeriodPerSentenceAndWrapsAtMidnight) {
    const std::int64_t start = *feed::parse_start_time("235958.50");
    struct Row {
        std::uint64_t n;
        std::chrono::milliseconds period;
        const char* field;
    };
    // The large n checks that the product is folded without losing the remainder: 86 400 000 000 ×
    // 1 s is a whole number of days, so the extra sentence leaves exactly 1 s, which is 235959.50.
    const Row rows[] = {
        {0, 1000ms, "235958.50"},
        {1, 1000ms, "235959.50"},
        {2, 1000ms, "000000.50"},
        {3, 250ms, "235959.25"},
        // A whole day of sentences comes back to the start, however many days pass.
        {86400, 1000ms, "235958.50"},
        {86400ULL * 1000 * 1000 + 1, 1000ms, "235959.50"},
        {1, 86400000ms, "235958.50"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        EXPECT_EQ(field_of(feed::fixed_clock_time(start, row.n, row.period)), row.field);
    }
}

// 14:05:09.123456789 UTC is shown to hundredths as 140509.12. Under a zone 5 h behind UTC, the
// local base shows 09:05 and an offset of −18 000 s.
TEST(TimeField, TimeOfDayInUtcAndInTheLocalZone) {
    const std::int64_t at = kMidnight + (14 * 3600 + 5 * 60 + 9) * kSecond + 123456789;
    EXPECT_EQ(field_of(feed::time_of_day_at(at, feed::TimeBase::Utc)), "140509.12");
    // Lisbon is on UTC in December, New York five hours behind.
    const char* previous = std::getenv("TZ");
    // TZ is saved and put back afterwards, with tzset() after each change, so later tests in the
    // process see the zone they started with.
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    EXPECT_EQ(field_of(feed::time_of_day_at(at, feed::TimeBase::Local)), "090509.12");
    EXPECT_EQ(feed::utc_offset_seconds(at, feed::TimeBase::Local), -5 * 3600);
    EXPECT_EQ(feed::utc_offset_seconds(at, feed::TimeBase::Utc), 0);
    if (previous) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// The grid is made of the points local midnight + phase + k × period. The function returns the
// first point strictly after the given instant, and the grid restarts at every midnight.
TEST(TimeField, GridPointsAreMultiplesOfThePeriodFromMidnight) {
    struct Row {
        const char* name;
        std::int64_t after;  // from kMidnight (UTC)
        std::int64_t offset_seconds;
        std::int64_t period;
        std::int64_t phase;
        std::int64_t expected;  // from kMidnight
    };
    // A millisecond in nanoseconds.
    constexpr std::int64_t ms = 1000000;
    // Traced examples. With 7 s steps the last point before midnight is 12 342 × 7 = 86 394 s, so
    // 86 390 goes to 86 394, while 86 399 goes to midnight rather than to 86 401. At −5 h, local
    // midnight falls at 05:00 UTC, so 05:00:01 goes to 05:00:07.
    const Row rows[] = {
        {"next whole second", 5 * kSecond + 300 * ms, 0, kSecond, 0, 6 * kSecond},
        {"on a point: the one after", 5 * kSecond, 0, kSecond, 0, 6 * kSecond},
        {"phase shifts the grid", 5 * kSecond + 300 * ms, 0, kSecond, 250 * ms,
         6 * kSecond + 250 * ms},
        {"phase ahead of now", 5 * kSecond + 100 * ms, 0, kSecond, 250 * ms,
         5 * kSecond + 250 * ms},
        {"200 ms", 5 * kSecond + 10 * ms, 0, 200 * ms, 0, 5 * kSecond + 200 * ms},
        // 7 s does not divide the day: the grid starts again at midnight.
        {"restarts at midnight", 86399 * kSecond, 0, 7 * kSecond, 0, 86400 * kSecond},
        {"before midnight", 86390 * kSecond, 0, 7 * kSecond, 0, 86394 * kSecond},
        // Local midnight is 5 h after UTC midnight at UTC-5; 7 s counts from there.
        {"local midnight", 5 * 3600 * kSecond + 1 * kSecond, -5 * 3600, 7 * kSecond, 0,
         5 * 3600 * kSecond + 7 * kSecond},
        {"before the epoch's day start", -500 * ms, 0, kSecond, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(feed::next_grid_point(kMidnight + row.after, row.offset_seconds, row.period,
                                        row.phase) -
                      kMidnight,
                  row.expected);
    }
}

// Stamps are written with six decimals, so the 789 ns beyond the microsecond are cut. The parser
// accepts a T or a space between date and time, Z, ±hh:mm or ±hhmm offsets, no zone (read as UTC
// here), and bare epoch seconds: 1 797 033 600 + 50 709 = 1 797 084 309.
TEST(TimeField, IsoStampsRoundTrip) {
    const std::int64_t at = kMidnight + (14 * 3600 + 5 * 60 + 9) * kSecond + 123456789;
    EXPECT_EQ(feed::iso8601_utc(at), "2026-12-12T14:05:09.123456Z");
    EXPECT_EQ(feed::iso8601_utc(0), "1970-01-01T00:00:00.000000Z");
    struct Row {
        const char* text;
        std::optional<std::int64_t> ns;
    };
    // A text with fewer digits than nanoseconds parses to an earlier instant, not a rounded one:
    // six decimals land 789 ns before `at`, and none land 123 456 789 ns before it.
    const Row rows[] = {
        {"2026-12-12T14:05:09.123456Z", at - 789},
        {"2026-12-12T14:05:09.123456789Z", at},
        {"2026-12-12 14:05:09.123456789", at},
        {"2026-12-12T15:05:09.123456789+01:00", at},
        {"2026-12-12T09:05:09.123456789-0500", at},
        {"2026-12-12T14:05:09Z", at - 123456789},
        {"1797084309.123456789", at},
        {"0", 0},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-12-12T24:00:00Z", std::nullopt},
        {"2026-12-12T14:05:09.Z", std::nullopt},
        {"2026-12-12T14:05:09+1", std::nullopt},
        {"2026-12-12T14:05:09 junk", std::nullopt},
        {"-5", std::nullopt},
        {"12.5s", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(feed::parse_log_time(row.text), row.ns);
    }
}

// Puts the program name first, as argv[0], because parse_options reads the list the way a command
// line arrives.
feed::ParseResult parse(std::initializer_list<const char*> args) {
    QStringList list{QStringLiteral("quarvel-feed")};
    for (const char* arg : args) {
        list << QString::fromUtf8(arg);
    }
    return feed::parse_options(list);
}

// Each group must reach Run, and the parsed values must land in options.time. For example,
// "120000" becomes start_ms = 12 × 3600 × 1000.
TEST(TimeOptions, AcceptedCombinations) {
    const feed::ParseResult aligned =
        parse({"--utc", "--align", "--phase", "250", "--interval", "1000", "--start-time", "120000",
               "--record", "run.log", "--stdout"});
    ASSERT_EQ(aligned.action, feed::ParseResult::Action::Run) << aligned.text;
    const feed::TimeOptions& t = aligned.options.time;
    EXPECT_EQ(t.base, feed::TimeBase::Utc);
    EXPECT_TRUE(t.align);
    EXPECT_EQ(t.phase, 250ms);
    EXPECT_EQ(t.start_ms, 12 * 3600 * 1000);
    EXPECT_EQ(t.record, "run.log");

    const feed::ParseResult replay =
        parse({"--replay", "log.nmea", "--speed", "0.1", "--retime", "--keep-bad", "--loop",
               "--record", "-", "--count", "9"});
    ASSERT_EQ(replay.action, feed::ParseResult::Action::Run) << replay.text;
    EXPECT_EQ(replay.options.time.replay, "log.nmea");
    EXPECT_DOUBLE_EQ(replay.options.time.speed, 0.1);
    EXPECT_TRUE(replay.options.time.retime && replay.options.time.keep_bad &&
                replay.options.time.loop);

    const feed::ParseResult track = parse({"--track", "path.csv", "--loop"});
    ASSERT_EQ(track.action, feed::ParseResult::Action::Run) << track.text;
    EXPECT_TRUE(track.options.time.loop);
}

// The refusal text must begin with the option or pair of options at fault. Note that the short -x
// is named as "--x".
TEST(TimeOptions, ContradictionsAndBadValuesAreRefusedNamingTheOption) {
    struct Row {
        const char* name;
        std::vector<const char*> args;
        const char* named;
    };
    // Phase must lie in [0, interval): 200 with a 200 ms interval is refused, as is −1. Speed is
    // refused below 0.1 and above 100, as the rows 0.09 and 100.5 show.
    const Row rows[] = {
        {"replay with a track", {"--replay", "l", "--track", "t"}, "--replay and --track"},
        {"replay with a step", {"--replay", "l", "--step", "1,1,1"}, "--replay and --step"},
        {"replay with -x", {"--replay", "l", "-x", "1"}, "--replay and --x"},
        {"replay with a frame", {"--replay", "l", "--frame", "este"}, "--replay and --frame"},
        {"replay with a fixed clock",
         {"--replay", "l", "--start-time", "120000"},
         "--replay and --start-time"},
        {"replay with align", {"--replay", "l", "--align"}, "--replay and --align"},
        {"speed alone", {"--speed", "2"}, "--speed: only with --replay"},
        {"retime alone", {"--retime"}, "--retime: only with --replay"},
        {"keep-bad alone", {"--keep-bad"}, "--keep-bad: only with --replay"},
        {"speed too low", {"--replay", "l", "--speed", "0.09"}, "--speed '0.09'"},
        {"speed too high", {"--replay", "l", "--speed", "100.5"}, "--speed '100.5'"},
        {"speed not a number", {"--replay", "l", "--speed", "fast"}, "--speed 'fast'"},
        {"phase without align", {"--phase", "10"}, "--phase: only with --align"},
        {"phase of a whole period",
         {"--align", "--interval", "200", "--phase", "200"},
         "--phase '200'"},
        {"negative phase", {"--align", "--phase", "-1"}, "--phase '-1'"},
        {"bad start time", {"--start-time", "25"}, "--start-time '25'"},
        {"record and stdout on stdout", {"--record", "-", "--stdout"}, "--record - and --stdout"},
        {"empty record name", {"--record", ""}, "--record: the file name is empty"},
        {"loop alone", {"--loop"}, "--loop: only with --track or --replay"},
        {"loop of standard input", {"--track", "-", "--loop"}, "--loop: standard input"},
        {"loop of a replayed standard input",
         {"--replay", "-", "--loop"},
         "--loop: standard input"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built by hand rather than through parse(), because the rows hold a vector and that
        // helper takes only an initializer_list.
        QStringList list{QStringLiteral("quarvel-feed")};
        for (const char* arg : row.args) {
            list << QString::fromUtf8(arg);
        }
        const feed::ParseResult result = feed::parse_options(list);
        EXPECT_EQ(result.action, feed::ParseResult::Action::Refuse);
        EXPECT_TRUE(result.text.starts_with(row.named)) << result.text;
    }
}

// A track is timed only when its first line that is neither blank nor a comment is a header naming
// t. Names are read with surrounding spaces trimmed and regardless of case, so " T , X" counts,
// while a header on the second line does not.
TEST(TimedTrack, HeaderDecidesAndRowsAreRead) {
    EXPECT_FALSE(feed::has_time_header("1,2,3\nt,x,y,z\n"));
    EXPECT_TRUE(feed::has_time_header("# path\n\n T , X,y,z\n0,1,2,3\n"));
    const feed::TimedTrackResult plain = feed::parse_timed_track("1,2,3\n");
    EXPECT_FALSE(plain.timed);
    EXPECT_EQ(plain.error, "");

    // Rows may end in CR LF and carry spaces around numbers. An empty or absent frame field gives
    // nullopt, and "este" reads as East.
    const feed::TimedTrackResult result =
        feed::parse_timed_track("t,x,y,z,frame\r\n0,1,2,3\r\n0.5, 2,3,4 ,este\r\n2,3,4,5,\r\n");
    ASSERT_EQ(result.error, "");
    ASSERT_TRUE(result.timed);
    const std::vector<feed::TimedRow> expected = {{0, 1, 2, 3, std::nullopt},
                                                  {0.5, 2, 3, 4, ReferenceFrame::East},
                                                  {2, 3, 4, 5, std::nullopt}};
    EXPECT_EQ(result.rows, expected);
}

TEST(TimedTrack, BadTracksAreRefusedWithTheirLineNumber) {
    struct Row {
        const char* name;
        const char* content;
        const char* error;
    };
    const Row rows[] = {
        {"t not first", "x,y,z,t\n1,2,3,0\n", "line 1: a header naming t must read"},
        {"unknown column", "t,x,y,h\n", "line 1: a header naming t must read"},
        {"t repeats", "t,x,y,z\n0,1,1,1\n1,2,2,2\n1,3,3,3\n",
         "line 4: t does not increase (1 after 1)"},
        {"t goes back", "t,x,y,z\n# c\n2,1,1,1\n\n1,2,2,2\n", "line 5: t does not increase"},
        {"negative t", "t,x,y,z\n-1,0,0,0\n", "line 2: t is below 0"},
        {"t not a number", "t,x,y,z\nsoon,0,0,0\n", "line 2: t is not a number"},
        {"frame without its column", "t,x,y,z\n0,0,0,0,proa\n", "line 2: too many fields"},
        {"unknown frame", "t,x,y,z,frame\n0,0,0,0,sul\n", "line 2: frame is not proa"},
        {"missing field", "t,x,y,z\n0,0,0\n", "line 2: missing fields"},
        {"header only", "t,x,y,z\n", "no rows after the header"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::TimedTrackResult result = feed::parse_timed_track(row.content);
        EXPECT_TRUE(result.timed);
        EXPECT_TRUE(result.rows.empty());
        EXPECT_TRUE(result.error.starts_with(row.error)) << result.error;
    }
}

// Shows a position as its frame's letter and x, y, z to two decimals, or "end" once the track
// gives no position.
std::string at(const feed::TimedTrack& track, std::chrono::milliseconds elapsed) {
    const std::optional<feed::Position> p = track.at(elapsed);
    if (!p) {
        return "end";
    }
    return std::string(1, telegram::names_of(p->frame).letter) + " " +
           telegram::format_fixed2(p->x) + "," + telegram::format_fixed2(p->y) + "," +
           telegram::format_fixed2(p->z);
}

// The rows sit at 1, 2 and 4 s. Between two rows the position is linear, and at 1 500 ms it is
// halfway between (0,0,10) and (10,−10,10). The frame comes from the row at or before the instant,
// and the East given to the track stands in where that row has none, so the first row's position
// is held before 1 s.
TEST(TimedTrack, PositionsAreInterpolatedAndFramesHeldFromTheRowBefore) {
    const std::vector<feed::TimedRow> rows = {{1, 0, 0, 10, std::nullopt},
                                              {2, 10, -10, 10, ReferenceFrame::North},
                                              {4, 20, -10, 0, std::nullopt}};
    const feed::TimedTrack stop(rows, ReferenceFrame::East, feed::TrackEnd::Stop);
    const feed::TimedTrack loop(rows, ReferenceFrame::East, feed::TrackEnd::Loop);
    struct Row {
        std::chrono::milliseconds elapsed;
        const char* stopping;
        const char* looping;
    };
    // The loop repeats every 4 s counted from 0, not from the first row. So 4 000 ms looks like 0
    // ms, and 9 500 ms looks like 1 500 ms. Stopping keeps the last row only up to its own time.
    const Row table[] = {
        {0ms, "E 0.00,0.00,10.00", "E 0.00,0.00,10.00"},  // before the first row: held
        {1000ms, "E 0.00,0.00,10.00", "E 0.00,0.00,10.00"},
        {1500ms, "E 5.00,-5.00,10.00", "E 5.00,-5.00,10.00"},
        {1999ms, "E 9.99,-9.99,10.00", "E 9.99,-9.99,10.00"},
        {2000ms, "N 10.00,-10.00,10.00", "N 10.00,-10.00,10.00"},
        {3000ms, "N 15.00,-10.00,5.00", "N 15.00,-10.00,5.00"},
        {4000ms, "E 20.00,-10.00,0.00", "E 0.00,0.00,10.00"},  // looping: 4 s is 0 s again
        {4001ms, "end", "E 0.00,0.00,10.00"},
        {9500ms, "end", "E 5.00,-5.00,10.00"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.elapsed.count());
        EXPECT_EQ(at(stop, row.elapsed), row.stopping);
        EXPECT_EQ(at(loop, row.elapsed), row.looping);
        EXPECT_EQ(stop.ended_at(row.elapsed), std::string(row.stopping) == "end");
        EXPECT_FALSE(loop.ended_at(row.elapsed));
    }
}

TEST(ReplayLog, KindsAndLines) {
    const feed::ReplayLog timed = feed::parse_replay_log(
        "# recorded\r\n"
        "2026-12-12T14:05:09.000000Z\t$PXTQSSB,140509.00,B31,A,ExD,C,H,F,0.00,0.00,0.00,8.42,N,,"
        "*1D\r\n"
        "\n"
        "2026-12-12T14:05:09.250000Z\t$GPZDA,140509.25,12,12,2026,00,00*6E\r\n",
        false);
    ASSERT_EQ(timed.error, "");
    EXPECT_EQ(timed.kind, feed::LogKind::Timed);
    ASSERT_EQ(timed.lines.size(), 2u);
    EXPECT_EQ(timed.lines[1].time_ns - timed.lines[0].time_ns, 250000000);
    EXPECT_EQ(timed.lines[1].line, 4u);
    EXPECT_EQ(timed.lines[1].sentence, "$GPZDA,140509.25,12,12,2026,00,00*6E");

    const feed::ReplayLog plain = feed::parse_replay_log(
        "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\n"
        "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\n",
        false);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.kind, feed::LogKind::Plain);
    EXPECT_EQ(plain.lines.size(), 2u);
}

// Keep-bad lets through only checksum faults: a wrong or missing checksum. Malformed lines,
// lengths, control characters, mixed plain and timed lines, bad or backward times and empty logs
// are refused either way. Lowercase hex checksum digits are accepted even in strict mode.
TEST(ReplayLog, BadLinesAreRefusedWithTheirLineNumberUnlessKept) {
    const std::string good = "$GPZDA,140509.25,12,12,2026,00,00*6E";
    // 7 + 71 + 1 + 2 = 81 characters, or 83 once CR LF is counted, one past what the check allows.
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
        {"83 characters with CR LF", long_line + "00\n", "line 1: 83 characters",
         "line 1: 83 characters"},
        {"a control character", "$GP\x01ZDA*00\n", "line 1: a character", "line 1: a character"},
        {"plain then timed", good + "\n0\t" + good + "\n", "line 2: a tab in a plain log",
         "line 2: a tab in a plain log"},
        {"timed then plain", "0\t" + good + "\n" + good + "\n", "line 2: no tab", "line 2: no tab"},
        {"bad time", "yesterday\t" + good + "\n", "line 1: the time 'yesterday'",
         "line 1: the time 'yesterday'"},
        {"time goes back", "5\t" + good + "\n4.5\t" + good + "\n", "line 2: the time goes back",
         "line 2: the time goes back"},
        {"nothing to send", "# only\n\n", "no lines to send", "no lines to send"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::ReplayLog strict = feed::parse_replay_log(row.content, false);
        EXPECT_TRUE(strict.error.starts_with(row.error)) << strict.error;
        EXPECT_EQ(strict.error.empty(), std::string(row.error).empty()) << strict.error;
        const feed::ReplayLog kept = feed::parse_replay_log(row.content, true);
        EXPECT_TRUE(kept.error.starts_with(row.kept_error)) << kept.error;
        EXPECT_EQ(kept.error.empty(), std::string(row.kept_error).empty()) << kept.error;
    }
}

// Only PXTQSSB sentences get the new time and a recomputed checksum, even when the old checksum
// was wrong. Any other sentence comes back unchanged.
TEST(ReplayLog, RetimeSetsTheTimeAndAFreshChecksumOfPxtqssbOnly) {
    const telegram::LocalTime time{9, 8, 7, 650};
    struct Row {
        const char* name;
        const char* sentence;
        const char* field;  // field 1 after retiming; nullptr: unchanged
    };
    const Row rows[] = {
        {"ours", "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32", "090807.65"},
        {"ours with a bad checksum",
         "$PXTQSSB,140509.12,B31,A,ExD,C,N,F,1.00,2.00,3.00,8.42,N,,*00", "090807.65"},
        {"another sentence", "$GPZDA,140509.25,12,12,2026,00,00*6E", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string retimed = feed::retime_sentence(row.sentence, time);
        if (row.field == nullptr) {
            EXPECT_EQ(retimed, row.sentence);
            continue;
        }
        const test_support::TelegramCheck check = test_support::check_telegram(retimed + "\r\n");
        ASSERT_TRUE(check.ok) << check.why << ": " << retimed;
        EXPECT_EQ(check.fields[1], row.field);
        // Everything but the time and the checksum is as it was.
        const std::string original(row.sentence);
        // Offset 18 skips "$PXTQSSB," and the nine-character time. Subtracting 21 also drops the
        // trailing "*hh", so only the fields between time and checksum are compared.
        EXPECT_EQ(retimed.substr(18, retimed.size() - 21),
                  original.substr(18, original.size() - 21));
    }
}

// Offsets run from the first line, and each gap is the gap between the stamps divided by the
// speed.
TEST(ReplayLog, ScheduleKeepsScaledGapsAndLoops) {
    const feed::ReplayLog timed =
        feed::parse_replay_log("10\t$A*41\n10.5\t$B*42\n10.5\t$C*43\n12\t$D*44\n", false);
    ASSERT_EQ(timed.error, "");
    // The schedule is taken by value, so each call replays from the start; -1 marks the point
    // where next() gives nothing.
    const auto offsets = [](feed::ReplaySchedule schedule, std::size_t n) {
        std::vector<std::int64_t> ms;
        for (std::size_t i = 0; i < n; ++i) {
            const auto due = schedule.next();
            ms.push_back(due ? due->offset.count() / 1000000 : -1);
        }
        return ms;
    };
    // Stamps 10, 10.5, 10.5 and 12 give 0, 500, 500 and 2 000 ms; equal stamps share an offset,
    // and without the loop the log ends.
    EXPECT_EQ(offsets(feed::ReplaySchedule(timed, 1.0, 1000ms, false), 5),
              (std::vector<std::int64_t>{0, 500, 500, 2000, -1}));
    // At speed 2 the gaps halve. The loop then restarts 500 ms after the last line, which is the 1
    // 000 ms argument halved, so the next pass runs 1 500, 1 750.
    EXPECT_EQ(offsets(feed::ReplaySchedule(timed, 2.0, 1000ms, true), 6),
              (std::vector<std::int64_t>{0, 250, 250, 1000, 1500, 1750}));
    const feed::ReplayLog plain = feed::parse_replay_log("$A*41\n$B*42\n", false);
    ASSERT_EQ(plain.error, "");
    // A plain log has no stamps, so its lines are spaced by the 1 000 ms argument over the speed:
    // 100 ms at speed 10, continuing past the end when looped.
    EXPECT_EQ(offsets(feed::ReplaySchedule(plain, 10.0, 1000ms, true), 4),
              (std::vector<std::int64_t>{0, 100, 200, 300}));
}

}  // namespace
