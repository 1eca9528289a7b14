// The feeder's fault options, what it refuses and how the plans come together; where jittered
// departures land against the grid; and the summary's lines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "feed/departures.h"
#include "feed/options.h"
#include "feed/summary.h"

namespace {

using namespace std::chrono_literals;
using outlets::FaultKind;
using outlets::OutletKind;

// Puts a program name first, where argv[0] would be, and converts each argument from UTF-8. Only
// the parser runs; no process is started.
feed::ParseResult parse(std::vector<const char*> args) {
    QStringList list{QStringLiteral("quarvel-feed")};
    for (const char* arg : args) {
        list << QString::fromUtf8(arg);
    }
    return feed::parse_options(list);
}

// Reads the plan at the outlet kind's underlying value, so the kinds passed here must be ones the
// plans array covers.
const outlets::FaultPlan& plan_of(const feed::ParseResult& parsed, OutletKind outlet) {
    return parsed.options.faults.plans[static_cast<std::size_t>(outlet)];
}

// Each row is a command line the parser must refuse. The refusal text must begin with the option
// and its value as quoted, contain part of the reason, and hold no newline at all.
TEST(FaultOptions, BadFaultsAreRefusedInOneLineNamingTheOption) {
    struct Row {
        const char* name;
        std::vector<const char*> args;
        const char* named;  // the option as given, in the line
        const char* why;    // part of the reason
    };
    // In the "jitter of half the period" row, 50 ms against --interval 100 is refused because it
    // equals half of 100 rather than staying under it. For "the same fault twice", the second
    // --fault is the one named. For the seed of 2^64, only "--seed" must open the text, not the
    // quoted value.
    const Row rows[] = {
        {"unknown kind", {"--fault", "bogus:0.1"}, "--fault 'bogus:0.1'", "no fault named"},
        {"unknown output",
         {"--fault", "radio/drop:0.1"},
         "--fault 'radio/drop:0.1'",
         "no output named 'radio'"},
        {"chance above 1", {"--fault", "checksum:1.5"}, "--fault 'checksum:1.5'", "0 to 1"},
        {"negative chance", {"--fault", "drop:-0.1"}, "--fault 'drop:-0.1'", "0 to 1"},
        {"chance not a number", {"--fault", "noise:often"}, "--fault 'noise:often'", "0 to 1"},
        {"negative jitter", {"--fault", "jitter:-5"}, "--fault 'jitter:-5'", "0 or more"},
        {"jitter without a value", {"--fault", "jitter"}, "--fault 'jitter'", "jitter:MS"},
        {"jitter of half the period",
         {"--interval", "100", "--fault", "jitter:50"},
         "--fault 'jitter:50'",
         "under half the period (100 ms)"},
        {"jitter for one output",
         {"--fault", "tcp/jitter:5"},
         "--fault 'tcp/jitter:5'",
         "every output shares"},
        {"negative silence",
         {"--fault", "silence:-5/60"},
         "--fault 'silence:-5/60'",
         "SECONDS/EVERY"},
        {"silence as long as its period",
         {"--fault", "silence:60/60"},
         "--fault 'silence:60/60'",
         "SECONDS/EVERY"},
        {"silence without a period",
         {"--fault", "silence:5"},
         "--fault 'silence:5'",
         "SECONDS/EVERY"},
        {"reset on the serial line",
         {"--fault", "serial/reset:0.1"},
         "--fault 'serial/reset:0.1'",
         "TCP clients only"},
        {"close on standard output",
         {"--stdout", "--fault", "stdout/close:0.1"},
         "--fault 'stdout/close:0.1'",
         "TCP clients only"},
        {"reset without a TCP server",
         {"--no-tcp", "--fault", "reset:0.1"},
         "--fault 'reset:0.1'",
         "--no-tcp"},
        {"an output that is not given",
         {"--fault", "serial/drop:0.1"},
         "--fault 'serial/drop:0.1'",
         "no --serial"},
        {"the same fault twice",
         {"--fault", "drop:0.1", "--fault", "drop:0.2"},
         "--fault 'drop:0.2'",
         "given twice"},
        {"seed not a number", {"--seed", "-1"}, "--seed '-1'", "whole number"},
        {"seed beyond 64 bits", {"--seed", "18446744073709551616"}, "--seed", "whole number"},
    };
    for (const Row& row : rows) {
        // Tags any failure below with the row's name, because every row runs in the same test.
        SCOPED_TRACE(row.name);
        const feed::ParseResult parsed = parse(row.args);
        // An ASSERT returns from the whole test, so the first row that is not refused ends the
        // loop and leaves the later rows unchecked.
        ASSERT_EQ(parsed.action, feed::ParseResult::Action::Refuse);
        // For example, the text for "bogus:0.1" must start with --fault 'bogus:0.1'.
        EXPECT_TRUE(parsed.text.starts_with(row.named)) << parsed.text;
        EXPECT_NE(parsed.text.find(row.why), std::string::npos) << parsed.text;
        // A trailing newline would fail this too: the text is one line without its line end.
        EXPECT_EQ(parsed.text.find('\n'), std::string::npos) << parsed.text;
    }
}

// The general checksum of 0.25 reaches serial, TCP and standard output, while UDP keeps its own
// 0.75. "serial/garble:0" is given before --serial, so a fault may come ahead of the output it
// names. The unprefixed reset lands on the TCP plan.
TEST(FaultOptions, AnOutputsOwnFaultWinsThereAndTheRestFollowTheGeneralOne) {
    const feed::ParseResult parsed = parse({"--stdout",
                                            "--udp",
                                            "127.0.0.1:9",
                                            "--fault",
                                            "serial/garble:0",
                                            "--serial",
                                            "/dev/null",
                                            "--fault",
                                            "checksum:0.25",
                                            "--fault",
                                            "udp/checksum:0.75",
                                            "--fault",
                                            "nocr",
                                            "--fault",
                                            "tcp/silence:5/60",
                                            "--fault",
                                            "reset:0.01",
                                            "--seed",
                                            "18446744073709551615",
                                            "--summary"});
    // Prints the parser's text on failure, since a refusal says what it disliked.
    ASSERT_EQ(parsed.action, feed::ParseResult::Action::Run) << parsed.text;
    const auto& faults = parsed.options.faults;
    // The largest 64-bit unsigned value is accepted; one more is refused in the rows above.
    EXPECT_EQ(faults.seed, 18446744073709551615u);
    EXPECT_TRUE(faults.summary);
    // No jitter was asked for, so the run-wide jitter stays unset.
    EXPECT_FALSE(faults.jitter);
    // The output's own fault wins over the general checksum:0.25 given before it.
    EXPECT_EQ(plan_of(parsed, OutletKind::Udp).of(FaultKind::Checksum), 0.75);
    // The general faults apply to each of these three outputs alike.
    for (const OutletKind outlet : {OutletKind::Serial, OutletKind::Tcp, OutletKind::Stdout}) {
        SCOPED_TRACE(std::string(outlets::outlet_kind_name(outlet)));
        EXPECT_EQ(plan_of(parsed, outlet).of(FaultKind::Checksum), 0.25);
        EXPECT_EQ(plan_of(parsed, outlet).of(FaultKind::NoCr), 1.0) << "no value: every sentence";
        // A fault never given keeps a chance of zero.
        EXPECT_EQ(plan_of(parsed, outlet).of(FaultKind::Drop), 0.0);
        // Only TCP was given "tcp/silence:5/60", so only its plan holds a silence.
        EXPECT_EQ(plan_of(parsed, outlet).silence.has_value(), outlet == OutletKind::Tcp);
    }
    // Reset was given without an output, yet it shows up on the TCP plan.
    EXPECT_EQ(plan_of(parsed, OutletKind::Tcp).of(FaultKind::Reset), 0.01);
    // "5/60" reads as 5 seconds of silence in every 60 seconds.
    EXPECT_EQ(plan_of(parsed, OutletKind::Tcp).silence->length, 5s);
    EXPECT_EQ(plan_of(parsed, OutletKind::Tcp).silence->every, 60s);
}

// Jitter is run-wide, not a per-output fault, so "jitter:10" sets the jitter but leaves every
// chance at zero and no silence. No seed is set because none was given.
TEST(FaultOptions, NoFaultsAndNoSeedLeaveEveryPlanEmpty) {
    const feed::ParseResult parsed = parse({"--stdout", "--fault", "jitter:10"});
    ASSERT_EQ(parsed.action, feed::ParseResult::Action::Run) << parsed.text;
    EXPECT_FALSE(parsed.options.faults.seed);
    EXPECT_EQ(parsed.options.faults.jitter, 10ms);
    for (const outlets::FaultPlan& plan : parsed.options.faults.plans) {
        // Every fault kind's chance in every plan is checked, including outputs that were never
        // named.
        for (const double chance : plan.chance) {
            EXPECT_EQ(chance, 0.0);
        }
        EXPECT_FALSE(plan.silence);
    }
}

// With 20 ms of jitter, each departure is tick + 20 ms ± 20 ms, so it lands from 0 to 40 ms after
// its tick and never before it. Over 5000 periods, each whole millisecond from 0 to 40 should turn
// up.
TEST(Departures, JitteredDeparturesStayBetweenTheTickAndTwiceTheJitterAfterIt) {
    // An arbitrary steady-clock point; only the differences from it matter.
    const auto tick0 = std::chrono::steady_clock::time_point(1000s);
    constexpr auto kInterval = 100ms;
    constexpr auto kJitter = 20ms;
    feed::Departures departures(kInterval, kJitter, 77);
    // Anchors the grid at tick0 before the first plan.
    departures.start(tick0);
    std::set<std::int64_t> offsets;
    for (std::uint64_t period = 0; period < 5000; ++period) {
        const auto tick = tick0 + kInterval * static_cast<std::int64_t>(period);
        // The wait is counted from this period's tick, not from the previous departure.
        const auto wait = departures.plan(period, tick);
        ASSERT_GE(wait, 0ms) << "period " << period << " left before its tick";
        ASSERT_LE(wait, 2 * kJitter) << "period " << period;
        // duration_cast truncates, so a wait of 19.7 ms counts as 19. The set keeps only distinct
        // values.
        offsets.insert(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
        // Reports leaving exactly when planned, so any lateness would come from the class itself.
        departures.departed(tick + wait);
    }
    // 0 through 40 inclusive makes 41 values.
    EXPECT_EQ(offsets.size(), 41u) << "every whole millisecond of -20..+20 around tick + 20 ms";
    EXPECT_EQ(departures.largest_lateness(), 0ns) << "leaving as planned is not late";
}

// Without jitter every plan is zero. Lateness is each departure's delay past its own tick, and the
// largest one is kept: of 300 µs, 4000 µs and 10 µs, 4000 µs stays even after the smaller 10 µs
// that follows it.
TEST(Departures, WithoutJitterEachLeavesAtItsTickAndLatenessIsTheLargestDelay) {
    const auto tick0 = std::chrono::steady_clock::time_point(50s);
    feed::Departures departures(10ms, std::nullopt, 1);
    departures.start(tick0);
    const std::chrono::microseconds delays[] = {300us, 4000us, 10us};
    for (std::uint64_t period = 0; period < 3; ++period) {
        const auto tick = tick0 + 10ms * static_cast<std::int64_t>(period);
        EXPECT_EQ(departures.plan(period, tick), 0ns);
        departures.departed(tick + delays[period]);
    }
    EXPECT_EQ(departures.largest_lateness(), 4000us);
}

// 1250 µs prints as "1.250 ms", with three decimals. An output's faults are listed with their
// counts; drop is set before checksum, yet checksum prints first. An output whose faults are all
// zero reads "faults: none". Serial leaves clients at its default and gets no clients part, while
// TCP with 2000 gets "2000 clients reached". Each line ends with a newline.
TEST(Summary, OneLineForTheRunAndOnePerOutput) {
    // The summary is built only from these counters, so the run line's numbers are the ones set
    // here.
    feed::RunCounters run;
    run.seed = 12;
    run.composed = 1000;
    run.jitter = 5ms;
    run.largest_lateness = 1250us;
    outlets::OutletCounters serial{.name = "serial /dev/pts/3", .sent = 990, .bytes = 65000};
    serial.faults[static_cast<std::size_t>(FaultKind::Drop)] = 10;
    serial.faults[static_cast<std::size_t>(FaultKind::Checksum)] = 7;
    outlets::OutletCounters tcp{.name = "tcp", .sent = 1000, .bytes = 132000, .clients = 2000};
    run.outputs = {serial, tcp};
    EXPECT_EQ(feed::summary_text(run),
              "quarvel-feed: summary: seed 12, 1000 sentences composed, largest lateness 1.250 ms "
              "against the grid, jitter 5 ms\n"
              "quarvel-feed: summary: serial /dev/pts/3: 990 sent, 65000 bytes taken; faults: "
              "checksum 7, drop 10\n"
              "quarvel-feed: summary: tcp: 1000 sent, 132000 bytes taken, 2000 clients reached; "
              "faults: none\n");
}

}  // namespace
