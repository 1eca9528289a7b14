// The tally of what each output did with each sentence: its sums, each output's failures and
// recoveries told once per episode and kept with their times, and the feeder's log line read from
// it in the panel's words.
#include "feed/core/tally.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "outlets/telegram_log.h"
#include "tests/support/delivered.h"

namespace {

using feed::core::OutletKind;
using feed::core::Take;

// A failure with a description: the expected lines put the description first and then the call
// with the system's text for EIO in parentheses. kRefused and kFull have no description, so they
// read as the call and that text alone, e.g. "send: Connection refused".
const platform::SysError kEio{"write", EIO, "the device refuses data"};
const platform::SysError kRefused{"send", ECONNREFUSED, {}};
const platform::SysError kFull{"write", ENOSPC, {}};

// What a serial line, a UDP destination or standard output did with a 66-byte sentence.
Take serial(std::uint64_t taken, platform::SysError error = {}) {
    Take take;
    take.offered = true;
    // A serial write of `taken` bytes out of 66. Any byte taken makes it went, and only all 66
    // make it whole. So serial(40) went but is not whole, and counts as a failure with no error
    // set; serial(0, kEio) neither went nor is whole.
    take.went = taken > 0;
    take.whole = taken == 66;
    take.error = std::move(error);
    take.bytes_offered = 66;
    take.bytes_taken = taken;
    return take;
}
Take udp(platform::SysError error) {
    Take take;
    take.offered = true;
    // All or nothing: went, whole and the 66 taken bytes all follow from whether `error` reports a
    // failure, so udp({}) is a clean send.
    take.went = !error.failed();
    take.whole = take.went;
    take.error = std::move(error);
    take.bytes_offered = 66;
    take.bytes_taken = take.went ? 66 : 0;
    return take;
}
// queue_full sets dropped while went stays false. The health table shows such a take neither opens
// nor closes an episode, yet the sums count it among the failed.
Take out(bool written, bool queue_full, platform::SysError error = {}) {
    Take take;
    take.offered = true;
    take.went = written;
    take.whole = written;
    take.dropped = queue_full;
    take.error = std::move(error);
    take.bytes_offered = 66;
    take.bytes_taken = written ? 66 : 0;
    return take;
}
Take tcp(int connected, int reached) {
    Take take;
    take.offered = true;
    // went is true whatever the counts, and the byte counts scale with the clients. tcp(2, 1)
    // offers 132 bytes and has 66 taken, and tcp(3, 1) raises no health line.
    take.went = true;
    take.connected = connected;
    take.reached = reached;
    take.bytes_offered = 66 * static_cast<std::uint64_t>(connected);
    take.bytes_taken = 66 * static_cast<std::uint64_t>(reached);
    return take;
}
// A fault kept the sentence from the output.
Take withheld() {
    // offered stays false and only the Drop fault is counted, so the tally sees a take that never
    // reached the output.
    Take take;
    take.faults[static_cast<std::size_t>(feed::core::FaultKind::Drop)] = 1;
    return take;
}

// Each row feeds one output a take per sentence, then checks the health lines and the failure and
// recovery kept afterwards. In the serial row the failures are at times 2, 3 and 4, told once at
// 2, and the recovery at 5 says 3 failed sentences. The kept failure's time is 4, the last failing
// sentence, not the first.
TEST(Tally, OneHealthLinePerFailureEpisodeAndPerRecovery) {
    struct Kept {
        const char* reason = nullptr;  // nullptr: no failure kept
        std::int64_t failed_at = 0;
        std::int64_t recovered_at = 0;  // 0: no recovery kept
        std::uint64_t after = 0;
    };
    struct Row {
        const char* name;
        const char* output;
        OutletKind kind;
        std::vector<Take> run;           // the n-th sentence goes at time n
        std::vector<std::string> lines;  // every change, in order
        Kept kept;                       // the last failure and recovery afterwards
    };
    // In the full-queue row the drop at time 2 adds no line and is not among the failed sentences.
    // It still becomes the kept failure, with its own reason and time 2.
    const Row rows[] = {
        {"all well says nothing",
         "serial /dev/ttyUSB0",
         OutletKind::Serial,
         {serial(66), serial(66)},
         {},
         {}},
        {"a serial failure once, then its recovery with what it cost",
         "serial /dev/ttyUSB0",
         OutletKind::Serial,
         {serial(66), serial(0, kEio), serial(0, kEio), serial(0, kEio), serial(66)},
         {"serial /dev/ttyUSB0: failing: the device refuses data (write: Input/output error)",
          "serial /dev/ttyUSB0: working again after 3 failed sentences"},
         {"the device refuses data (write: Input/output error)", 4, 5, 3}},
        {"a part taken is a failure even without a reason",
         "serial /dev/ttyUSB0",
         OutletKind::Serial,
         {serial(40), serial(66)},
         {"serial /dev/ttyUSB0: failing: the line did not take the whole sentence",
          "serial /dev/ttyUSB0: working again after 1 failed sentence"},
         {"the line did not take the whole sentence", 1, 2, 1}},
        {"two episodes, two pairs",
         "udp 127.0.0.1:5000",
         OutletKind::Udp,
         {udp(kRefused), udp({}), udp(kRefused), udp({})},
         {"udp 127.0.0.1:5000: failing: send: Connection refused",
          "udp 127.0.0.1:5000: working again after 1 failed sentence",
          "udp 127.0.0.1:5000: failing: send: Connection refused",
          "udp 127.0.0.1:5000: working again after 1 failed sentence"},
         {"send: Connection refused", 3, 4, 1}},
        {"a failure from the start, told at the first sentence",
         "stdout",
         OutletKind::Stdout,
         {out(false, false, kFull), out(false, false, kFull)},
         {"stdout: failing: write: No space left on device"},
         {"write: No space left on device", 2}},
        {"a sentence dropped from a full queue is no failure, nor a recovery",
         "stdout",
         OutletKind::Stdout,
         {out(false, false, kFull), out(false, true), out(true, false)},
         {"stdout: failing: write: No space left on device",
          "stdout: working again after 1 failed sentence"},
         {"dropped while its queue is full", 2, 3, 1}},
        {"a sentence a fault withheld is neither",
         "udp 127.0.0.1:5000",
         OutletKind::Udp,
         {udp(kRefused), withheld(), udp({})},
         {"udp 127.0.0.1:5000: failing: send: Connection refused",
          "udp 127.0.0.1:5000: working again after 1 failed sentence"},
         {"send: Connection refused", 1, 3, 1}},
        {"a TCP client's trouble is not the operator's",
         "tcp",
         OutletKind::Tcp,
         {tcp(3, 1)},
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new tally for each row, so no episode carries from one row into the next.
        feed::core::Tally tally;
        tally.add_output(row.output, row.kind);
        std::vector<std::string> lines;
        // Pre-incremented below, so the n-th take is recorded at time n, starting from 1. A
        // recovery time of 0 in Kept can then stand for none.
        std::int64_t at = 0;
        for (const Take& take : row.run) {
            // record takes one take per output in add_output order and returns only the changes
            // that sentence caused, each rendered by line().
            for (const feed::core::HealthChange& change : tally.record({take}, ++at)) {
                lines.push_back(change.line());
            }
        }
        EXPECT_EQ(lines, row.lines);
        // Every record call counts as a sentence, even one a fault withheld, so the withheld row
        // still counts 3.
        EXPECT_EQ(tally.sentences(), row.run.size());
        // Each row registers a single output, so front() is that output.
        const feed::core::OutputTally& output = tally.outputs().front();
        // ASSERT rather than EXPECT, so the optional is not dereferenced when its presence is
        // wrong.
        ASSERT_EQ(output.failure.has_value(), row.kept.reason != nullptr);
        if (output.failure) {
            EXPECT_EQ(output.failure->reason, row.kept.reason);
            EXPECT_EQ(output.failure->at_ns, row.kept.failed_at);
        }
        ASSERT_EQ(output.recovery.has_value(), row.kept.recovered_at != 0);
        if (output.recovery) {
            EXPECT_EQ(output.recovery->at_ns, row.kept.recovered_at);
            EXPECT_EQ(output.recovery->after, row.kept.after);
        }
    }
}

// A change in one output leaves the other alone. At time 1 only the serial failure is told; at
// time 2 the serial recovery and the UDP failure come as two changes, in the order the outputs
// were added.
TEST(Tally, OutputsAreTrackedApart) {
    feed::core::Tally tally;
    tally.add_output("serial /dev/ttyUSB0", OutletKind::Serial);
    tally.add_output("udp 127.0.0.1:5000", OutletKind::Udp);
    ASSERT_EQ(tally.record({serial(0, kEio), udp({})}, 1).size(), 1u);
    const auto changes = tally.record({serial(66), udp(kRefused)}, 2);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].output, "serial /dev/ttyUSB0");
    EXPECT_FALSE(changes[0].failing);
    EXPECT_EQ(changes[1].output, "udp 127.0.0.1:5000");
    EXPECT_TRUE(changes[1].failing);
}

// Traced for the serial output: the takes at times 1 and 2 went (sent 2), and the 10-byte take at
// 2 is the one failure. The withheld take at 3 offers nothing, so 2 × 66 = 132 bytes are offered
// and 66 + 10 = 76 taken. last_failure is worded differently from the health reason for a part
// taken.
TEST(Tally, SumsEachOutput) {
    feed::core::Tally tally;
    tally.add_output("serial /dev/ttyS0", OutletKind::Serial);
    tally.add_output("tcp", OutletKind::Tcp);
    tally.add_output("udp 192.0.2.1:10110", OutletKind::Udp);
    tally.add_output("stdout", OutletKind::Stdout);
    tally.record({serial(66), tcp(2, 2), udp({}), out(true, false)}, 1);
    tally.record({serial(10), tcp(2, 1), udp(kRefused), out(false, true)}, 2);
    tally.record({withheld(), tcp(0, 0), udp({}), out(true, false)}, 3);
    EXPECT_EQ(tally.sentences(), 3u);
    const auto& outputs = tally.outputs();
    ASSERT_EQ(outputs.size(), 4u);
    EXPECT_EQ(outputs[0].sent, 2u);
    EXPECT_EQ(outputs[0].failed, 1u);
    EXPECT_EQ(outputs[0].bytes_offered, 132u);
    EXPECT_EQ(outputs[0].bytes_taken, 76u);
    EXPECT_EQ(outputs[0].last_failure, "/dev/ttyS0 took 10 of 66 bytes");
    EXPECT_EQ(outputs[0].of(feed::core::FaultKind::Drop), 1u);
    EXPECT_EQ(outputs[1].sent, 3u);
    // clients sums the reached counts, 2 + 1 + 0 = 3, and bytes_taken is 3 × 66 = 198. sent is 3
    // because every TCP take went, even with no client.
    EXPECT_EQ(outputs[1].clients, 3u);
    EXPECT_EQ(outputs[1].bytes_taken, 198u);
    EXPECT_EQ(outputs[2].sent, 2u);
    EXPECT_EQ(outputs[2].failed, 1u);
    EXPECT_NE(outputs[2].last_failure.find("send"), std::string::npos);
    EXPECT_EQ(outputs[3].sent, 2u);
    // The take dropped from a full queue at time 2 is the one counted as failed here, although the
    // health lines never treat a drop as a failure.
    EXPECT_EQ(outputs[3].failed, 1u);
}

// The feeder's line names the outputs of the run, and only those, in the panel's words for what
// each did: a run with the panel's two channels reads as the panel's line, word for word.
TEST(Tally, LogLineNamesTheOutputsAskedForInThePanelsWords) {
    const std::string sentence =
        "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32\r\n";
    // 66 bytes including the trailing CR LF, matching the byte count the serial and stdout helpers
    // assume.
    ASSERT_EQ(sentence.size(), 66u);
    // Built by hand like withheld(): only a fault count is set, and offered stays false.
    Take dropped;
    dropped.faults[static_cast<std::size_t>(feed::core::FaultKind::Drop)] = 1;
    Take silent;
    silent.faults[static_cast<std::size_t>(feed::core::FaultKind::Silence)] = 1;
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, OutletKind>> outputs;
        std::vector<Take> takes;
        std::string said;  // after the sentence
        // The same outcome as the panel's outlets tell it; empty when the run lacks its channels.
        outlets::Delivery panel{};
    };
    using test_support::serial_delivered;
    using test_support::tcp_delivered;
    const Row rows[] = {
        {"all taken, two clients",
         {{"serial /dev/pts/3", OutletKind::Serial}, {"tcp", OutletKind::Tcp}},
         {serial(66), tcp(2, 2)},
         " | serial /dev/pts/3: all 66 bytes taken | tcp: 2 clients",
         {serial_delivered("/dev/pts/3", 66, 66), tcp_delivered(2, 2)}},
        {"part taken, one client",
         {{"serial /dev/pts/3", OutletKind::Serial}, {"tcp", OutletKind::Tcp}},
         {serial(40), tcp(1, 1)},
         " | serial /dev/pts/3: not all of 66 bytes taken | tcp: 1 client",
         {serial_delivered("/dev/pts/3", 66, 40), tcp_delivered(1, 1)}},
        {"no serial, UDP and standard output",
         {{"tcp", OutletKind::Tcp},
          {"udp 127.0.0.1:10110", OutletKind::Udp},
          {"udp [::1]:9", OutletKind::Udp},
          {"stdout", OutletKind::Stdout}},
         {tcp(0, 0), udp({}), udp(kRefused), out(false, false)},
         " | tcp: 0 clients | udp 127.0.0.1:10110: sent | udp [::1]:9: " +
             platform::describe(kRefused) + " | stdout: not written"},
        {"a full queue, no TCP",
         {{"stdout", OutletKind::Stdout}},
         {out(false, true)},
         " | stdout: dropped"},
        {"a reader connected to, no server",
         {{"tcp-connect logger.lab:10110", OutletKind::Tcp}},
         {tcp(1, 1)},
         " | tcp-connect logger.lab:10110: 1 client"},
        {"faults withheld the sentence",
         {{"serial /dev/pts/3", OutletKind::Serial},
          {"udp 127.0.0.1:10110", OutletKind::Udp},
          {"stdout", OutletKind::Stdout}},
         {dropped, silent, out(true, false)},
         " | serial /dev/pts/3: withheld (drop) | udp 127.0.0.1:10110: withheld (silence) | "
         "stdout: written"},
        {"a port not open",
         {{"serial /dev/ttyUSB0", OutletKind::Serial}},
         {Take{}},
         " | serial /dev/ttyUSB0: closed"},
    };
    // The logged sentence drops its CR LF, then each output adds " | ", its name, ": " and a word.
    // For example, serial(40) reads "not all of 66 bytes taken", and a default Take, never offered
    // and with no fault, reads "closed".
    const std::string bare = sentence.substr(0, sentence.size() - 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        feed::core::Tally tally;
        for (const auto& [name, kind] : row.outputs) {
            tally.add_output(name, kind);
        }
        // One sentence at time 1; log_line then reads from the tally what each output did with it.
        tally.record(row.takes, 1);
        const std::string line = feed::core::log_line(sentence, tally);
        EXPECT_EQ(line, bare + row.said);
        // Rows whose outputs lack the serial and TCP channels leave panel empty and are checked
        // against the expected text only.
        if (!row.panel.empty()) {
            EXPECT_EQ(line, outlets::telegram_log_line(sentence, row.panel));
        }
    }
}

}  // namespace
