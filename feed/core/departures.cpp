/*
 * Plans when each sentence departs and measures how late it went. plan fixes the intended time,
 * meant_, and returns the wait from now; departed, called after it, compares its now with that
 * same meant_, keeping the largest lateness and feeding the histogram.
 */
#include "feed/core/departures.h"

#include <algorithm>

namespace feed::core {

Departures::Departures(std::uint64_t seed) : random_(seed, "jitter") {}

std::chrono::nanoseconds Departures::plan(std::chrono::nanoseconds due,
                                          std::chrono::nanoseconds now,
                                          std::optional<std::chrono::milliseconds> jitter) {
    meant_ = due;
    if (jitter) {
        const std::int64_t span = jitter->count();
        // moved lies in [-span, span]: with 5 ms, below(11) gives 0 to 10, minus 5, so meant_
        // moves 0 to 10 ms later, never before due.
        const auto moved =
            static_cast<std::int64_t>(random_.below(static_cast<std::uint64_t>(2 * span + 1))) -
            span;
        meant_ += *jitter + std::chrono::milliseconds(moved);
    }
    return meant_ - now;
}

void Departures::departed(std::chrono::nanoseconds now) {
    if (now - meant_ > largest_lateness_) {
        largest_lateness_ = now - meant_;
    }
    lateness_.add(now - meant_);
}

void LatenessHistogram::add(std::chrono::nanoseconds lateness) {
    // An early departure counts as zero; one beyond the last bound is counted and summed but lands
    // in no bucket.
    const double seconds = std::max(std::chrono::duration<double>(lateness).count(), 0.0);
    ++count;
    sum_seconds += seconds;
    for (std::size_t i = 0; i < kLatenessBounds.size(); ++i) {
        if (seconds <= kLatenessBounds[i]) {
            ++within[i];
            return;
        }
    }
}

}  // namespace feed::core
