// A period clock that tests move by hand, so that a timer's rule is checked to the millisecond
// without waiting: it keeps the kernel timer's grid and its count of expirations.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "panel/repeat_timer.h"

namespace test_support {

class ManualClock final : public panel::PeriodClock {
  public:
    using ms = std::chrono::milliseconds;

    // The clock to hand to a timer, and a pointer to keep for moving it.
    static std::unique_ptr<ManualClock> make() { return std::make_unique<ManualClock>(); }

    void start(ms period) override {
        period_ = period;
        next_ = now_ + period;
        pending_ = 0;
        running_ = true;
    }
    void stop() override {
        running_ = false;
        pending_ = 0;
    }

    // An idle thread for `span`: every expiry in it is delivered at its moment.
    void run(ms span) {
        const ms end = now_ + span;
        while (running_ && next_ <= end) {
            now_ = next_;
            next_ += period_;
            ++pending_;
            deliver();
        }
        now_ = end;
    }
    // A busy thread for `span`: the expiries in it are counted, none is delivered.
    void busy(ms span) {
        now_ += span;
        while (running_ && next_ <= now_) {
            next_ += period_;
            ++pending_;
        }
    }
    // The wake-up after a busy spell: what ended so far, in one call.
    void deliver() {
        const std::uint64_t periods = std::exchange(pending_, 0);
        if (periods > 0 && expired) {
            expired(periods);
        }
    }

    ms now() const { return now_; }
    bool running() const { return running_; }

  private:
    ms now_{0};
    ms next_{0};
    ms period_{0};
    std::uint64_t pending_ = 0;
    bool running_ = false;
};

}  // namespace test_support
