#include "feed/core/departures.h"

namespace feed::core {

Departures::Departures(std::chrono::milliseconds interval,
                       std::optional<std::chrono::milliseconds> jitter, std::uint64_t seed)
    : interval_(interval), jitter_(jitter), random_(seed, "jitter") {}

std::chrono::nanoseconds Departures::plan(std::uint64_t period, TimePoint now) {
    meant_ = first_tick_ + interval_ * static_cast<std::int64_t>(period);
    if (jitter_) {
        const std::int64_t span = jitter_->count();
        const auto moved =
            static_cast<std::int64_t>(random_.below(static_cast<std::uint64_t>(2 * span + 1))) -
            span;
        meant_ += *jitter_ + std::chrono::milliseconds(moved);
    }
    return meant_ - now;
}

void Departures::departed(TimePoint now) {
    if (now - meant_ > largest_lateness_) {
        largest_lateness_ = now - meant_;
    }
}

}  // namespace feed::core
