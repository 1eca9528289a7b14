// What a reload of the options may change: the live fields whose reading changed, planned against
// the last reading; every other option against the run's first reading, kept and told; a change
// refused is planned again at the next reload. And the faults through the same apply as the
// control port's changes, the jitter judged against the period it will meet.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "feed/core/feeder.h"
#include "feed/core/position.h"
#include "feed/core/reload.h"

namespace {

using namespace std::chrono_literals;
using feed::core::FaultKind;
using feed::core::Options;
using feed::core::StatePatch;

// Only x and the period are set. The rows below use o.tcp-> on this reading, so the default
// Options must hold a TCP listener.
Options base() {
    Options options;
    options.x_text = "1";
    options.interval = 500ms;
    return options;
}

TEST(Reload, PlansOnlyWhatTheReadingChanged) {
    // previous and next each edit a copy of the first reading. plan_reload sees all three.
    struct Row {
        const char* name;
        std::function<void(Options&)> previous;  // the last reading, from the first
        std::function<void(Options&)> next;      // the new reading, from the first
        std::function<bool(const StatePatch&)> patch;
        // The single kept message must start with this text.
        const char* kept;         // the options a restart alone changes; "" for none
        const char* reopen = "";  // the outputs opened again: "serial", "udp", "tcp-connect"
    };
    const auto none = [](Options&) {};
    const std::vector<Row> rows = {
        {"nothing changed", none, none, [](const StatePatch& p) { return p.empty(); }, ""},
        {"x alone", none, [](Options& o) { o.x_text = "7"; },
         [](const StatePatch& p) {
             // A live field changed alone puts only that field in the patch.
             return p.x_text == "7" && !p.y_text && !p.z_text && !p.frame && !p.interval &&
                    !p.faults;
         },
         ""},
        {"frame and interval", none,
         [](Options& o) {
             o.frame = telegram::ReferenceFrame::North;
             o.interval = 250ms;
         },
         [](const StatePatch& p) {
             return p.frame == telegram::ReferenceFrame::North && p.interval == 250ms &&
                    !p.x_text && !p.faults;
         },
         ""},
        {"a fault", none, [](Options& o) { o.faults.plans[0].set(FaultKind::Drop, 0.5); },
         [](const StatePatch& p) {
             // A fault change carries the fault settings as a whole.
             return p.faults && p.faults->plans[0].of(FaultKind::Drop) == 0.5 && !p.x_text;
         },
         ""},
        {"the jitter", none, [](Options& o) { o.faults.jitter = 20ms; },
         [](const StatePatch& p) { return p.faults && p.faults->jitter == 20ms; }, ""},
        // The line read last time is the one compared with: a value set elsewhere since stays.
        {"same as the last reading", [](Options& o) { o.x_text = "7"; },
         [](Options& o) { o.x_text = "7"; }, [](const StatePatch& p) { return p.empty(); }, ""},
        {"back to the first reading", [](Options& o) { o.x_text = "7"; }, none,
         [](const StatePatch& p) { return p.x_text == "1"; }, ""},
        {"the TCP port", none, [](Options& o) { o.tcp->port = 4100; },
         [](const StatePatch& p) { return p.empty(); }, "--tcp, --no-tcp"},
        {"no TCP", none, [](Options& o) { o.tcp.reset(); },
         [](const StatePatch& p) { return p.empty(); }, "--tcp, --no-tcp"},
        {"the seed beside a position", none,
         [](Options& o) {
             // The seed is kept until a restart, while y still goes live in the same reload. The
             // seed never appears in the patch's faults.
             o.faults.seed = 9;
             o.y_text = "3";
         },
         [](const StatePatch& p) { return p.y_text == "3" && !p.faults; }, "--seed"},
        // An output is judged against the last reading: it was opened again as that one said.
        {"a UDP destination", none,
         [](Options& o) {
             o.udp.push_back(feed::core::Endpoint{o.tcp->address, 10110});
         },
         [](const StatePatch& p) { return p.empty(); }, "", "udp"},
        {"the UDP TTL beside x", none,
         [](Options& o) {
             // A changed TTL reopens the UDP outputs without a kept message, and x still goes into
             // the patch.
             o.udp_ttl = 4;
             o.x_text = "2";
         },
         [](const StatePatch& p) { return p.x_text == "2"; }, "", "udp"},
        {"a UDP destination, as the last reading had it",
         [](Options& o) {
             o.udp.push_back(feed::core::Endpoint{o.tcp->address, 10110});
         },
         [](Options& o) {
             // The last reading already had this destination, so nothing is reopened.
             o.udp.push_back(feed::core::Endpoint{o.tcp->address, 10110});
         },
         [](const StatePatch& p) { return p.empty(); }, ""},
        {"the serial line", none, [](Options& o) { o.serial = feed::core::SerialLine{"/dev/x"}; },
         [](const StatePatch& p) { return p.empty(); }, "", "serial"},
        {"the serial line's speed", [](Options& o) { o.serial = feed::core::SerialLine{"/dev/x"}; },
         [](Options& o) {
             // A new speed on the same device reopens the serial line.
             o.serial = feed::core::SerialLine{"/dev/x"};
             o.serial->baud = 19200;
         },
         [](const StatePatch& p) { return p.empty(); }, "", "serial"},
        {"the pseudo-terminal's group", none, [](Options& o) { o.pty_group = "dialout"; },
         [](const StatePatch& p) { return p.empty(); }, "", "serial"},
        {"a connection out", none,
         [](Options& o) {
             o.tcp_connect.push_back({"localhost", 10110});
         },
         [](const StatePatch& p) { return p.empty(); }, "", "tcp-connect"},
        {"the clock", none, [](Options& o) { o.time.start_ms = 1000; },
         [](const StatePatch& p) { return p.empty(); }, "--replay, --record and the clock's"},
        {"the control port", none, [](Options& o) { o.control_allow_hosts = {"rig"}; },
         [](const StatePatch& p) { return p.empty(); }, "--control, --control-token"},
        // A kept option is judged against the start: the last reading changed nothing of it.
        {"kept, back as it started", [](Options& o) { o.tcp->port = 4100; }, none,
         [](const StatePatch& p) { return p.empty(); }, ""},
        {"kept, changed before and still", [](Options& o) { o.tcp->port = 4100; },
         [](Options& o) { o.tcp->port = 4100; }, [](const StatePatch& p) { return p.empty(); },
         "--tcp, --no-tcp"},
    };
    // Each row plans from the same first reading, so kept options are judged against it and live
    // fields against previous.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Options first = base();
        Options previous = first;
        row.previous(previous);
        Options next = first;
        row.next(next);
        const feed::core::ReloadPlan plan = feed::core::plan_reload(first, previous, next);
        EXPECT_TRUE(row.patch(plan.patch));
        if (std::string(row.kept).empty()) {
            // gtest streams the message only on failure, so front() is read only when kept is not
            // empty.
            EXPECT_TRUE(plan.kept.empty()) << plan.kept.front();
        } else {
            EXPECT_TRUE(plan.kept.size() == 1 && plan.kept.front().starts_with(row.kept))
                << (plan.kept.empty() ? "none kept" : plan.kept.front());
            // Every kept message ends by telling that a restart applies it.
            EXPECT_NE(plan.kept.front().find("); a restart applies it"), std::string::npos);
        }
        const std::string reopen = row.reopen;
        // Only the output the row names may be reopened. Every other flag must stay false.
        EXPECT_EQ(plan.reopen.serial, reopen == "serial");
        EXPECT_EQ(plan.reopen.udp, reopen == "udp");
        EXPECT_EQ(plan.reopen.tcp_connect, reopen == "tcp-connect");
    }
}

// A refused change is compared again next time, so it is tried and told again; what took is not.
TEST(Reload, RefusedChangeStaysPlanned) {
    const Options first = base();
    Options next = first;
    next.x_text = "7";
    next.interval = 40ms;
    next.faults.jitter = 5ms;
    // Planning from first to next puts x, the interval and the faults into the patch.
    const feed::core::ReloadPlan plan = feed::core::plan_reload(first, first, next);
    StatePatch applied = plan.patch;
    // drop_field removes a field by the name the patch uses. It returns false when the field is
    // already gone or the name is unknown.
    ASSERT_TRUE(feed::core::drop_field(applied, "interval_ms"));
    ASSERT_TRUE(feed::core::drop_field(applied, "faults"));
    EXPECT_FALSE(feed::core::drop_field(applied, "interval_ms")) << "dropped once only";
    EXPECT_FALSE(feed::core::drop_field(applied, "w")) << "no such field";
    // left_out gives what the plan held that the applied patch does not: here the interval and the
    // faults.
    const StatePatch refused = feed::core::left_out(plan.patch, applied);
    EXPECT_TRUE(refused.interval && refused.faults && !refused.x_text);

    // The settled reading takes next, but with each refused field as first had it. x, which took,
    // keeps 7.
    const Options settled = feed::core::settled_reading(next, first, refused);
    EXPECT_EQ(settled.x_text, "7");
    EXPECT_EQ(settled.interval, first.interval);
    EXPECT_EQ(settled.faults.jitter, first.faults.jitter);
    // Replanning against the settled reading offers the refused fields again, but not x.
    const feed::core::ReloadPlan again = feed::core::plan_reload(first, settled, next);
    EXPECT_FALSE(again.patch.x_text);
    EXPECT_EQ(again.patch.interval, 40ms);
    EXPECT_TRUE(again.patch.faults);
}

TEST(Reload, FaultsChangeThroughApplyWithTheJitterUnderHalfThePeriod) {
    Options options = base();
    // The feeder is built with no TCP listener.
    options.tcp.reset();
    options.interval = 100ms;
    options.faults.seed = 1;
    feed::core::Feeder feeder(options, feed::core::make_position_source(options, {}));
    // Builds a fault change with the given jitter and a Drop rate in the first plan.
    const auto faults = [](std::optional<std::chrono::milliseconds> jitter, double drop) {
        StatePatch::Faults change;
        change.jitter = jitter;
        change.plans[0].set(FaultKind::Drop, drop);
        return change;
    };
    struct Row {
        const char* name;
        StatePatch patch;
        const char* refused_field;  // "" when it takes
    };
    StatePatch wide;
    wide.faults = faults(50ms, 0.25);
    StatePatch narrow;
    narrow.faults = faults(40ms, 0.5);
    StatePatch shorter;
    shorter.interval = 60ms;
    StatePatch both;
    both.interval = 60ms;
    both.faults = faults(20ms, 0.75);
    const std::vector<Row> rows = {
        {"jitter of half the period", wide, "faults"},
        {"jitter under half", narrow, ""},
        {"a period the jitter would overtake", shorter, "interval_ms"},
        {"a period with the jitter that fits it", both, ""},
    };
    // The rows apply in turn to one feeder, so each meets the state left by the rows before it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::core::State before = feeder.state();
        // apply returns no error when the change takes.
        const std::optional<feed::core::ApiError> refused = feeder.apply(row.patch);
        if (std::string(row.refused_field).empty()) {
            // refused is dereferenced only in the failure message, which gtest streams only when
            // refused holds an error.
            ASSERT_FALSE(refused) << refused->reason;
            EXPECT_EQ(feeder.state().faults.jitter, row.patch.faults->jitter);
            EXPECT_EQ(feeder.state().faults.plans[0].of(FaultKind::Drop),
                      row.patch.faults->plans[0].of(FaultKind::Drop));
        } else {
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->status, 409);
            EXPECT_EQ(refused->field, row.refused_field);
            EXPECT_NE(refused->reason.find("must stay under half the period"), std::string::npos)
                << refused->reason;
            // A refused change leaves the jitter, the plans and the interval as they were.
            EXPECT_EQ(feeder.state().faults.jitter, before.faults.jitter);
            EXPECT_EQ(feeder.state().faults.plans, before.faults.plans);
            EXPECT_EQ(feeder.state().interval, before.interval);
        }
    }
    // The rows trace as follows. 50ms is not under half of 100ms, so it is refused. 40ms takes. A
    // 60ms period would meet the 40ms jitter against 30ms, so it is refused. 60ms together with
    // 20ms takes.
    EXPECT_EQ(feeder.state().interval, 60ms);
    EXPECT_EQ(feeder.state().faults.seed, 1u) << "the seed is no field of a change";
}

}  // namespace
