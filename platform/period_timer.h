// A periodic timer on CLOCK_MONOTONIC (timerfd). Qt's timers are rounded to whole milliseconds
// by the event loop's poll; the kernel's timer keeps its expiries on a fixed grid to the
// nanosecond and tells how many periods passed while the process could not run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/socket_calls.h"

namespace platform {

// A non-blocking timerfd that first fires now and then every `period`, on a fixed grid.
// Fails naming "timerfd_create" or "timerfd_settime".
FdResult open_period_timer(std::chrono::nanoseconds period);

// A non-blocking timerfd that does not run until arm_period_timer starts it.
// Fails naming "timerfd_create".
FdResult open_stopped_timer();

// Starts `fd`'s grid afresh: the first expiry `first` from now (at least 1 ns), then one every
// `period`. Expirations of the earlier grid not yet taken are dropped. Fails naming
// "timerfd_settime".
SysError arm_period_timer(int fd, std::chrono::nanoseconds first, std::chrono::nanoseconds period);

// Stops `fd`; expirations not yet taken are dropped. Fails naming "timerfd_settime".
SysError disarm_period_timer(int fd);

// A non-blocking timerfd that fires once, `after` from now: a deadline on the same clock as the
// period, never rounded or wrapped as an int of milliseconds. Fails as above.
FdResult open_deadline_timer(std::chrono::nanoseconds after);

// How long until `fd` next expires; nullopt when it is stopped or cannot be read.
std::optional<std::chrono::nanoseconds> time_to_expiry(int fd);

// The number of periods that ended since the last call; 0 when none (nothing to read).
std::uint64_t take_expirations(int fd);

}  // namespace platform
