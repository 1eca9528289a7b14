// When sentences leave. A pace hands the core each departure with the time it was due, on a
// clock the core reads through the pace; the core composes the sentence (or takes the log's
// line), moves it by the jitter and sends it. Every pace starts, holds, resumes and takes a new
// period, or says why it cannot. The three below wait on one absolute kernel timer each; a pace
// that does not wait (a virtual clock) would be one more of them.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "feed/core/replay.h"
#include "platform/deadline_timer.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"
#include "telegram/time_field.h"

namespace feed::core {

struct Departure {
    // When it was due, on the pace's clock (Pace::now()).
    std::chrono::nanoseconds due{0};
    // An aligned grid point: its wall-clock time, in nanoseconds since the epoch.
    std::optional<std::int64_t> wall_ns;
    // A replayed line (without CR LF); nullptr for a sentence to compose.
    const std::string* line = nullptr;
};

// Replayed lines sent per wake-up at most: a log whose lines share one instant must not keep
// the control port and the end signals waiting.
inline constexpr std::size_t kReplayBatch = 64;

class Pace : public QObject {
  public:
    // Told each departure; answers whether to go on.
    using OnDeparture = std::function<bool(const Departure&)>;
    // Told once when no departure can come any more: the log is used up (no error), or the
    // timer could not be armed again (its reason).
    using OnEnd = std::function<void(const platform::SysError&)>;

    Pace(platform::DeadlineClock clock, OnDeparture on_departure, OnEnd on_end);
    ~Pace() override;

    // Arms the first departure, or none while `held`. Fails naming the timer call.
    platform::SysError start(bool held);
    // No departure until resume().
    void hold();
    // Departures again, from the next line or grid point; those missed while held are not made
    // up. Fails naming the timer call.
    platform::SysError resume();
    // Why this pace cannot take `period`; nullopt when it can.
    virtual std::optional<std::string> period_refusal(std::chrono::milliseconds period) const;
    // The next departures follow `period`. Fails naming the timer call.
    platform::SysError set_period(std::chrono::milliseconds period);
    // For good: nothing departs after this.
    void halt();
    // How long until the next departure; nullopt while none is armed (held, halted, ended).
    std::optional<std::chrono::nanoseconds> until_next() const;
    // The clock departures are due on: the monotonic clock for every pace that waits.
    virtual std::chrono::nanoseconds now() const;

  protected:
    // The first departure's time on the timer's clock.
    virtual std::int64_t first_due() = 0;
    // The next departure's time after a hold, on the timer's clock.
    virtual std::int64_t resumed_due() = 0;
    // The next departure's time on the timer's clock once the period changed.
    virtual std::int64_t due_after_new_period(std::chrono::milliseconds period) = 0;
    // The timer fired at `now` on its clock: hand over what is due and answer when the next
    // departure is, or nullopt when none comes again (the pace is then over).
    virtual std::optional<std::int64_t> on_due(std::int64_t now, bool clock_set) = 0;
    // Hands one departure to the core; false when the run goes no further.
    bool depart(const Departure& departure);
    std::int64_t timer_now() const { return platform::clock_now_ns(clock_); }

  private:
    void on_ready();
    platform::SysError arm(std::int64_t at);
    void end(const platform::SysError& why);

    platform::DeadlineClock clock_;
    OnDeparture on_departure_;
    OnEnd on_end_;
    platform::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::optional<std::int64_t> armed_;  // on the timer's clock
    bool held_ = false;
    bool over_ = false;
};

// One departure every period from the start on the monotonic clock, on a fixed grid: a late
// wake-up sends once and skips the periods it missed. A resume sends at once and starts the grid
// from there; a new period starts it one new period from now.
class PeriodPace : public Pace {
  public:
    PeriodPace(std::chrono::milliseconds period, OnDeparture on_departure, OnEnd on_end);

  protected:
    std::int64_t first_due() override;
    std::int64_t resumed_due() override;
    std::int64_t due_after_new_period(std::chrono::milliseconds period) override;
    std::optional<std::int64_t> on_due(std::int64_t now, bool clock_set) override;

  private:
    std::int64_t period_ns_;
    std::int64_t next_ = 0;
};

// The --align grid: a departure at every whole multiple of the period (plus the phase) from
// midnight of the wall clock, on an absolute CLOCK_REALTIME timer. When the clock is set (an NTP
// step, a date command) the timer wakes at once and the next point is taken from the new time,
// so the grid follows the clock instead of drifting from it by the step. Resuming and a new
// period both take the next point of the grid from now.
class GridPace : public Pace {
  public:
    GridPace(std::chrono::milliseconds period, std::chrono::milliseconds phase,
             telegram::TimeBase base, OnDeparture on_departure, OnEnd on_end);
    std::optional<std::string> period_refusal(std::chrono::milliseconds period) const override;

  protected:
    std::int64_t first_due() override;
    std::int64_t resumed_due() override;
    std::int64_t due_after_new_period(std::chrono::milliseconds period) override;
    std::optional<std::int64_t> on_due(std::int64_t now, bool clock_set) override;

  private:
    std::int64_t point_after(std::int64_t after_ns) const;

    std::int64_t period_ns_;
    std::int64_t phase_ns_;
    telegram::TimeBase base_;
    std::int64_t next_ = 0;
};

// A log's lines on their schedule, on the monotonic clock, so that a setting of the wall clock
// stretches no gap. A late wake-up sends what is due at once, a batch at a time, without moving
// the lines after it. A resume sends the next line at once and keeps the gaps from there; a new
// period changes a plain log's gap from now, and is refused for a log that keeps its own times.
class ReplayPace : public Pace {
  public:
    ReplayPace(inputs::ReplayLog log, ReplaySchedule schedule, OnDeparture on_departure,
               OnEnd on_end);
    std::optional<std::string> period_refusal(std::chrono::milliseconds period) const override;

  protected:
    std::int64_t first_due() override;
    std::int64_t resumed_due() override;
    std::int64_t due_after_new_period(std::chrono::milliseconds period) override;
    std::optional<std::int64_t> on_due(std::int64_t now, bool clock_set) override;

  private:
    inputs::ReplayLog log_;
    ReplaySchedule schedule_;
    std::optional<ReplaySchedule::Due> next_;
    std::int64_t next_at_ = 0;
};

}  // namespace feed::core
