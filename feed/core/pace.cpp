#include "feed/core/pace.h"

#include <algorithm>

#include "platform/period_timer.h"

namespace feed::core {

using platform::DeadlineClock;

TimerPace::TimerPace(DeadlineClock clock, const State& state, OnDeparture on_departure,
                     OnEnd on_end)
    : state_(state),
      clock_(clock),
      on_departure_(std::move(on_departure)),
      on_end_(std::move(on_end)) {}

TimerPace::~TimerPace() = default;

platform::SysError TimerPace::start(bool held) {
    const platform::FdResult timer = platform::open_deadline_timer(clock_);
    if (timer.error.failed()) {
        return timer.error;
    }
    fd_.reset(timer.fd);
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TimerPace::on_ready);
    held_ = held;
    const std::int64_t first = first_due();
    return held_ ? platform::SysError{} : arm(first);
}

void TimerPace::hold() {
    held_ = true;
    armed_.reset();
    grid_.reset();
    if (fd_.valid()) {
        // Should the timer not stop, its wake-up finds the pace held and sends nothing.
        static_cast<void>(platform::disarm_deadline(fd_.get()));
    }
}

platform::SysError TimerPace::resume() {
    if (!held_) {
        return {};
    }
    held_ = false;
    if (over_ || !fd_.valid()) {
        return {};
    }
    return arm(resumed_due());
}

std::optional<std::string> TimerPace::period_refusal(std::chrono::milliseconds) const {
    return std::nullopt;
}

platform::SysError TimerPace::period_changed() {
    const std::int64_t next = due_after_new_period();
    if (held_ || over_ || !fd_.valid()) {
        return {};
    }
    return arm(next);
}

void TimerPace::halt() {
    over_ = true;
    armed_.reset();
    grid_.reset();
    if (notifier_) {
        notifier_->setEnabled(false);
    }
}

std::optional<std::chrono::nanoseconds> TimerPace::until_next() const {
    if (!armed_ || over_ || held_) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(std::max<std::int64_t>(*armed_ - timer_now(), 0));
}

std::chrono::nanoseconds TimerPace::now() const {
    return std::chrono::nanoseconds(platform::clock_now_ns(DeadlineClock::Monotonic));
}

bool TimerPace::depart(const Departure& departure) {
    if (over_ || held_) {
        return false;
    }
    if (!on_departure_(departure)) {
        over_ = true;
    }
    return !over_ && !held_;
}

platform::SysError TimerPace::arm(std::int64_t at) {
    const std::optional<std::int64_t> step =
        clock_ == DeadlineClock::Monotonic ? grid_step() : std::nullopt;
    if (step && grid_ && grid_->second == *step && (at - grid_->first) % *step == 0 &&
        at > timer_now()) {
        // Still on the kernel's grid, which wakes us at `at` by itself.
        armed_ = at;
        return {};
    }
    armed_ = at;
    grid_.reset();
    // The monotonic clock's times are kept here and handed to the kernel as a wait from now:
    // libfaketime, which freezes the wall clock under tests, shifts absolute times of every clock.
    // The wall clock's grid must stay absolute, to be woken when the clock is set.
    const platform::SysError error =
        clock_ == DeadlineClock::Monotonic
            ? platform::arm_period_timer(fd_.get(), std::chrono::nanoseconds(at - timer_now()),
                                         std::chrono::nanoseconds(step.value_or(0)))
            : platform::arm_deadline(fd_.get(), clock_, at);
    if (error.failed()) {
        armed_.reset();
    } else if (step) {
        grid_ = std::pair{at, *step};
    }
    return error;
}

void TimerPace::end(const platform::SysError& why) {
    halt();
    on_end_(why);
}

void TimerPace::on_ready() {
    const platform::DeadlineEvent event = platform::take_deadline(fd_.get());
    if (event == platform::DeadlineEvent::None || over_ || held_ || !armed_) {
        return;
    }
    armed_.reset();
    const std::optional<std::int64_t> next =
        on_due(timer_now(), event == platform::DeadlineEvent::ClockSet);
    if (over_ || held_ || armed_) {
        // Halted, held or given a new period on the way: that call said what comes next.
        return;
    }
    if (!next) {
        end({});
        return;
    }
    if (const platform::SysError error = arm(*next); error.failed()) {
        // Without a timer no departure would ever come again: end, and say why.
        end(error);
    }
}

PeriodPace::PeriodPace(const State& state, OnDeparture on_departure, OnEnd on_end)
    : TimerPace(DeadlineClock::Monotonic, state, std::move(on_departure), std::move(on_end)) {}

std::int64_t PeriodPace::first_due() {
    next_ = timer_now();
    return next_;
}

std::int64_t PeriodPace::resumed_due() {
    next_ = timer_now();
    return next_;
}

std::int64_t PeriodPace::due_after_new_period() {
    next_ = timer_now() + period_ns();
    return next_;
}

std::optional<std::int64_t> PeriodPace::on_due(std::int64_t now, bool) {
    if (now < next_) {
        return next_;
    }
    // One departure per wake-up: periods missed while the process could not run are not made up
    // in a burst, and the grid stays where it was.
    const std::int64_t period = period_ns();
    const std::int64_t due = next_ + (now - next_) / period * period;
    next_ = due + period;
    depart(Departure{std::chrono::nanoseconds(due), std::nullopt, nullptr});
    return next_;
}

GridPace::GridPace(const State& state, telegram::TimeBase base, OnDeparture on_departure,
                   OnEnd on_end)
    : TimerPace(DeadlineClock::Wall, state, std::move(on_departure), std::move(on_end)),
      base_(base) {}

std::optional<std::string> GridPace::period_refusal(std::chrono::milliseconds period) const {
    if (state_.phase >= period) {
        return "the phase (" + std::to_string(state_.phase.count()) +
               " ms) must stay under the period";
    }
    return std::nullopt;
}

std::int64_t GridPace::point_after(std::int64_t after_ns) const {
    return telegram::next_grid_point(after_ns, telegram::utc_offset_seconds(after_ns, base_),
                                     period_ns(), state_.phase.count() * telegram::kNanosPerMilli);
}

std::int64_t GridPace::first_due() {
    next_ = point_after(timer_now());
    return next_;
}

std::int64_t GridPace::resumed_due() {
    next_ = point_after(timer_now());
    return next_;
}

std::int64_t GridPace::due_after_new_period() {
    next_ = point_after(timer_now());
    return next_;
}

std::optional<std::int64_t> GridPace::on_due(std::int64_t wall_now, bool clock_set) {
    const std::int64_t point = next_;
    const bool due = !clock_set && wall_now >= point;
    // After a setting of the clock the next point counts from the new time, backwards too.
    next_ = point_after(due ? std::max(wall_now, point) : wall_now);
    if (due) {
        // The point on the clock the core reads: as late there as the wake-up is here.
        depart(Departure{now() - std::chrono::nanoseconds(wall_now - point), point, nullptr});
    }
    return next_;
}

ReplayPace::ReplayPace(const State& state, inputs::ReplayLog log, ReplaySchedule schedule,
                       OnDeparture on_departure, OnEnd on_end)
    : TimerPace(DeadlineClock::Monotonic, state, std::move(on_departure), std::move(on_end)),
      log_(std::move(log)),
      schedule_(std::move(schedule)) {}

std::optional<std::string> ReplayPace::period_refusal(std::chrono::milliseconds) const {
    if (schedule_.timed()) {
        return "the log's own times set the pace (--speed scales them)";
    }
    return std::nullopt;
}

std::int64_t ReplayPace::first_due() {
    next_ = schedule_.next(state_.interval);
    next_at_ = timer_now();
    return next_at_;
}

std::int64_t ReplayPace::resumed_due() {
    next_at_ = timer_now();
    return next_at_;
}

std::int64_t ReplayPace::due_after_new_period() {
    next_at_ = timer_now() + schedule_.period_gap(state_.interval).count();
    return next_at_;
}

std::optional<std::int64_t> ReplayPace::on_due(std::int64_t now, bool) {
    // Every line already due goes now, in order, so a burst in the log stays a burst; but a batch
    // at a time, the rest right after whatever else waits on the loop.
    for (std::size_t sent = 0; next_ && next_at_ <= now && sent < kReplayBatch; ++sent) {
        const Departure departure{std::chrono::nanoseconds(next_at_), std::nullopt,
                                  &log_.lines[next_->index], next_->index};
        next_ = schedule_.next(state_.interval);
        if (next_) {
            next_at_ += next_->gap.count();
        }
        if (!depart(departure)) {
            break;
        }
    }
    if (!next_) {
        return std::nullopt;
    }
    return next_at_;
}

UnpacedPace::UnpacedPace(const State& state, std::optional<inputs::ReplayLog> log, bool loop,
                         Ready ready, OnDeparture on_departure, OnEnd on_end)
    : state_(state),
      log_(std::move(log)),
      loop_(loop),
      ready_(std::move(ready)),
      on_departure_(std::move(on_departure)),
      on_end_(std::move(on_end)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &UnpacedPace::run);
}

platform::SysError UnpacedPace::start(bool held) {
    held_ = held;
    if (!held_) {
        timer_.start(0);
    }
    return {};
}

void UnpacedPace::hold() {
    held_ = true;
    timer_.stop();
}

platform::SysError UnpacedPace::resume() {
    held_ = false;
    if (!over_) {
        timer_.start(0);
    }
    return {};
}

std::optional<std::string> UnpacedPace::period_refusal(std::chrono::milliseconds) const {
    return "the run has no pace (--no-pace)";
}

void UnpacedPace::halt() {
    over_ = true;
    timer_.stop();
}

std::optional<std::chrono::nanoseconds> UnpacedPace::until_next() const {
    if (over_ || held_) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(0);
}

void UnpacedPace::run() {
    for (std::size_t sent = 0; sent < kReplayBatch; ++sent) {
        if (over_ || held_) {
            return;
        }
        if (!ready_()) {
            // No output tells when it has caught up; a millisecond is short beside any reader
            // slow enough to fall behind.
            timer_.start(1);
            return;
        }
        Departure departure;
        if (log_) {
            if (index_ == log_->lines.size()) {
                if (!loop_) {
                    halt();
                    on_end_({});
                    return;
                }
                index_ = 0;
            }
            departure.index = index_;
            const inputs::LogLine& line = log_->lines[index_++];
            departure.wall_ns = line.time_ns;
            departure.line = &line;
            now_ = std::chrono::nanoseconds(line.time_ns - log_->lines.front().time_ns);
        } else if (begun_) {
            now_ += state_.interval;
        }
        begun_ = true;
        departure.due = now_;
        if (!on_departure_(departure)) {
            over_ = true;
            return;
        }
    }
    timer_.start(0);
}

}  // namespace feed::core
