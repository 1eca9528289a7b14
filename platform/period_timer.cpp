// timerfd behind the feeder's period.
#include "platform/period_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {

timespec to_timespec(std::chrono::nanoseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((span - seconds).count())};
}

}  // namespace

FdResult open_period_timer(std::chrono::nanoseconds period) {
    UniqueFd fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!fd.valid()) {
        return FdResult{-1, SysError{"timerfd_create", errno, {}}};
    }
    // A relative first expiry in 1 ns: the kernel then advances each expiry by the interval
    // from the last one, so the grid holds. (An absolute start would read the clock, which
    // libfaketime shifts under tests with a frozen wall clock.)
    itimerspec schedule{};
    schedule.it_value = timespec{0, 1};
    schedule.it_interval = to_timespec(period);
    if (::timerfd_settime(fd.get(), 0, &schedule, nullptr) != 0) {
        return FdResult{-1, SysError{"timerfd_settime", errno, {}}};
    }
    return FdResult{fd.release(), {}};
}

std::uint64_t take_expirations(int fd) {
    std::uint64_t count = 0;
    if (::read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
        return 0;
    }
    return count;
}

}  // namespace platform
