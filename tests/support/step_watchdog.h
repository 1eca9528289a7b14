// A TCP client of a feed whose X grows by one each sentence (--step 1,0,0), beside an attack: it
// reads all the time, and judges that every sentence came whole, in order, none missing.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/loopback_client.h"

namespace test_support {

class StepWatchdog {
  public:
    explicit StepWatchdog(std::uint16_t port) : client_(port) {}
    void read() { client_.drain(); }
    // Lines received so far, whole or not judged.
    std::size_t lines() const;
    // "" when it got whole sentences, each with X one more than the one before, at least `least`.
    std::string verdict(std::size_t least);

  private:
    LoopbackClient client_;
};

}  // namespace test_support
