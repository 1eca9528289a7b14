// timerfd behind the feeder's period and the panel's repeat timer.
#include "platform/period_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

timespec to_timespec(std::chrono::nanoseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((span - seconds).count())};
}

SysError set_schedule(int fd, const itimerspec& schedule) {
    if (::timerfd_settime(fd, 0, &schedule, nullptr) != 0) {
        return SysError{"timerfd_settime", errno, {}};
    }
    return {};
}

}  // namespace

FdResult open_stopped_timer() {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        return FdResult{-1, SysError{"timerfd_create", errno, {}}};
    }
    return FdResult{fd, {}};
}

FdResult open_period_timer(std::chrono::nanoseconds period) {
    const FdResult timer = open_stopped_timer();
    if (timer.error.failed()) {
        return timer;
    }
    const SysError armed = arm_period_timer(timer.fd, std::chrono::nanoseconds(1), period);
    if (armed.failed()) {
        close_descriptor(timer.fd);
        return FdResult{-1, armed};
    }
    return timer;
}

SysError arm_period_timer(int fd, std::chrono::nanoseconds first, std::chrono::nanoseconds period) {
    // A relative first expiry: the kernel then advances each expiry by the interval from the
    // last one, so the grid holds. (An absolute start would read the clock, which libfaketime
    // shifts under tests with a frozen wall clock.) A zero first expiry would stop the timer.
    itimerspec schedule{};
    schedule.it_value = to_timespec(std::max(first, std::chrono::nanoseconds(1)));
    schedule.it_interval = to_timespec(period);
    return set_schedule(fd, schedule);
}

SysError disarm_period_timer(int fd) {
    return set_schedule(fd, itimerspec{});
}

FdResult open_deadline_timer(std::chrono::nanoseconds after) {
    const FdResult timer = open_stopped_timer();
    if (timer.error.failed()) {
        return timer;
    }
    itimerspec schedule{};
    schedule.it_value = to_timespec(std::max(after, std::chrono::nanoseconds(1)));
    if (const SysError armed = set_schedule(timer.fd, schedule); armed.failed()) {
        close_descriptor(timer.fd);
        return FdResult{-1, armed};
    }
    return timer;
}

std::optional<std::chrono::nanoseconds> time_to_expiry(int fd) {
    itimerspec schedule{};
    if (::timerfd_gettime(fd, &schedule) != 0 ||
        (schedule.it_value.tv_sec == 0 && schedule.it_value.tv_nsec == 0)) {
        return std::nullopt;
    }
    return std::chrono::seconds(schedule.it_value.tv_sec) +
           std::chrono::nanoseconds(schedule.it_value.tv_nsec);
}

std::uint64_t take_expirations(int fd) {
    std::uint64_t count = 0;
    if (::read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
        return 0;
    }
    return count;
}

}  // namespace platform
