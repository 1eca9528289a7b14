#include "feed/core/replay.h"

#include "platform/deadline_timer.h"

namespace feed::core {

std::string retime_sentence(std::string_view sentence, const telegram::LocalTime& time) {
    const auto field = telegram::time_field_span(sentence);
    if (!field) {
        return std::string(sentence);
    }
    std::string body(sentence.substr(0, field->begin));
    body += telegram::format_fixed2(telegram::time_value(time),
                                    static_cast<int>(telegram::kTimeFieldWidth));
    body += sentence.substr(field->end, sentence.find('*', field->end) - field->end);
    telegram::close_sentence(body);
    return body;
}

ReplaySchedule::ReplaySchedule(const inputs::ReplayLog& log, double speed,
                               std::chrono::milliseconds period, bool loop)
    : speed_(speed),
      gap_ns_(std::llround(static_cast<double>(period.count()) * 1e6 / speed)),
      loop_(loop) {
    for (const inputs::LogLine& line : log.lines) {
        times_.push_back(
            log.kind == inputs::LogKind::Timed ? line.time_ns - log.lines.front().time_ns : 0);
    }
    if (log.kind == inputs::LogKind::Plain) {
        for (std::size_t i = 0; i < times_.size(); ++i) {
            times_[i] = static_cast<std::int64_t>(i) * gap_ns_;
        }
        speed_ = 1.0;  // the gaps above are scaled already
    }
}

std::chrono::nanoseconds ReplaySchedule::offset_of(std::size_t index) const {
    const auto scaled = [this](std::int64_t ns) {
        return static_cast<std::int64_t>(std::llround(static_cast<double>(ns) / speed_));
    };
    const std::int64_t pass_length = scaled(times_.back()) + gap_ns_;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(pass_) * pass_length +
                                    scaled(times_[index]));
}

std::optional<ReplaySchedule::Due> ReplaySchedule::next() {
    if (times_.empty()) {
        return std::nullopt;
    }
    if (index_ >= times_.size()) {
        if (!loop_) {
            return std::nullopt;
        }
        index_ = 0;
        ++pass_;
    }
    const Due due{offset_of(index_), index_};
    ++index_;
    return due;
}

using platform::DeadlineClock;

Replayer::Replayer(inputs::ReplayLog log, ReplaySchedule schedule,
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
    if (platform::take_deadline(fd_.get()) == platform::DeadlineEvent::None || halted_) {
        return;
    }
    const std::int64_t now = platform::clock_now_ns(DeadlineClock::Monotonic);
    // Every line already due goes now, in order: a burst in the log stays a burst.
    while (next_ && start_ns_ + next_->offset.count() <= now) {
        const std::string& sentence = log_.lines[next_->index].sentence;
        next_ = schedule_.next();
        if (!send_(sentence) || halted_) {
            return;
        }
    }
    arm_next();
}

void Replayer::arm_next() {
    if (!next_) {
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

}  // namespace feed::core
