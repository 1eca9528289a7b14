#include "feed/core/pace.h"

#include <algorithm>

#include "platform/period_timer.h"

namespace feed::core {

using platform::DeadlineClock;

Pace::Pace(DeadlineClock clock, OnDeparture on_departure, OnEnd on_end)
    : clock_(clock), on_departure_(std::move(on_departure)), on_end_(std::move(on_end)) {}

Pace::~Pace() = default;

platform::SysError Pace::start(bool held) {
    const platform::FdResult timer = platform::open_deadline_timer(clock_);
    if (timer.error.failed()) {
        return timer.error;
    }
    fd_.reset(timer.fd);
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &Pace::on_ready);
    held_ = held;
    const std::int64_t first = first_due();
    return held_ ? platform::SysError{} : arm(first);
}

void Pace::hold() {
    held_ = true;
    armed_.reset();
    if (fd_.valid()) {
        // Should the timer not stop, its wake-up finds the pace held and sends nothing.
        static_cast<void>(platform::disarm_deadline(fd_.get()));
    }
}

platform::SysError Pace::resume() {
    if (!held_) {
        return {};
    }
    held_ = false;
    if (over_ || !fd_.valid()) {
        return {};
    }
    return arm(resumed_due());
}

std::optional<std::string> Pace::period_refusal(std::chrono::milliseconds) const {
    return std::nullopt;
}

platform::SysError Pace::set_period(std::chrono::milliseconds period) {
    const std::int64_t next = due_after_new_period(period);
    if (held_ || over_ || !fd_.valid()) {
        return {};
    }
    return arm(next);
}

void Pace::halt() {
    over_ = true;
    armed_.reset();
    if (notifier_) {
        notifier_->setEnabled(false);
    }
}

std::optional<std::chrono::nanoseconds> Pace::until_next() const {
    if (!armed_ || over_ || held_) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(std::max<std::int64_t>(*armed_ - timer_now(), 0));
}

std::chrono::nanoseconds Pace::now() const {
    return std::chrono::nanoseconds(platform::clock_now_ns(DeadlineClock::Monotonic));
}

bool Pace::depart(const Departure& departure) {
    if (over_ || held_) {
        return false;
    }
    if (!on_departure_(departure)) {
        over_ = true;
    }
    return !over_ && !held_;
}

platform::SysError Pace::arm(std::int64_t at) {
    armed_ = at;
    // The monotonic clock's times are kept here and handed to the kernel as a wait from now:
    // libfaketime, which freezes the wall clock under tests, shifts absolute times of every clock.
    // The wall clock's grid must stay absolute, to be woken when the clock is set.
    const platform::SysError error =
        clock_ == DeadlineClock::Monotonic
            ? platform::arm_period_timer(fd_.get(), std::chrono::nanoseconds(at - timer_now()),
                                         std::chrono::nanoseconds(0))
            : platform::arm_deadline(fd_.get(), clock_, at);
    if (error.failed()) {
        armed_.reset();
    }
    return error;
}

void Pace::end(const platform::SysError& why) {
    halt();
    on_end_(why);
}

void Pace::on_ready() {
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

PeriodPace::PeriodPace(std::chrono::milliseconds period, OnDeparture on_departure, OnEnd on_end)
    : Pace(DeadlineClock::Monotonic, std::move(on_departure), std::move(on_end)),
      period_ns_(period.count() * telegram::kNanosPerMilli) {}

std::int64_t PeriodPace::first_due() {
    next_ = timer_now();
    return next_;
}

std::int64_t PeriodPace::resumed_due() {
    next_ = timer_now();
    return next_;
}

std::int64_t PeriodPace::due_after_new_period(std::chrono::milliseconds period) {
    period_ns_ = period.count() * telegram::kNanosPerMilli;
    next_ = timer_now() + period_ns_;
    return next_;
}

std::optional<std::int64_t> PeriodPace::on_due(std::int64_t now, bool) {
    if (now < next_) {
        return next_;
    }
    // One departure per wake-up: periods missed while the process could not run are not made up
    // in a burst, and the grid stays where it was.
    const std::int64_t due = next_ + (now - next_) / period_ns_ * period_ns_;
    next_ = due + period_ns_;
    depart(Departure{std::chrono::nanoseconds(due), std::nullopt, nullptr});
    return next_;
}

GridPace::GridPace(std::chrono::milliseconds period, std::chrono::milliseconds phase,
                   telegram::TimeBase base, OnDeparture on_departure, OnEnd on_end)
    : Pace(DeadlineClock::Wall, std::move(on_departure), std::move(on_end)),
      period_ns_(period.count() * telegram::kNanosPerMilli),
      phase_ns_(phase.count() * telegram::kNanosPerMilli),
      base_(base) {}

std::optional<std::string> GridPace::period_refusal(std::chrono::milliseconds period) const {
    if (phase_ns_ >= period.count() * telegram::kNanosPerMilli) {
        return "the phase (" + std::to_string(phase_ns_ / telegram::kNanosPerMilli) +
               " ms) must stay under the period";
    }
    return std::nullopt;
}

std::int64_t GridPace::point_after(std::int64_t after_ns) const {
    return telegram::next_grid_point(after_ns, telegram::utc_offset_seconds(after_ns, base_),
                                     period_ns_, phase_ns_);
}

std::int64_t GridPace::first_due() {
    next_ = point_after(timer_now());
    return next_;
}

std::int64_t GridPace::resumed_due() {
    next_ = point_after(timer_now());
    return next_;
}

std::int64_t GridPace::due_after_new_period(std::chrono::milliseconds period) {
    period_ns_ = period.count() * telegram::kNanosPerMilli;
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

ReplayPace::ReplayPace(inputs::ReplayLog log, ReplaySchedule schedule, OnDeparture on_departure,
                       OnEnd on_end)
    : Pace(DeadlineClock::Monotonic, std::move(on_departure), std::move(on_end)),
      log_(std::move(log)),
      schedule_(std::move(schedule)) {}

std::optional<std::string> ReplayPace::period_refusal(std::chrono::milliseconds) const {
    if (schedule_.timed()) {
        return "the log's own times set the pace (--speed scales them)";
    }
    return std::nullopt;
}

std::int64_t ReplayPace::first_due() {
    next_ = schedule_.next();
    next_at_ = timer_now();
    return next_at_;
}

std::int64_t ReplayPace::resumed_due() {
    next_at_ = timer_now();
    return next_at_;
}

std::int64_t ReplayPace::due_after_new_period(std::chrono::milliseconds period) {
    schedule_.set_period(period);
    next_at_ = timer_now() + schedule_.plain_gap().count();
    return next_at_;
}

std::optional<std::int64_t> ReplayPace::on_due(std::int64_t now, bool) {
    // Every line already due goes now, in order, so a burst in the log stays a burst; but a batch
    // at a time, the rest right after whatever else waits on the loop.
    for (std::size_t sent = 0; next_ && next_at_ <= now && sent < kReplayBatch; ++sent) {
        const Departure departure{std::chrono::nanoseconds(next_at_), std::nullopt,
                                  &log_.lines[next_->index].sentence};
        next_ = schedule_.next();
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

}  // namespace feed::core
