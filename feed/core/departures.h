// When each sentence leaves: at the time its pace gave it, or with jitter MS, moved by a uniform
// whole number of milliseconds within -MS..+MS around that time shifted by MS, so that it lands
// between its due time and 2 MS after it and never before; the sentence is composed when it
// leaves, so its time field tells the truth. Also keeps the largest lateness of a departure
// against the moment it was meant for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "feed/core/faults.h"

namespace feed::core {

class Departures {
  public:
    Departures(std::optional<std::chrono::milliseconds> jitter, std::uint64_t seed);

    // Plans the departure of a sentence due at `due` and returns how long from `now` until it
    // leaves; zero or less means at once. Both on the pace's clock.
    std::chrono::nanoseconds plan(std::chrono::nanoseconds due, std::chrono::nanoseconds now);
    // The planned sentence leaves at `now`.
    void departed(std::chrono::nanoseconds now);

    std::chrono::nanoseconds largest_lateness() const { return largest_lateness_; }
    std::optional<std::chrono::milliseconds> jitter() const { return jitter_; }

  private:
    std::optional<std::chrono::milliseconds> jitter_;
    FaultRandom random_;
    std::chrono::nanoseconds meant_{0};
    std::chrono::nanoseconds largest_lateness_{0};
};

}  // namespace feed::core
