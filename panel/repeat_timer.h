// The panel's repeating timer. A QTimer alone does not follow our rule: with interval 0 it fires
// continuously, it fires without anyone to call, it cannot take an interval above INT_MAX ms,
// and it waits in whole milliseconds, which at 2 ms shifts every tick.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "panel/interval.h"

namespace panel {

// What the timer waits on: a clock that wakes its owner on a grid of periods. The program's is
// the kernel's monotonic timer; tests hand in one they move by hand.
class PeriodClock {
  public:
    virtual ~PeriodClock() = default;

    // Starts a grid afresh: one expiry a full `period` from now, then one every `period`.
    // Expirations of the earlier grid not yet delivered are dropped. Throws std::runtime_error
    // with the reason when the platform cannot provide the timer.
    virtual void start(std::chrono::milliseconds period) = 0;
    // Stops the grid; expirations not yet delivered are dropped.
    virtual void stop() = 0;

    // Called on the owner's thread with the number of periods that ended since the last call
    // (at least 1): more than 1 when the thread was busy past an expiry.
    std::function<void(std::uint64_t)> expired;
};

// The program's clock: a CLOCK_MONOTONIC timerfd watched by a QSocketNotifier on the calling
// thread, opened at the first start.
std::unique_ptr<PeriodClock> kernel_period_clock();

// Fires its handler once per interval, only while the interval is nonzero and a handler is set.
// Setting the handler (even the same one again) or changing the interval to a different value
// restarts a countdown of the full interval. Ticks keep to the grid of the countdown's start; a
// tick that falls due while the thread is busy is handled once, late, and the ticks after it
// stay on the grid: they never pile up. Use on the thread that owns the object only.
class RepeatTimer : public QObject {
    Q_OBJECT

  public:
    explicit RepeatTimer(QObject* parent = nullptr,
                         std::unique_ptr<PeriodClock> clock = kernel_period_clock());

    // Sets the interval in ms. A different value restarts the countdown; the same value changes
    // nothing; 0 stops the ticks.
    void setInterval(std::uint32_t ms);
    std::uint32_t interval() const { return interval_ms_; }

    // Sets the tick handler and restarts the countdown of the full interval. Throws
    // std::runtime_error when the platform cannot provide the timer; the handler is then set
    // but no countdown runs.
    void setOnTimer(std::function<void()> handler);
    // Removes the handler: no tick comes until one is set again, not even one already due.
    void clearOnTimer();
    bool hasHandler() const { return static_cast<bool>(on_timer_); }

    // True while a countdown runs (a handler is set and the interval is nonzero).
    bool isCounting() const { return counting_; }

  private:
    void restart();
    void on_expired(std::uint64_t periods);

    std::unique_ptr<PeriodClock> clock_;
    std::function<void()> on_timer_;
    std::uint32_t interval_ms_ = kDefaultIntervalMs;
    bool counting_ = false;
};

}  // namespace panel
