// Waiting for a condition in a test: the one helper every area uses, so that a wait is always
// bounded and never a fixed sleep.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

using namespace std::chrono_literals;

// Whether the UI thread's events are handled while waiting. Hold keeps them queued, for a test
// that must see a notification wait for its turn.
enum class Events { Process, Hold };

struct Wait {
    std::chrono::milliseconds timeout = 10s;  // a bound, not a speed requirement
    std::chrono::milliseconds poll = 5ms;     // how often `done` is looked at
    Events events = Events::Process;
};

// Looks at `done` until it holds or the timeout passes, and answers whether it held. With
// Events::Process the Qt event loop of the calling thread runs in between (when there is an
// application object), deferred deletions included.
bool wait_until(const std::function<bool()>& done, Wait wait = {});

}  // namespace test_support
