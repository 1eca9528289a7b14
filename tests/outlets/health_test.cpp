// Each output's failures and recoveries, told once per episode, from a run of deliveries; and
// standard output tried afresh after a failure (a real pipe whose reader goes away, /dev/full).
#include "outlets/outlet_health.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "outlets/stdout_outlet.h"
#include "platform/signal_watch.h"
#include "platform/unique_fd.h"

namespace {

using outlets::Delivery;

// Three stock errors. kEio carries a reason text, which the expected line shows first, followed by
// the call and the errno text in parentheses. The other two have no reason, so their lines show
// only "call: errno text".
const platform::SysError kEio{"write", EIO, "the device refuses data"};
const platform::SysError kRefused{"send", ECONNREFUSED, {}};
const platform::SysError kFull{"write", ENOSPC, {}};

// A Delivery with only a serial report for a 66-byte sentence of which `taken` bytes went. Fewer
// than 66 counts as a failure even when the error is empty.
Delivery serial(std::int32_t taken, platform::SysError error = {}) {
    Delivery d;
    d.serial = outlets::SerialReport{"/dev/ttyUSB0", 66, taken, std::move(error)};
    return d;
}
// A Delivery with one UDP destination. An empty error means the datagram went.
Delivery udp(platform::SysError error) {
    Delivery d;
    d.udp.push_back({"127.0.0.1:5000", std::move(error)});
    return d;
}
// A Delivery with only a standard-output report. A dropped sentence, one left out of a full queue,
// changes neither a failure nor a recovery.
Delivery out(bool written, bool dropped, platform::SysError error = {}) {
    Delivery d;
    d.out = outlets::StdoutReport{written, dropped, std::move(error)};
    return d;
}

TEST(OutletHealth, OneLinePerFailureEpisodeAndPerRecovery) {
    struct Row {
        const char* name;
        std::vector<Delivery> run;
        std::vector<std::string> lines;  // every change, in order
    };
    // Each row feeds its run to a new tracker and lists every line it should produce. In the
    // serial row, three failures followed by a success give one failing line at the first failure
    // and one recovery line that counts 3 failed sentences.
    const Row rows[] = {
        {"all well says nothing", {serial(66), udp({}), out(true, false)}, {}},
        {"a serial failure once, then its recovery with what it cost",
         {serial(66), serial(0, kEio), serial(0, kEio), serial(0, kEio), serial(66)},
         {"serial /dev/ttyUSB0: failing: the device refuses data (write: Input/output error)",
          "serial /dev/ttyUSB0: working again after 3 failed sentences"}},
        {"a part taken is a failure even without a reason",
         {serial(40), serial(66)},
         {"serial /dev/ttyUSB0: failing: the line did not take the whole sentence",
          "serial /dev/ttyUSB0: working again after 1 failed sentence"}},
        {"two episodes, two pairs",
         {udp(kRefused), udp({}), udp(kRefused), udp({})},
         {"udp 127.0.0.1:5000: failing: send: Connection refused",
          "udp 127.0.0.1:5000: working again after 1 failed sentence",
          "udp 127.0.0.1:5000: failing: send: Connection refused",
          "udp 127.0.0.1:5000: working again after 1 failed sentence"}},
        {"a failure from the start, told at the first sentence",
         {out(false, false, kFull), out(false, false, kFull)},
         {"stdout: failing: write: No space left on device"}},
        {"a sentence dropped from a full queue is no failure, nor a recovery",
         {out(false, false, kFull), out(false, true), out(true, false)},
         {"stdout: failing: write: No space left on device",
          "stdout: working again after 1 failed sentence"}},
        {"a TCP client's trouble is not the operator's",
         {[] {
             // A delivery with only a TCP report, whose counts are 3 and 1. It must produce no
             // line at all.
             Delivery d;
             d.tcp = outlets::TcpReport{3, 1};
             return d;
         }()},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh tracker for each row, so no episode carries over from one row into the next.
        outlets::OutletHealth health;
        std::vector<std::string> lines;
        for (const Delivery& delivery : row.run) {
            // update returns only the changes this one delivery caused, which is usually none.
            for (const outlets::HealthChange& change : health.update(delivery)) {
                lines.push_back(change.line());
            }
        }
        EXPECT_EQ(lines, row.lines);
    }
}

TEST(OutletHealth, OutputsAreTrackedApart) {
    outlets::OutletHealth health;
    // Serial fails while UDP succeeds, so the first update reports a single change.
    Delivery both = serial(0, kEio);
    both.udp.push_back({"127.0.0.1:5000", {}});
    ASSERT_EQ(health.update(both).size(), 1u);
    // Serial recovers and UDP fails in the same delivery. The two changes come back serial first,
    // then UDP, each with its own name and state.
    Delivery swapped = serial(66);
    swapped.udp.push_back({"127.0.0.1:5000", kRefused});
    const auto changes = health.update(swapped);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].output, "serial /dev/ttyUSB0");
    EXPECT_FALSE(changes[0].failing);
    EXPECT_EQ(changes[1].output, "udp 127.0.0.1:5000");
    EXPECT_TRUE(changes[1].failing);
}

// /dev/full never takes a byte; each sentence is tried and refused afresh, never skipped.
TEST(StdoutOutlet, EachSentenceIsTriedAgainAfterAFailure) {
    // Every write to /dev/full fails with ENOSPC and takes no byte.
    platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    outlets::StdoutOutlet outlet(full.get());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const outlets::StdoutReport report = outlet.send("$A*00\r\n");
        EXPECT_FALSE(report.written);
        EXPECT_EQ(report.error.number, ENOSPC);
    }
}

// A reader that goes away: EPIPE, not the signal; once a reader is back on a new descriptor
// the outlet is another one, so here the point is only that the process lives and is told.
TEST(StdoutOutlet, AReaderGoneIsEpipeNotADeadProcess) {
    // With SIGPIPE ignored, a write to a pipe that has no reader fails with EPIPE instead of
    // ending the process.
    ASSERT_FALSE(platform::ignore_broken_pipe().failed());
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    platform::UniqueFd reader(fds[0]);
    platform::UniqueFd writer(fds[1]);
    outlets::StdoutOutlet outlet(writer.get());
    EXPECT_TRUE(outlet.send("$A*00\r\n").written);
    // Closing the only read end makes the next write fail.
    reader.reset();
    const outlets::StdoutReport report = outlet.send("$B*00\r\n");
    EXPECT_FALSE(report.written);
    EXPECT_EQ(report.error.number, EPIPE);
}

}  // namespace
