// The --align grid: a slot at every whole multiple of the period (plus the phase) from midnight
// of the wall clock, kept by an absolute CLOCK_REALTIME timer. When the clock is set (an NTP
// step, a date command) the timer wakes at once and the next slot is taken from the new time, so
// the grid follows the clock instead of drifting from it by the step.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"
#include "telegram/time_field.h"

namespace feed::core {

class WallGrid : public QObject {
    Q_OBJECT
  public:
    // `on_slot` gets each slot's time (nanoseconds since the epoch, UTC); slots missed while the
    // process could not run are skipped, not made up. `base` says whose midnight counts.
    // `on_failure` is told when the timer cannot be armed again; no slot comes after that.
    WallGrid(std::chrono::milliseconds period, std::chrono::milliseconds phase,
             telegram::TimeBase base, std::function<void(std::int64_t)> on_slot,
             std::function<void(const platform::SysError&)> on_failure, QObject* parent = nullptr);

    // Arms the timer for the first slot after now. Fails naming the timerfd call.
    platform::SysError start();
    // No slot is reported after this.
    void halt();

  private:
    void on_ready();
    platform::SysError arm_after(std::int64_t after_ns);

    std::int64_t period_ns_;
    std::int64_t phase_ns_;
    telegram::TimeBase base_;
    std::function<void(std::int64_t)> on_slot_;
    std::function<void(const platform::SysError&)> on_failure_;
    platform::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::int64_t armed_ns_ = 0;
};

}  // namespace feed::core
