// The line's error counters (TIOCGICOUNT) turned into the status query's error bits, as a pure
// function: a pseudo-terminal has no counters, so the rule is tested on snapshots.
#pragma once

#include <cstdint>

namespace platform {

// The counters the kernel keeps per serial line that the error bits stand for.
struct ErrorCounters {
    int frame = 0;
    int overrun = 0;
    int parity = 0;
    int brk = 0;
    int buf_overrun = 0;
};

// kCe* bits for each counter that moved between `taken` (the last status query) and `now`.
std::uint32_t error_bits(const ErrorCounters& taken, const ErrorCounters& now);

// With AbortOnError a read stops while errors are pending, until a status query takes them.
bool reads_stopped(bool abort_on_error, std::uint32_t pending_errors);

}  // namespace platform
