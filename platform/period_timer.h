// A periodic timer on CLOCK_MONOTONIC (timerfd). Qt's timers are rounded to whole milliseconds
// by the event loop's poll; the kernel's timer keeps its expiries on a fixed grid to the
// nanosecond and tells how many periods passed while the process could not run.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/socket_calls.h"

namespace platform {

// A non-blocking timerfd that first fires now and then every `period`, on a fixed grid.
// Fails naming "timerfd_create" or "timerfd_settime".
FdResult open_period_timer(std::chrono::nanoseconds period);

// A non-blocking timerfd that fires once, `after` from now: a deadline on the same clock as the
// period, never rounded or wrapped as an int of milliseconds. Fails as above.
FdResult open_deadline_timer(std::chrono::nanoseconds after);

// The number of periods that ended since the last call; 0 when none (nothing to read).
std::uint64_t take_expirations(int fd);

}  // namespace platform
