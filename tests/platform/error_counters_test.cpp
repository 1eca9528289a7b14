// The error counters of two status queries turned into error bits, and the AbortOnError rule.
#include "platform/error_counters.h"

#include <gtest/gtest.h>

#include "platform/serial_dcb.h"

namespace {

using platform::ErrorCounters;

// Each row is compared against the baseline snapshot {3, 1, 4, 1, 5}. A field's bit is set when
// its value differs from the baseline, and the size of the change does not matter: raising the
// fourth field from 1 to 1000 still gives only kCeBreak. The rows show that the fields map, in
// order, to frame, overrun, parity, break and input overflow.
TEST(ErrorCounters, EachMovedCounterSetsItsBit) {
    const ErrorCounters taken{3, 1, 4, 1, 5};
    struct Row {
        const char* name;
        ErrorCounters now;
        std::uint32_t bits;
    };
    const Row rows[] = {
        {"nothing moved", {3, 1, 4, 1, 5}, 0},
        {"a framing error", {4, 1, 4, 1, 5}, platform::kCeFrame},
        {"a hardware overrun", {3, 2, 4, 1, 5}, platform::kCeOverrun},
        {"a parity error", {3, 1, 5, 1, 5}, platform::kCeRxParity},
        {"a break", {3, 1, 4, 2, 5}, platform::kCeBreak},
        {"the input buffer overflowed", {3, 1, 4, 1, 6}, platform::kCeRxOver},
        {"many of one kind still set one bit", {3, 1, 4, 1000, 5}, platform::kCeBreak},
        {"framing and parity together",
         {9, 1, 9, 1, 5},
         platform::kCeFrame | platform::kCeRxParity},
        {"every counter",
         {4, 2, 5, 2, 6},
         platform::kCeFrame | platform::kCeOverrun | platform::kCeRxParity | platform::kCeBreak |
             platform::kCeRxOver},
        // A counter that wraps past INT_MAX or restarts with the driver differs all the same.
        {"a counter that went back", {0, 1, 4, 1, 5}, platform::kCeFrame},
    };
    for (const Row& row : rows) {
        // One loop checks every row, so SCOPED_TRACE puts the row name into any failure message.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::error_bits(taken, row.now), row.bits);
    }
}

// reads_stopped is true only when abort_on_error is on and at least one pending bit is set. The
// four rows cover every combination of the two inputs.
TEST(ErrorCounters, AbortOnErrorStopsReadsOnlyWhileErrorsArePending) {
    struct Row {
        const char* name;
        bool abort_on_error;
        std::uint32_t pending;
        bool stopped;
    };
    const Row rows[] = {
        {"abort on, errors pending", true, platform::kCeFrame, true},
        {"abort on, nothing pending", true, 0, false},
        {"abort off, errors pending", false, platform::kCeOverrun | platform::kCeBreak, false},
        {"abort off, nothing pending", false, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::reads_stopped(row.abort_on_error, row.pending), row.stopped);
    }
}

}  // namespace
