// The feeder's fault options, what it refuses and how the plans come together; where jittered
// departures land against the grid; and the summary's lines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "feed/core/departures.h"
#include "feed/core/summary.h"

namespace {

using namespace std::chrono_literals;
using feed::core::FaultKind;
using feed::core::OutletKind;

TEST(Departures, JitteredDeparturesStayBetweenTheTickAndTwiceTheJitterAfterIt) {
    const std::chrono::nanoseconds tick0 = 1000s;
    constexpr auto kInterval = 100ms;
    constexpr auto kJitter = 20ms;
    feed::core::Departures departures(kJitter, 77);
    std::set<std::int64_t> offsets;
    for (std::uint64_t period = 0; period < 5000; ++period) {
        const auto tick = tick0 + kInterval * static_cast<std::int64_t>(period);
        const auto wait = departures.plan(tick, tick);
        ASSERT_GE(wait, 0ms) << "period " << period << " left before its tick";
        ASSERT_LE(wait, 2 * kJitter) << "period " << period;
        offsets.insert(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
        departures.departed(tick + wait);
    }
    EXPECT_EQ(offsets.size(), 41u) << "every whole millisecond of -20..+20 around tick + 20 ms";
    EXPECT_EQ(departures.largest_lateness(), 0ns) << "leaving as planned is not late";
}

TEST(Departures, WithoutJitterEachLeavesAtItsTickAndLatenessIsTheLargestDelay) {
    const std::chrono::nanoseconds tick0 = 50s;
    feed::core::Departures departures(std::nullopt, 1);
    const std::chrono::microseconds delays[] = {300us, 4000us, 10us};
    for (std::uint64_t period = 0; period < 3; ++period) {
        const auto tick = tick0 + 10ms * static_cast<std::int64_t>(period);
        EXPECT_EQ(departures.plan(tick, tick), 0ns);
        departures.departed(tick + delays[period]);
    }
    EXPECT_EQ(departures.largest_lateness(), 4000us);
}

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
    EXPECT_EQ(feed::core::summary_text(run),
              "quarvel-feed: summary: seed 12, 1000 sentences composed, largest lateness 1.250 ms "
              "against the grid, jitter 5 ms\n"
              "quarvel-feed: summary: serial /dev/pts/3: 990 sent, 65000 bytes taken; faults: "
              "checksum 7, drop 10\n"
              "quarvel-feed: summary: tcp: 1000 sent, 132000 bytes taken, 2000 clients reached; "
              "faults: none\n");
}

}  // namespace
