// timerfd at absolute times, behind the feeder's aligned grid and the replay's due times.
#include "platform/deadline_timer.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>

#include "platform/socket_calls.h"

namespace platform {

namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

clockid_t clock_id(DeadlineClock clock) {
    return clock == DeadlineClock::Wall ? CLOCK_REALTIME : CLOCK_MONOTONIC;
}

}  // namespace

std::int64_t clock_now_ns(DeadlineClock clock) {
    timespec now{};
    ::clock_gettime(clock_id(clock), &now);
    // The seconds and nanoseconds are combined into one signed 64-bit count.
    return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

FdResult open_deadline_timer(DeadlineClock clock) {
    // Non-blocking, so that take_deadline's read fails with EAGAIN instead of waiting when the
    // descriptor was woken for another reason.
    const int fd = ::timerfd_create(clock_id(clock), TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        return FdResult{-1, SysError{"timerfd_create", errno, {}}};
    }
    return FdResult{fd, {}};
}

SysError arm_deadline(int fd, DeadlineClock clock, std::int64_t at_ns) {
    // 0 would disarm the timer; a time at or before the epoch has passed anyway.
    if (at_ns <= 0) {
        at_ns = 1;
    }
    itimerspec schedule{};
    // The absolute time is split into seconds and nanoseconds: 1500000000 ns gives 1 s and
    // 500000000 ns.
    schedule.it_value = timespec{static_cast<time_t>(at_ns / kNanosPerSecond),
                                 static_cast<long>(at_ns % kNanosPerSecond)};
    int flags = TFD_TIMER_ABSTIME;
    if (clock == DeadlineClock::Wall) {
        // With cancel-on-set, a change of the wall clock makes a pending read fail with ECANCELED,
        // which take_deadline reports as ClockSet.
        flags |= TFD_TIMER_CANCEL_ON_SET;
    }
    if (::timerfd_settime(fd, flags, &schedule, nullptr) != 0) {
        return SysError{"timerfd_settime", errno, {}};
    }
    return {};
}

SysError disarm_deadline(int fd) {
    // An all-zero it_value disarms the timer.
    const itimerspec stopped{};
    if (::timerfd_settime(fd, 0, &stopped, nullptr) != 0) {
        return SysError{"timerfd_settime", errno, {}};
    }
    return {};
}

DeadlineEvent take_deadline(int fd) {
    std::uint64_t count = 0;
    // A successful read yields the 8-byte count of expirations since the last read and resets it.
    const ssize_t got = ::read(fd, &count, sizeof count);
    if (got == static_cast<ssize_t>(sizeof count)) {
        return count > 0 ? DeadlineEvent::Expired : DeadlineEvent::None;
    }
    if (got < 0 && errno == ECANCELED) {
        return DeadlineEvent::ClockSet;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return DeadlineEvent::None;
    }
    // A short read, or any error not handled above, ends here.
    return DeadlineEvent::Expired;
}

}  // namespace platform
