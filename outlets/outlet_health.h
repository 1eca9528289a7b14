// Whether each output works, told as it changes: the first failure of an episode with its reason,
// and the sentence that goes through again, so that a feeder names a pulled cable once rather than
// once a sentence, and names its return.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "outlets/outlets.h"

namespace outlets {

struct HealthChange {
    std::string output;      // "serial /dev/ttyUSB0", "udp 127.0.0.1:5000", "stdout"
    bool failing = false;    // true: it has just failed; false: it works again
    std::string reason;      // failing: why, with the call and the system's text
    std::uint64_t lost = 0;  // working again: sentences that failed in the episode
    // "serial /dev/ttyUSB0: failing: the device refuses data (write: Input/output error)", or
    // "serial /dev/ttyUSB0: working again after 3 failed sentences".
    std::string line() const;
};

class OutletHealth {
  public:
    // The changes one delivery brings. TCP has none: a client's failure is that client's alone
    // and never the operator's. A sentence dropped from standard output's full queue is neither
    // failure nor success: that reader is slow, not broken.
    std::vector<HealthChange> update(const Delivery& delivery);

  private:
    void note(const std::string& output, const platform::SysError& error,
              std::vector<HealthChange>& changes);
    // The outputs that are failing now, and how many sentences each lost so far.
    std::map<std::string, std::uint64_t> failing_;
};

}  // namespace outlets
