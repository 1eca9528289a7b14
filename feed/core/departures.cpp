#include "feed/core/departures.h"

namespace feed::core {

Departures::Departures(std::optional<std::chrono::milliseconds> jitter, std::uint64_t seed)
    : jitter_(jitter), random_(seed, "jitter") {}

std::chrono::nanoseconds Departures::plan(std::chrono::nanoseconds due,
                                          std::chrono::nanoseconds now) {
    meant_ = due;
    if (jitter_) {
        const std::int64_t span = jitter_->count();
        const auto moved =
            static_cast<std::int64_t>(random_.below(static_cast<std::uint64_t>(2 * span + 1))) -
            span;
        meant_ += *jitter_ + std::chrono::milliseconds(moved);
    }
    return meant_ - now;
}

void Departures::departed(std::chrono::nanoseconds now) {
    if (now - meant_ > largest_lateness_) {
        largest_lateness_ = now - meant_;
    }
}

}  // namespace feed::core
