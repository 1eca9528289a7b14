#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <thread>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// Lets `span` pass, running the event loop meanwhile when asked to.
void pass(std::chrono::milliseconds span, Events events) {
    const auto end = Clock::now() + span;
    do {
        if (events == Events::Process && QCoreApplication::instance() != nullptr) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(span.count()));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // processEvents returns at once when nothing is pending: the short sleep keeps the wait
        // from spinning on a core that the code under test may need.
        std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), 1ms));
    } while (Clock::now() < end);
}

}  // namespace

bool wait_until(const std::function<bool()>& done, Wait wait) {
    const auto deadline = Clock::now() + wait.timeout;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return done();
        }
        pass(std::min(left, wait.poll), wait.events);
    }
    return true;
}

}  // namespace test_support
