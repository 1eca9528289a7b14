// Breaking the feed on purpose, reproducibly: each outlet spoils, drops, repeats or surrounds
// the sentence with noise by its own seeded random stream, so that a run can be repeated byte
// for byte from its seed and adding an outlet never changes another outlet's faults. What each
// outlet did, faults included, goes to the tally as a Take.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outlets/outlets.h"

namespace feed::core {

using outlets::kOutletKinds;
using outlets::Outlet;
using outlets::outlet_kind_name;
using outlets::OutletKind;
using outlets::Outlets;
using outlets::UdpOutlet;

enum class FaultKind : std::size_t {
    Checksum,   // the two hex digits no longer match the body
    Truncate,   // cut short at a random place, no CR LF
    Garble,     // one bit of one body byte flipped, checksum kept
    Drop,       // nothing goes
    Duplicate,  // the sentence goes twice
    NoCr,       // LF alone ends the line
    Noise,      // random printable bytes before the sentence
    Silence,    // inside an outage: nothing goes
    Reset,      // TCP: a client's connection reset
    Close,      // TCP: a client's connection closed
};
constexpr std::size_t kFaultKinds = 10;

// "checksum", "truncate", ... as on the command line.
std::string_view fault_kind_name(FaultKind kind);

// An outage of `length` at the end of every `every` of the run, counted on the period's grid
// from the first sentence: length 5 s every 60 s sends for 55 s, then nothing for 5 s.
struct Silence {
    std::chrono::milliseconds length{0};
    std::chrono::milliseconds every{0};
    bool covers(std::chrono::milliseconds since_start) const;
    bool operator==(const Silence&) const = default;
};

// The faults asked of one outlet: for each random kind the chance per sentence (per sentence and
// client for Reset and Close); Silence's chance is unused, its outage is `silence`.
struct FaultPlan {
    std::array<double, kFaultKinds> chance{};
    std::optional<Silence> silence;

    double of(FaultKind kind) const { return chance[static_cast<std::size_t>(kind)]; }
    void set(FaultKind kind, double p) { chance[static_cast<std::size_t>(kind)] = p; }
    bool operator==(const FaultPlan&) const = default;
};

// One plan per kind of outlet; every outlet of a kind follows its kind's plan.
using FaultPlans = std::array<FaultPlan, kOutletKinds>;

// xoshiro256** seeded by splitmix64 from the run's seed mixed with the stream's name: small,
// fast, and the same numbers on every machine, which is all a reproducible fault needs.
class FaultRandom {
  public:
    FaultRandom(std::uint64_t seed, std::string_view stream);
    std::uint64_t next();
    // Uniform in [0, 1) with 53 bits.
    double uniform();
    // True with probability p: never for 0, always for 1.
    bool chance(double p) { return p > 0 && uniform() < p; }
    // Uniform in [0, n), n > 0.
    std::uint64_t below(std::uint64_t n);

  private:
    std::array<std::uint64_t, 4> state_{};
};

// What one outlet is to send for one sentence: the pieces in order (noise, the sentence, its
// repeat), and the faults put in. No pieces: nothing goes.
struct Shaped {
    std::vector<std::string> pieces;
    std::array<bool, kFaultKinds> injected{};
};

// Applies `plan` to a well-formed sentence ("$...*HH\r\n"), drawing from `random` in a fixed
// order: silence (no draw), drop, checksum, garble, truncate, nocr (only when not cut), duplicate,
// noise. `since_start` is the sentence's place on the period's grid.
Shaped shape_sentence(const std::string& sentence, const FaultPlan& plan, FaultRandom& random,
                      std::chrono::milliseconds since_start);

// What one output did with one sentence, all its pieces (noise, the sentence, its repeat) summed:
// offered when something was handed to it (no fault withheld the sentence); went, connected and
// reached as the sentence itself went; whole when every piece went whole; the first error.
struct Take : outlets::Report {
    std::array<std::uint32_t, kFaultKinds> faults{};
};

// The outlets of the feeder with the faults in front of each: each outlet is handed its own
// bytes, shaped by its kind's plan from its own random stream, in the order the outlets were
// added; without faults every outlet gets the sentence as Outlets alone would send it.
class FaultLayer {
  public:
    // Before the first sentence: each outlet's stream is seeded at its first sentence.
    void seed(std::uint64_t seed) { seed_ = seed; }

    void add(std::unique_ptr<Outlet> outlet);
    // One that belongs to the caller and must outlive this, or release() be called first.
    void add(Outlet& outlet);
    // Takes `outlet` out (a reload closes it); its place in the delivery order, or nullopt.
    std::optional<std::size_t> remove(const Outlet& outlet);

    // Shapes and sends the sentence on every outlet, in order; a receiver's connection may be
    // reset or closed first. What each did, for the tally. `plans` are the state's, read as the
    // sentence goes.
    std::vector<Take> deliver(const std::string& sentence, std::chrono::milliseconds since_start,
                              const FaultPlans& plans);

    // True while an outlet still holds part of an earlier sentence for a receiver.
    bool backlogged() const { return outlets_.backlogged(); }

    // Lets go of every outlet (the feeder closes what they send to next).
    void release();

    // Every outlet, in delivery order: its name ("serial /dev/ttyUSB0", "tcp",
    // "udp 127.0.0.1:10110", "stdout") and kind.
    std::vector<std::pair<std::string, OutletKind>> outputs() const;

  private:
    // Each outlet's random streams, made at first use: the bytes' and, apart from them so that
    // how many receivers there are never changes what they get, the connections'.
    struct Streams {
        std::optional<FaultRandom> bytes;
        std::optional<FaultRandom> connections;
    };
    void end_connections(Outlet& outlet, Streams& streams, std::chrono::milliseconds since_start,
                         const FaultPlan& plan, Take& take);
    Take send(Outlet& outlet, Streams& streams, const std::string& sentence,
              std::chrono::milliseconds since_start, const FaultPlan& plan);

    std::uint64_t seed_ = 0;
    Outlets outlets_;
    std::vector<Streams> streams_;  // one per outlet
};

}  // namespace feed::core
