// The time of a sentence and the timed inputs: the time field's clocks, the --align grid, the
// ISO 8601 stamps, the time options, timed tracks and replayed logs. Sentences are checked by the
// validator that shares no code with the composer or the replay's checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "feed/cli/options.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;

feed::cli::ParseResult parse(std::initializer_list<const char*> args) {
    QStringList list{QStringLiteral("quarvel-feed")};
    for (const char* arg : args) {
        list << QString::fromUtf8(arg);
    }
    return feed::cli::parse_options(list);
}

// Each accepted command line must come back as Action::Run; streaming `text` on failure shows the
// refusal that would otherwise be hidden.
TEST(TimeOptions, AcceptedCombinations) {
    const feed::cli::ParseResult aligned =
        parse({"--utc", "--align", "--phase", "250", "--interval", "1000", "--start-time", "120000",
               "--record", "run.log", "--stdout"});
    ASSERT_EQ(aligned.action, feed::cli::ParseResult::Action::Run) << aligned.text;
    const feed::core::TimeOptions& t = aligned.options.time;
    EXPECT_EQ(t.base, telegram::TimeBase::Utc);
    EXPECT_TRUE(t.align);
    EXPECT_EQ(t.phase, 250ms);
    // --start-time is read as hhmmss, so "120000" is 12:00:00, and 12 × 3600 × 1000 gives 43 200
    // 000 ms from midnight.
    EXPECT_EQ(t.start_ms, 12 * 3600 * 1000);
    EXPECT_EQ(t.record, "run.log");

    // Here "--record -" is accepted because --stdout is absent; the refusal rows show that the two
    // together are refused. A speed of 0.1 is the lowest accepted, since 0.09 is refused.
    const feed::cli::ParseResult replay =
        parse({"--replay", "log.nmea", "--speed", "0.1", "--retime", "--keep-bad", "--loop",
               "--record", "-", "--count", "9"});
    ASSERT_EQ(replay.action, feed::cli::ParseResult::Action::Run) << replay.text;
    EXPECT_EQ(replay.options.time.replay, "log.nmea");
    EXPECT_DOUBLE_EQ(replay.options.time.speed, 0.1);
    EXPECT_TRUE(replay.options.time.retime && replay.options.time.keep_bad &&
                replay.options.time.loop);
    // --keep-bad leaves skip_bad false, and the next parse shows the reverse, so at most one of
    // the two is set.
    EXPECT_FALSE(replay.options.time.skip_bad);
    const feed::cli::ParseResult skip = parse({"--replay", "log.nmea", "--skip-bad"});
    ASSERT_EQ(skip.action, feed::cli::ParseResult::Action::Run) << skip.text;
    EXPECT_TRUE(skip.options.time.skip_bad && !skip.options.time.keep_bad);

    const feed::cli::ParseResult track = parse({"--track", "path.csv", "--loop"});
    ASSERT_EQ(track.action, feed::cli::ParseResult::Action::Run) << track.text;
    EXPECT_TRUE(track.options.time.loop);
}

// Each row names the options its refusal must begin with. A short option is named in long form, so
// -x is reported as "--x".
TEST(TimeOptions, ContradictionsAndBadValuesAreRefusedNamingTheOption) {
    struct Row {
        const char* name;
        std::vector<const char*> args;
        const char* named;
    };
    // The rows cover three kinds of refusal. Some pair an option with one it excludes. Some use an
    // option that is meaningful only beside another, such as --phase without --align. Others give
    // a value out of range, such as a phase equal to the 200 ms interval, a negative phase, or an
    // hour of 25.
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
        {"skip-bad alone", {"--skip-bad"}, "--skip-bad: only with --replay"},
        {"skip-bad with keep-bad",
         {"--replay", "l", "--skip-bad", "--keep-bad"},
         "--skip-bad and --keep-bad: a bad line is either left out or sent, not both"},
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
        // The row's arguments are a vector rather than an initializer list, so the argv is built
        // here instead of through parse(), with the program name in front as before.
        QStringList list{QStringLiteral("quarvel-feed")};
        for (const char* arg : row.args) {
            list << QString::fromUtf8(arg);
        }
        const feed::cli::ParseResult result = feed::cli::parse_options(list);
        EXPECT_EQ(result.action, feed::cli::ParseResult::Action::Refuse);
        // Only the prefix is checked, so the explanation after the named options may change
        // without breaking these rows.
        EXPECT_TRUE(result.text.starts_with(row.named)) << result.text;
    }
}

}  // namespace
