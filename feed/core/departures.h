// When each sentence leaves: at the time its pace gave it, or with jitter MS, moved by a uniform
// whole number of milliseconds within -MS..+MS around that time shifted by MS, so that it lands
// between its due time and 2 MS after it and never before; the sentence is composed when it
// leaves, so its time field tells the truth. Also keeps the largest lateness of a departure
// against the moment it was meant for, and how the lateness spreads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "feed/core/faults.h"

namespace feed::core {

// Upper bounds of the lateness buckets, in seconds: a timer's ordinary wake-up (below 1 ms), a busy
// machine (up to 10 ms), a period's worth on a fast pace (up to 100 ms), and a stall (to 1 s and
// beyond, the last bucket having no bound).
inline constexpr std::array<double, 9> kLatenessBounds{0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                       0.025,  0.05,  0.1,    1.0};

// How late each departure left against the moment it was meant for; an early one counts as on
// time.
struct LatenessHistogram {
    std::array<std::uint64_t, kLatenessBounds.size()> within{};  // per bucket, not cumulative
    std::uint64_t count = 0;  // every departure, those beyond the last bound included
    double sum_seconds = 0;
    void add(std::chrono::nanoseconds lateness);
};

class Departures {
  public:
    explicit Departures(std::uint64_t seed);

    // Plans the departure of a sentence due at `due`, moved by `jitter` when given, and returns
    // how long from `now` until it leaves; zero or less means at once. Both on the pace's clock.
    std::chrono::nanoseconds plan(std::chrono::nanoseconds due, std::chrono::nanoseconds now,
                                  std::optional<std::chrono::milliseconds> jitter);
    // The planned sentence leaves at `now`.
    void departed(std::chrono::nanoseconds now);

    std::chrono::nanoseconds largest_lateness() const { return largest_lateness_; }
    const LatenessHistogram& lateness() const { return lateness_; }

  private:
    FaultRandom random_;
    std::chrono::nanoseconds meant_{0};
    std::chrono::nanoseconds largest_lateness_{0};
    LatenessHistogram lateness_;
};

}  // namespace feed::core
