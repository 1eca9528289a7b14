#include "repeat_timer.h"

#include <QSocketNotifier>
#include <stdexcept>

#include "platform/period_timer.h"
#include "platform/unique_fd.h"

namespace panel {

namespace {

// The same kernel timer as the feeder's: its expiries stay on a grid to the nanosecond, and the
// notifier wakes the event loop as soon as one ends, not at the next whole millisecond.
class KernelPeriodClock final : public PeriodClock {
  public:
    void start(std::chrono::milliseconds period) override {
        open();
        check(platform::arm_period_timer(fd_.get(), period, period));
    }

    void stop() override {
        if (fd_.get() >= 0) {
            check(platform::disarm_period_timer(fd_.get()));
        }
    }

  private:
    static void check(const platform::SysError& error) {
        if (error.failed()) {
            throw std::runtime_error("repeat timer: " + platform::describe(error));
        }
    }

    void open() {
        if (fd_.get() >= 0) {
            return;
        }
        const platform::FdResult timer = platform::open_stopped_timer();
        check(timer.error);
        fd_.reset(timer.fd);
        notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            // Nothing to read after a restart dropped what had ended: no tick.
            const std::uint64_t periods = platform::take_expirations(fd_.get());
            if (periods > 0 && expired) {
                expired(periods);
            }
        });
    }

    platform::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<PeriodClock> kernel_period_clock() {
    return std::make_unique<KernelPeriodClock>();
}

RepeatTimer::RepeatTimer(QObject* parent, std::unique_ptr<PeriodClock> clock)
    : QObject(parent), clock_(std::move(clock)) {
    clock_->expired = [this](std::uint64_t periods) { on_expired(periods); };
}

void RepeatTimer::setInterval(std::uint32_t ms) {
    if (ms == interval_ms_) {
        return;
    }
    interval_ms_ = ms;
    restart();
}

void RepeatTimer::setOnTimer(std::function<void()> handler) {
    on_timer_ = std::move(handler);
    restart();
}

void RepeatTimer::clearOnTimer() {
    on_timer_ = nullptr;
    restart();
}

void RepeatTimer::restart() {
    counting_ = false;
    if (interval_ms_ == 0 || !on_timer_) {
        clock_->stop();
        return;
    }
    clock_->start(std::chrono::milliseconds(interval_ms_));
    counting_ = true;
}

void RepeatTimer::on_expired(std::uint64_t /*periods*/) {
    // However many periods ended while the thread was busy, one tick answers them all.
    if (!counting_) {
        return;
    }
    // A copy: the handler may replace or clear itself while it runs.
    const std::function<void()> handler = on_timer_;
    handler();
}

}  // namespace panel
