#include "feed/core/wall_grid.h"

#include <algorithm>

#include "platform/deadline_timer.h"

namespace feed::core {

using platform::DeadlineClock;

WallGrid::WallGrid(std::chrono::milliseconds period, std::chrono::milliseconds phase,
                   telegram::TimeBase base, std::function<void(std::int64_t)> on_slot,
                   std::function<void(const platform::SysError&)> on_failure, QObject* parent)
    : QObject(parent),
      period_ns_(period.count() * telegram::kNanosPerMilli),
      phase_ns_(phase.count() * telegram::kNanosPerMilli),
      base_(base),
      on_slot_(std::move(on_slot)),
      on_failure_(std::move(on_failure)) {}

platform::SysError WallGrid::start() {
    const platform::FdResult timer = platform::open_deadline_timer(DeadlineClock::Wall);
    if (timer.error.failed()) {
        return timer.error;
    }
    fd_.reset(timer.fd);
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &WallGrid::on_ready);
    return arm_after(platform::clock_now_ns(DeadlineClock::Wall));
}

void WallGrid::halt() {
    if (notifier_) {
        notifier_->setEnabled(false);
    }
    on_slot_ = nullptr;
}

platform::SysError WallGrid::arm_after(std::int64_t after_ns) {
    armed_ns_ = telegram::next_grid_point(after_ns, telegram::utc_offset_seconds(after_ns, base_),
                                          period_ns_, phase_ns_);
    return platform::arm_deadline(fd_.get(), DeadlineClock::Wall, armed_ns_);
}

void WallGrid::on_ready() {
    const platform::DeadlineEvent event = platform::take_deadline(fd_.get());
    if (event == platform::DeadlineEvent::None || !on_slot_) {
        return;
    }
    const std::int64_t now = platform::clock_now_ns(DeadlineClock::Wall);
    const std::int64_t slot = armed_ns_;
    const bool due = event == platform::DeadlineEvent::Expired && now >= slot;
    // After a setting of the clock the next slot counts from the new time, backwards too.
    // Re-armed before the slot is handled, so that a slow outlet cannot push the grid.
    const platform::SysError armed = arm_after(due ? std::max(now, slot) : now);
    if (due) {
        on_slot_(slot);
    }
    if (armed.failed() && on_slot_) {
        // Without a timer no slot would ever come again: end, and say why.
        halt();
        on_failure_(armed);
    }
}

}  // namespace feed::core
