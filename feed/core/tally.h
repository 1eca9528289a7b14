// What each output did with each sentence, counted once: the summary, the control port's
// counters, the health lines and the feeder's log line all read it here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/core/faults.h"
#include "platform/sys_error.h"

namespace feed::core {

// An output's last failure: why, in the words of its health line, and when (the wall clock, in
// nanoseconds since the epoch).
struct Failure {
    std::string reason;
    std::int64_t at_ns = 0;
};

// The end of an output's last failing episode: when a sentence went whole again, and after how many
// failed.
struct Recovery {
    std::int64_t at_ns = 0;
    std::uint64_t after = 0;
};

// One output over the run.
struct OutputTally {
    std::string name;  // "serial /dev/ttyUSB0", "tcp", "udp 127.0.0.1:10110", "stdout"
    OutletKind kind = OutletKind::Serial;
    std::uint64_t sent = 0;    // sentences that went
    std::uint64_t failed = 0;  // sentences not taken whole (a full queue's included)
    std::uint64_t bytes_offered = 0;
    std::uint64_t bytes_taken = 0;
    std::uint64_t clients = 0;  // TCP: whole sentences taken, summed over the clients
    std::array<std::uint64_t, kFaultKinds> faults{};
    std::string last_failure;          // "" while every sentence went whole
    std::uint64_t failing = 0;         // sentences failed in a row up to now: the failure's episode
    std::optional<Failure> failure;    // the last sentence not taken whole
    std::optional<Recovery> recovery;  // the last episode's end
    Take last;                         // what it did with the last sentence

    std::uint64_t of(FaultKind kind) const { return faults[static_cast<std::size_t>(kind)]; }
    // The serial port's name, or "" for another output.
    std::string_view port() const;
};

// An output that has just failed, or works again: told once per episode, so that a pulled cable
// is named once rather than once a sentence, and so is its return.
struct HealthChange {
    std::string output;      // "serial /dev/ttyUSB0", "udp 127.0.0.1:5000", "stdout"
    bool failing = false;    // true: it has just failed; false: it works again
    std::string reason;      // failing: why, with the call and the system's text
    std::uint64_t lost = 0;  // working again: sentences that failed in the episode
    // "serial /dev/ttyUSB0: failing: the device refuses data (write: Input/output error)", or
    // "serial /dev/ttyUSB0: working again after 3 failed sentences".
    std::string line() const;
};

class Tally {
  public:
    // In delivery order: at the start, and for an output a reload opens.
    void add_output(std::string name, OutletKind kind);
    // The output at `place` in delivery order was closed by a reload: what it did is kept apart,
    // for the run's summary, and the outputs after it move up.
    void retire_output(std::size_t place);
    // One sentence and what each output did with it, in the order of add_output. Answers the
    // health changes it brings: none for a sentence a fault withheld or a full queue dropped (that
    // reader is slow, not broken). A TCP server's sentence goes whole to the server: a client's
    // failure is that client's alone. `at_ns` is when the sentence went, on the wall clock.
    std::vector<HealthChange> record(const std::vector<Take>& takes, std::int64_t at_ns);

    std::uint64_t sentences() const { return sentences_; }
    // The outputs open now, in delivery order.
    const std::vector<OutputTally>& outputs() const { return outputs_; }
    // Those a reload closed, in the order they were.
    const std::vector<OutputTally>& retired() const { return retired_; }
    // The first output of `kind`; nullptr when there is none.
    const OutputTally* first(OutletKind kind) const;

  private:
    std::uint64_t sentences_ = 0;
    std::vector<OutputTally> outputs_;
    std::vector<OutputTally> retired_;
};

// The feeder's quarvel.telegram line for the last sentence, read from the tally: each output of
// the run in order, in the panel's words for what it did ("... | serial /dev/pts/3: all 66 bytes
// taken | tcp: 2 clients | udp 127.0.0.1:5000: sent | stdout: written"), "withheld (drop)" or
// "withheld (silence)" when a fault kept the sentence from it, "closed" when it was not open.
std::string log_line(std::string_view sentence, const Tally& tally);

}  // namespace feed::core
