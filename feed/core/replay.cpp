#include "feed/core/replay.h"

#include <cmath>

#include "feed/core/epochs.h"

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

ReplaySchedule::ReplaySchedule(const inputs::ReplayLog& log, double speed, bool loop, bool epochs)
    : speed_(speed), timed_(log.kind == inputs::LogKind::Timed || epochs), loop_(loop) {
    if (epochs && log.kind == inputs::LogKind::Plain) {
        times_ = epoch_offsets(log.lines);
        return;
    }
    for (const inputs::LogLine& line : log.lines) {
        times_.push_back(timed_ ? line.time_ns - log.lines.front().time_ns : 0);
    }
}

std::chrono::nanoseconds ReplaySchedule::period_gap(std::chrono::milliseconds period) const {
    return std::chrono::nanoseconds(
        std::llround(static_cast<double>(period.count()) * 1e6 / speed_));
}

std::int64_t ReplaySchedule::scaled(std::size_t index) const {
    // From the first line, not from the one before, so that rounding never adds up.
    return static_cast<std::int64_t>(std::llround(static_cast<double>(times_[index]) / speed_));
}

std::optional<ReplaySchedule::Due> ReplaySchedule::next(std::chrono::milliseconds period) {
    if (times_.empty()) {
        return std::nullopt;
    }
    std::chrono::nanoseconds gap{0};
    if (index_ >= times_.size()) {
        if (!loop_) {
            return std::nullopt;
        }
        index_ = 0;
        gap = period_gap(period);
    } else if (begun_) {
        gap = timed_ ? std::chrono::nanoseconds(scaled(index_) - scaled(index_ - 1))
                     : period_gap(period);
    }
    begun_ = true;
    return Due{gap, index_++};
}

}  // namespace feed::core
