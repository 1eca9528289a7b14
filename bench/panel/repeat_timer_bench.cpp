// The panel's repeat timer against the floor: the p99 deviation of each period from its nominal
// length, for the RepeatTimer on a Qt event loop and for a bare clock_nanosleep(TIMER_ABSTIME)
// loop, at 2 ms (INTERVAL=1) and at 100 ms, in the same run. A plain program printing its
// figures; run by scripts/bench.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "panel/repeat_timer.h"

namespace {

constexpr std::size_t kWarmUp = 10;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The p99 of |gap - period| over consecutive times, in microseconds, after a short warm-up.
double p99_deviation_us(const std::vector<std::int64_t>& times, std::int64_t period_ns) {
    std::vector<double> values;
    for (std::size_t i = kWarmUp + 1; i < times.size(); ++i) {
        values.push_back(std::fabs(static_cast<double>(times[i] - times[i - 1] - period_ns)) /
                         1000.0);
    }
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(0.99 * values.size()))];
}

std::vector<std::int64_t> repeat_timer_times(std::uint32_t period_ms, std::size_t ticks) {
    std::vector<std::int64_t> times;
    panel::RepeatTimer timer;
    timer.setInterval(period_ms);
    timer.setOnTimer([&] {
        times.push_back(now_ns());
        if (times.size() == ticks) {
            timer.clearOnTimer();
            QCoreApplication::quit();
        }
    });
    QCoreApplication::exec();
    return times;
}

std::vector<std::int64_t> bare_sleep_times(std::uint32_t period_ms, std::size_t ticks) {
    const std::int64_t period = std::int64_t{period_ms} * 1000000;
    std::vector<std::int64_t> times;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (times.size() < ticks) {
        next.tv_nsec += period;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        times.push_back(now_ns());
    }
    return times;
}

void compare(std::uint32_t period_ms, std::size_t ticks) {
    const std::int64_t period_ns = std::int64_t{period_ms} * 1000000;
    const double bare = p99_deviation_us(bare_sleep_times(period_ms, ticks + kWarmUp), period_ns);
    const double timer =
        p99_deviation_us(repeat_timer_times(period_ms, ticks + kWarmUp), period_ns);
    std::printf(
        "period %3u ms, %4zu ticks: p99 deviation RepeatTimer %8.1f us, "
        "bare clock_nanosleep %8.1f us, ratio %.2f (target <= 1.10)\n",
        period_ms, ticks, timer, bare, bare > 0 ? timer / bare : 0.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    compare(2, 2000);
    compare(100, 200);
    return 0;
}
