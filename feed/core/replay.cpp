#include "feed/core/replay.h"

#include <cmath>

namespace feed::core {

std::string retime_sentence(std::string_view sentence, const telegram::LocalTime& time) {
    constexpr std::string_view kIdentifier = "$PXTQSSB,";
    if (!sentence.starts_with(kIdentifier)) {
        return std::string(sentence);
    }
    std::string_view fields = sentence.substr(kIdentifier.size());
    fields = fields.substr(0, fields.find('*'));
    const std::size_t comma = fields.find(',');
    std::string body(kIdentifier);
    body += telegram::format_fixed2(telegram::time_value(time), 9);
    if (comma != std::string_view::npos) {
        body += fields.substr(comma);
    }
    const int sum = telegram::telegram_checksum(body, body.size());
    body += '*';
    body += telegram::checksum_hex(sum);
    return body;
}

ReplaySchedule::ReplaySchedule(const inputs::ReplayLog& log, double speed, bool loop)
    : speed_(speed), timed_(log.kind == inputs::LogKind::Timed), loop_(loop) {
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
