/*
 * Replays a log on a monotonic deadline timer watched by a QSocketNotifier. start() must come
 * first: it opens the timer, records the start time, takes the first due line and arms the timer.
 * Each wake-up sends the lines that are due, then arms the timer for the next line. When the
 * schedule is used up or arming fails, the replayer halts and reports through done_.
 */
#include "feed/replay.h"

#include "platform/deadline_timer.h"

namespace feed {

using platform::DeadlineClock;

Replayer::Replayer(ReplayLog log, ReplaySchedule schedule,
                   std::function<bool(const std::string&)> send,
                   std::function<void(const platform::SysError&)> done, QObject* parent)
    : QObject(parent),
      log_(std::move(log)),
      schedule_(std::move(schedule)),
      send_(std::move(send)),
      done_(std::move(done)) {}

platform::SysError Replayer::start() {
    const platform::FdResult timer = platform::open_deadline_timer(DeadlineClock::Monotonic);
    if (timer.error.failed()) {
        return timer.error;
    }
    fd_.reset(timer.fd);
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &Replayer::on_ready);
    start_ns_ = platform::clock_now_ns(DeadlineClock::Monotonic);
    next_ = schedule_.next();
    // The first line is due now: the timer fires at once.
    return platform::arm_deadline(fd_.get(), DeadlineClock::Monotonic, start_ns_);
}

void Replayer::halt() {
    halted_ = true;
    if (notifier_) {
        notifier_->setEnabled(false);
    }
}

void Replayer::on_ready() {
    // A wake-up that took no expiry, or one after halt(), sends nothing and leaves the timer as it
    // is.
    if (platform::take_deadline(fd_.get()) == platform::DeadlineEvent::None || halted_) {
        return;
    }
    const std::int64_t now = platform::clock_now_ns(DeadlineClock::Monotonic);
    // Every line already due goes now, in order: a burst in the log stays a burst.
    while (next_ && start_ns_ + next_->offset.count() <= now) {
        const std::string& sentence = log_.lines[next_->index].sentence;
        // The schedule moves on before the send. A send that answers false leaves the timer
        // unarmed and done_ is never called.
        next_ = schedule_.next();
        if (!send_(sentence) || halted_) {
            return;
        }
    }
    arm_next();
}

void Replayer::arm_next() {
    if (!next_) {
        // Halting first means done_ never sees another wake-up.
        halt();
        done_({});
        return;
    }
    const platform::SysError armed = platform::arm_deadline(fd_.get(), DeadlineClock::Monotonic,
                                                            start_ns_ + next_->offset.count());
    if (armed.failed()) {
        halt();
        done_(armed);
    }
}

}  // namespace feed
