#include "panel/repeat_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <vector>

#include "tests/support/loopback_client.h"
#include "tests/support/manual_clock.h"
#include "tests/support/wait.h"

namespace {

using panel::RepeatTimer;
using std::chrono::milliseconds;
using test_support::ManualClock;

// A timer on a clock the test moves; each tick is noted with the clock's time.
class RepeatTimerTest : public testing::Test {
  protected:
    RepeatTimerTest() {
        auto owned = ManualClock::make();
        clock = owned.get();
        timer = std::make_unique<RepeatTimer>(nullptr, std::move(owned));
    }

    std::vector<long> ticks;
    std::function<void()> note = [this] { ticks.push_back(clock->now().count()); };
    ManualClock* clock = nullptr;
    std::unique_ptr<RepeatTimer> timer;
};

TEST_F(RepeatTimerTest, NeverTicksWithoutHandlerOrWithIntervalZero) {
    struct Row {
        const char* name;
        std::uint32_t interval;
        bool handler;
    };
    for (const Row& row : {Row{"no handler", 20, false}, Row{"interval 0", 0, true}}) {
        SCOPED_TRACE(row.name);
        auto owned = ManualClock::make();
        ManualClock& moved = *owned;
        RepeatTimer quiet(nullptr, std::move(owned));
        quiet.setInterval(row.interval);
        int quiet_ticks = 0;
        if (row.handler) {
            quiet.setOnTimer([&] { ++quiet_ticks; });
        }
        EXPECT_FALSE(quiet.isCounting());
        EXPECT_FALSE(moved.running());
        moved.run(milliseconds(60'000));
        EXPECT_EQ(quiet_ticks, 0);
    }
}

TEST_F(RepeatTimerTest, FirstTickComesOneIntervalAfterTheHandlerThenEveryInterval) {
    EXPECT_EQ(timer->interval(), 2000u);
    timer->setInterval(100);
    clock->run(milliseconds(40));
    timer->setOnTimer(note);
    EXPECT_TRUE(timer->hasHandler());
    EXPECT_TRUE(timer->isCounting());
    clock->run(milliseconds(99));
    EXPECT_TRUE(ticks.empty());
    clock->run(milliseconds(1 + 250));
    EXPECT_EQ(ticks, (std::vector<long>{140, 240, 340}));
}

// A change at 120 ms into a 200 ms countdown: the first tick tells whether it restarted.
TEST_F(RepeatTimerTest, HandlerOrADifferentIntervalRestartsTheCountdownTheSameIntervalDoesNot) {
    struct Row {
        const char* name;
        std::function<void(RepeatTimer&, const std::function<void()>&)> change;
        long first_tick;
    };
    const Row rows[] = {
        {"the same handler set again", [](RepeatTimer& t, const auto& h) { t.setOnTimer(h); }, 320},
        {"a different interval", [](RepeatTimer& t, const auto&) { t.setInterval(201); }, 321},
        {"the same interval", [](RepeatTimer& t, const auto&) { t.setInterval(200); }, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto owned = ManualClock::make();
        ManualClock& moved = *owned;
        RepeatTimer restarted(nullptr, std::move(owned));
        restarted.setInterval(200);
        std::vector<long> seen;
        const std::function<void()> handler = [&] { seen.push_back(moved.now().count()); };
        restarted.setOnTimer(handler);
        moved.run(milliseconds(120));
        row.change(restarted, handler);
        moved.run(milliseconds(400));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), row.first_tick);
    }
}

TEST_F(RepeatTimerTest, ClearStopsTicksAndASetHandlerCountsAFullIntervalAgain) {
    timer->setInterval(30);
    timer->setOnTimer(note);
    clock->run(milliseconds(45));
    ASSERT_EQ(ticks, std::vector<long>{30});
    timer->clearOnTimer();
    EXPECT_FALSE(timer->hasHandler());
    EXPECT_FALSE(timer->isCounting());
    clock->run(milliseconds(1000));
    EXPECT_EQ(ticks, std::vector<long>{30});
    timer->setOnTimer(note);
    clock->run(milliseconds(30));
    EXPECT_EQ(ticks, (std::vector<long>{30, 1075}));
}

TEST_F(RepeatTimerTest, TickAlreadyDueIsDroppedByClear) {
    timer->setInterval(20);
    timer->setOnTimer(note);
    clock->busy(milliseconds(80));  // four periods ended, none handled yet
    timer->clearOnTimer();
    clock->deliver();
    clock->run(milliseconds(200));
    EXPECT_TRUE(ticks.empty());
}

// Ticks that fell due while the thread was busy give one late tick; the next keep the grid.
TEST_F(RepeatTimerTest, BusyThreadGetsOneLateTickAndTheGridHolds) {
    timer->setInterval(100);
    timer->setOnTimer(note);
    clock->busy(milliseconds(350));
    clock->deliver();
    clock->run(milliseconds(160));
    EXPECT_EQ(ticks, (std::vector<long>{350, 400, 500}));
}

TEST_F(RepeatTimerTest, HandlerMayClearItself) {
    timer->setInterval(20);
    // The capture is large enough to live on the heap, so running on after the stored handler
    // is destroyed would be a use after free that the address sanitizer reports.
    auto calls = std::make_shared<int>(0);
    timer->setOnTimer([this, calls] {
        timer->clearOnTimer();
        ++*calls;
    });
    clock->run(milliseconds(500));
    EXPECT_EQ(*calls, 1);
}

TEST_F(RepeatTimerTest, IntervalsBeyondIntMaxFireNeitherEarlyNorNever) {
    for (const std::uint32_t interval : {static_cast<std::uint32_t>(INT_MAX) + 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(interval);
        ticks.clear();
        const long start = clock->now().count();
        timer->setInterval(interval);
        timer->setOnTimer(note);
        EXPECT_TRUE(timer->isCounting());
        EXPECT_EQ(timer->interval(), interval);
        clock->run(milliseconds(interval - 1));
        EXPECT_TRUE(ticks.empty());
        clock->run(milliseconds(1));
        EXPECT_EQ(ticks, std::vector<long>{start + static_cast<long>(interval)});
        timer->clearOnTimer();
    }
}

// The program's own clock, the kernel's timer: it ticks at the shortest interval INTERVAL gives,
// and a restart drops the expiries the kernel counted for the old grid, so the new countdown is
// not cut short by them.
TEST(RepeatTimerKernelClock, TicksAndARestartDropsExpiriesAlreadyCounted) {
    RepeatTimer timer;
    timer.setInterval(2);
    int ticks = 0;
    timer.setOnTimer([&] {
        if (++ticks < 3) {
            return;
        }
        // Keep the thread busy until later periods have surely ended, then restart.
        const auto until = std::chrono::steady_clock::now() + milliseconds(10);
        while (std::chrono::steady_clock::now() < until) {
        }
        timer.setInterval(600'000);
    });
    ASSERT_TRUE(test_support::wait_until([&] { return ticks >= 3; }));
    test_support::run_loop_passes(20);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(timer.isCounting());
}

}  // namespace
