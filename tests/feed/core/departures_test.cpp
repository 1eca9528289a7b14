// The feeder's fault options, what it refuses and how the plans come together; where jittered
// departures land against the grid; and the summary's lines.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "feed/core/departures.h"
#include "feed/core/summary.h"

namespace {

using namespace std::chrono_literals;
using feed::core::FaultKind;
using feed::core::OutletKind;

// duration_cast truncates toward zero, so waits in 0..40 ms fall on the whole values 0 through 40,
// which is 41 distinct values. Seed 77 fixes the draws, so the set is the same every run.
TEST(Departures, JitteredDeparturesStayBetweenTheTickAndTwiceTheJitterAfterIt) {
    const std::chrono::nanoseconds tick0 = 1000s;
    constexpr auto kInterval = 100ms;
    constexpr auto kJitter = 20ms;
    feed::core::Departures departures(77);
    std::set<std::int64_t> offsets;
    for (std::uint64_t period = 0; period < 5000; ++period) {
        const auto tick = tick0 + kInterval * static_cast<std::int64_t>(period);
        // Both time arguments are the tick itself in every call in these tests.
        const auto wait = departures.plan(tick, tick, kJitter);
        ASSERT_GE(wait, 0ms) << "period " << period << " left before its tick";
        ASSERT_LE(wait, 2 * kJitter) << "period " << period;
        offsets.insert(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
        departures.departed(tick + wait);
    }
    // The set only gets its full 41 values if the jitter reaches both ends of the range over the
    // 5000 periods.
    EXPECT_EQ(offsets.size(), 41u) << "every whole millisecond of -20..+20 around tick + 20 ms";
    EXPECT_EQ(departures.largest_lateness(), 0ns) << "leaving as planned is not late";
}

// Seed 1; with no jitter the seed has nothing to draw for.
TEST(Departures, WithoutJitterEachLeavesAtItsTickAndLatenessIsTheLargestDelay) {
    const std::chrono::nanoseconds tick0 = 50s;
    feed::core::Departures departures(1);
    const std::chrono::microseconds delays[] = {300us, 4000us, 10us};
    for (std::uint64_t period = 0; period < 3; ++period) {
        const auto tick = tick0 + 10ms * static_cast<std::int64_t>(period);
        EXPECT_EQ(departures.plan(tick, tick, std::nullopt), 0ns);
        departures.departed(tick + delays[period]);
    }
    // The delays are 300 µs, 4 ms and 10 µs. The largest, 4 ms, is reported, not their sum of 4.31
    // ms or the last one, 10 µs.
    EXPECT_EQ(departures.largest_lateness(), 4000us);
}

// Each departure lands in the first bucket whose bound it does not pass; an early one is on time.
TEST(Departures, LatenessFallsInTheBucketOfItsBound) {
    using feed::core::kLatenessBounds;
    // Early departures clamp to zero lateness: bucket 0 and nothing added to the sum. A bound is
    // inclusive, so exactly 500 µs stays in bucket 0 while one nanosecond more moves to bucket 1.
    // A 3 s stall lands in no bucket but still counts and adds to the sum.
    struct Row {
        const char* what;
        std::chrono::nanoseconds late;
        std::optional<std::size_t> bucket;  // nullopt: beyond the last bound
        double seconds;                     // added to the sum
    };
    const Row rows[] = {
        {"early", -3ms, 0, 0.0},
        {"on time", 0ns, 0, 0.0},
        {"on the first bound", 500us, 0, 0.0005},
        {"just past it", 500001ns, 1, 0.000500001},
        {"on the last bound", 1s, kLatenessBounds.size() - 1, 1.0},
        {"a stall", 3s, std::nullopt, 3.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        feed::core::Departures departures(1);
        // A fresh Departures per row, so count must be exactly 1.
        departures.plan(10s, 10s, std::nullopt);
        departures.departed(10s + row.late);
        const feed::core::LatenessHistogram& lateness = departures.lateness();
        EXPECT_EQ(lateness.count, 1u);
        EXPECT_DOUBLE_EQ(lateness.sum_seconds, row.seconds);
        for (std::size_t i = 0; i < kLatenessBounds.size(); ++i) {
            // The buckets are not cumulative: exactly one holds the departure. Comparing a nullopt
            // with i is always false, so for the stall every bucket must be 0.
            EXPECT_EQ(lateness.within[i], row.bucket == i ? 1u : 0u) << "bucket " << i;
        }
    }
}

// kind is never set on the serial tally, so it keeps its default and gets no "clients reached"
// part. That part appears only on the TCP line.
TEST(Summary, OneLineForTheRunAndOnePerOutput) {
    feed::core::RunCounters run;
    run.seed = 12;
    run.composed = 1000;
    run.jitter = 5ms;
    run.largest_lateness = 1250us;
    feed::core::OutputTally serial;
    serial.name = "serial /dev/pts/3";
    serial.sent = 990;
    serial.bytes_taken = 65000;
    serial.faults[static_cast<std::size_t>(FaultKind::Drop)] = 10;
    serial.faults[static_cast<std::size_t>(FaultKind::Checksum)] = 7;
    feed::core::OutputTally tcp;
    tcp.name = "tcp";
    tcp.kind = OutletKind::Tcp;
    tcp.sent = 1000;
    tcp.bytes_taken = 132000;
    tcp.clients = 2000;
    run.outputs = {serial, tcp};
    // 1250 µs prints as "1.250 ms" and 5 ms of jitter as "5 ms". Drop was set before checksum, yet
    // checksum is listed first. An output with no faults says "none".
    EXPECT_EQ(feed::core::summary_text(run),
              "quarvel-feed: summary: seed 12, 1000 sentences composed, largest lateness 1.250 ms "
              "against the grid, jitter 5 ms\n"
              "quarvel-feed: summary: serial /dev/pts/3: 990 sent, 65000 bytes taken; faults: "
              "checksum 7, drop 10\n"
              "quarvel-feed: summary: tcp: 1000 sent, 132000 bytes taken, 2000 clients reached; "
              "faults: none\n");
}

}  // namespace
