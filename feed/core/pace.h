// When sentences leave. A pace hands the core each departure with the time it was due, on a
// clock the core reads through the pace; the core composes the sentence (or takes the log's
// line), moves it by the jitter and sends it. Every pace starts, holds, resumes and takes a new
// period, or says why it cannot; it reads its period, phase and speed from the core's state, so
// that it cannot keep one of its own. Three below wait on one kernel timer each; UnpacedPace does
// not wait for time at all.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "feed/core/replay.h"
#include "feed/core/state.h"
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
    // A replayed line (its sentence without CR LF) and its place among the log's lines; nullptr
    // for a sentence to compose.
    const inputs::LogLine* line = nullptr;
    std::size_t index = 0;
};

// Replayed lines sent per wake-up at most: a log whose lines share one instant must not keep
// the control port and the end signals waiting.
inline constexpr std::size_t kReplayBatch = 64;

// What the core asks of a pace.
class Pace : public QObject {
  public:
    // Told each departure; answers whether to go on.
    using OnDeparture = std::function<bool(const Departure&)>;
    // Told once when no departure can come any more: the log is used up (no error), or the
    // timer could not be armed again (its reason).
    using OnEnd = std::function<void(const platform::SysError&)>;

    // Begins with the first departure, or none while `held`. Fails naming the call that failed.
    virtual platform::SysError start(bool held) = 0;
    // No departure until resume().
    virtual void hold() = 0;
    // Departures again, from the next line or grid point; those missed while held are not made
    // up. Fails naming the call that failed.
    virtual platform::SysError resume() = 0;
    // Why this pace cannot take `period`; nullopt when it can.
    virtual std::optional<std::string> period_refusal(std::chrono::milliseconds period) const = 0;
    // The state's interval changed: the next departures follow it.
    virtual platform::SysError period_changed() = 0;
    // For good: nothing departs after this.
    virtual void halt() = 0;
    // How long until the next departure; nullopt while none is coming (held, halted, ended).
    virtual std::optional<std::chrono::nanoseconds> until_next() const = 0;
    // The clock departures are due on.
    virtual std::chrono::nanoseconds now() const = 0;
};

// A pace that waits on a kernel timer (timerfd) and keeps its departures on the monotonic clock;
// each kind below says when the first, the next and the resumed departures are due.
class TimerPace : public Pace {
  public:
    TimerPace(platform::DeadlineClock clock, const State& state, OnDeparture on_departure,
              OnEnd on_end);
    ~TimerPace() override;

    platform::SysError start(bool held) override;
    void hold() override;
    platform::SysError resume() override;
    std::optional<std::string> period_refusal(std::chrono::milliseconds period) const override;
    platform::SysError period_changed() override;
    void halt() override;
    std::optional<std::chrono::nanoseconds> until_next() const override;
    std::chrono::nanoseconds now() const override;

  protected:
    // The first departure's time on the timer's clock.
    virtual std::int64_t first_due() = 0;
    // The next departure's time after a hold, on the timer's clock.
    virtual std::int64_t resumed_due() = 0;
    // The next departure's time on the timer's clock once the period changed.
    virtual std::int64_t due_after_new_period() = 0;
    // The timer fired at `now` on its clock: hand over what is due and answer when the next
    // departure is, or nullopt when none comes again (the pace is then over).
    virtual std::optional<std::int64_t> on_due(std::int64_t now, bool clock_set) = 0;
    // A pace whose departures stay on one grid of this step (monotonic clock only): the kernel
    // then keeps the grid by itself, and a wake-up that lands on it needs no new arming, so a
    // delay of the process between its wake-ups never moves the next one.
    virtual std::optional<std::int64_t> grid_step() const { return std::nullopt; }
    // Hands one departure to the core; false when the run goes no further.
    bool depart(const Departure& departure);
    std::int64_t timer_now() const { return platform::clock_now_ns(clock_); }
    std::int64_t period_ns() const { return state_.interval.count() * telegram::kNanosPerMilli; }

    const State& state_;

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
    // The kernel's periodic grid as last armed: a point on it and its step.
    std::optional<std::pair<std::int64_t, std::int64_t>> grid_;
    bool held_ = false;
    bool over_ = false;
};

// One departure every period from the start on the monotonic clock, on a fixed grid: a late
// wake-up sends once and skips the periods it missed. A resume sends at once and starts the grid
// from there; a new period starts it one new period from now.
class PeriodPace : public TimerPace {
  public:
    PeriodPace(const State& state, OnDeparture on_departure, OnEnd on_end);

  protected:
    std::int64_t first_due() override;
    std::int64_t resumed_due() override;
    std::int64_t due_after_new_period() override;
    std::optional<std::int64_t> on_due(std::int64_t now, bool clock_set) override;
    std::optional<std::int64_t> grid_step() const override { return period_ns(); }

  private:
    std::int64_t next_ = 0;
};

// The --align grid: a departure at every whole multiple of the period (plus the phase) from
// midnight of the wall clock, on an absolute CLOCK_REALTIME timer. When the clock is set (an NTP
// step, a date command) the timer wakes at once and the next point is taken from the new time,
// so the grid follows the clock instead of drifting from it by the step. Resuming and a new
// period both take the next point of the grid from now.
class GridPace : public TimerPace {
  public:
    GridPace(const State& state, telegram::TimeBase base, OnDeparture on_departure, OnEnd on_end);
    std::optional<std::string> period_refusal(std::chrono::milliseconds period) const override;

  protected:
    std::int64_t first_due() override;
    std::int64_t resumed_due() override;
    std::int64_t due_after_new_period() override;
    std::optional<std::int64_t> on_due(std::int64_t now, bool clock_set) override;

  private:
    std::int64_t point_after(std::int64_t after_ns) const;

    telegram::TimeBase base_;
    std::int64_t next_ = 0;
};

// A log's lines on their schedule, on the monotonic clock, so that a setting of the wall clock
// stretches no gap. A late wake-up sends what is due at once, a batch at a time, without moving
// the lines after it. A resume sends the next line at once and keeps the gaps from there; a new
// period changes a plain log's gap from now, and is refused for a log that keeps its own times.
class ReplayPace : public TimerPace {
  public:
    ReplayPace(const State& state, inputs::ReplayLog log, ReplaySchedule schedule,
               OnDeparture on_departure, OnEnd on_end);
    std::optional<std::string> period_refusal(std::chrono::milliseconds period) const override;

  protected:
    std::int64_t first_due() override;
    std::int64_t resumed_due() override;
    std::int64_t due_after_new_period() override;
    std::optional<std::int64_t> on_due(std::int64_t now, bool clock_set) override;

  private:
    inputs::ReplayLog log_;
    ReplaySchedule schedule_;
    std::optional<ReplaySchedule::Due> next_;
    std::int64_t next_at_ = 0;
};

// No pace: each departure follows the one before as soon as the outputs have taken it, on a
// virtual clock that steps one period per departure, or that reads a recording's own times. While
// an output still holds part of an earlier sentence nothing departs, and the pace looks again a
// millisecond later; departures go a batch per wake-up, so the end signals are answered between.
class UnpacedPace : public Pace {
  public:
    // True when every output has taken all it was given.
    using Ready = std::function<bool()>;
    // With `log`, its lines at their recorded times (Departure::wall_ns), started again at its end
    // with `loop`; without, one composed sentence per period.
    UnpacedPace(const State& state, std::optional<inputs::ReplayLog> log, bool loop, Ready ready,
                OnDeparture on_departure, OnEnd on_end);

    platform::SysError start(bool held) override;
    void hold() override;
    platform::SysError resume() override;
    std::optional<std::string> period_refusal(std::chrono::milliseconds period) const override;
    platform::SysError period_changed() override { return {}; }
    void halt() override;
    std::optional<std::chrono::nanoseconds> until_next() const override;
    // The virtual time of the departure going out, or of the last one.
    std::chrono::nanoseconds now() const override { return now_; }

  private:
    void run();

    const State& state_;
    std::optional<inputs::ReplayLog> log_;
    bool loop_;
    Ready ready_;
    OnDeparture on_departure_;
    OnEnd on_end_;
    QTimer timer_;
    std::size_t index_ = 0;
    std::chrono::nanoseconds now_{0};
    bool begun_ = false;
    bool held_ = false;
    bool over_ = false;
};

}  // namespace feed::core
