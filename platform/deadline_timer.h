// One-shot timers at absolute times (timerfd with TFD_TIMER_ABSTIME), on the wall clock for a
// grid that follows the clock of day, or on the monotonic clock for gaps that must not stretch
// when the wall clock is set. Also the clock readings that go with them.
#pragma once

#include <cstdint>

#include "platform/fd_result.h"
#include "platform/sys_error.h"

namespace platform {

enum class DeadlineClock {
    Wall,       // CLOCK_REALTIME; a setting of the clock wakes the timer (ClockSet)
    Monotonic,  // CLOCK_MONOTONIC; never set, never stepped
};

// Nanoseconds since the epoch (Wall) or since an arbitrary start (Monotonic).
std::int64_t clock_now_ns(DeadlineClock clock);

// A non-blocking, close-on-exec timerfd on `clock`, not armed. Fails naming "timerfd_create".
FdResult open_deadline_timer(DeadlineClock clock);

// Arms the timer once for the absolute time `at_ns` of its clock (a time already past fires at
// once). A Wall timer is also cancelled when the clock is set (TFD_TIMER_CANCEL_ON_SET).
// Fails naming "timerfd_settime".
SysError arm_deadline(int fd, DeadlineClock clock, std::int64_t at_ns);

// Stops the timer; an expiry not yet taken is dropped. Fails naming "timerfd_settime".
SysError disarm_deadline(int fd);

enum class DeadlineEvent {
    None,      // nothing to read (woken for another reason)
    Expired,   // the time came
    ClockSet,  // the wall clock was set before the time came: re-arm from the new time
};

// Reads what woke the timer. A failed read other than "nothing yet" counts as Expired so that
// the caller re-arms rather than waits for ever.
DeadlineEvent take_deadline(int fd);

}  // namespace platform
