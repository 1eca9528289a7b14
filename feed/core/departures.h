// When each sentence leaves. Without jitter, at its tick of the period's grid. With jitter MS,
// the grid is shifted by MS and each departure moves by a uniform whole number of milliseconds
// within -MS..+MS, so that it lands between its tick and tick + 2 MS and never before the tick
// that made it; the sentence is composed when it leaves, so its time field tells the truth.
// Also keeps the largest lateness of a departure against the moment it was meant for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "feed/core/faults.h"

namespace feed::core {

class Departures {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    Departures(std::chrono::milliseconds interval, std::optional<std::chrono::milliseconds> jitter,
               std::uint64_t seed);

    // The grid's first tick: no later than the period timer's first expiry.
    void start(TimePoint first_tick) { first_tick_ = first_tick; }
    // Plans the departure of the sentence of `period` (0 being the first) and returns how long
    // from `now` until then; zero or less means at once.
    std::chrono::nanoseconds plan(std::uint64_t period, TimePoint now);
    // The planned sentence leaves at `now`.
    void departed(TimePoint now);

    std::chrono::nanoseconds largest_lateness() const { return largest_lateness_; }
    std::optional<std::chrono::milliseconds> jitter() const { return jitter_; }

  private:
    std::chrono::milliseconds interval_;
    std::optional<std::chrono::milliseconds> jitter_;
    FaultRandom random_;
    TimePoint first_tick_{};
    TimePoint meant_{};
    std::chrono::nanoseconds largest_lateness_{0};
};

}  // namespace feed::core
