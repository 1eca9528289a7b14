// The feeder's fault options, what it refuses and how the plans come together; where jittered
// departures land against the grid; and the summary's lines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "feed/cli/options.h"
#include "feed/core/departures.h"
#include "feed/core/summary.h"

namespace {

using namespace std::chrono_literals;
using feed::core::FaultKind;
using feed::core::OutletKind;

// Prepends the program's name, as parse_options expects a whole argument list, and turns each
// UTF-8 text into a QString.
feed::cli::ParseResult parse(std::vector<const char*> args) {
    QStringList list{QStringLiteral("quarvel-feed")};
    for (const char* arg : args) {
        list << QString::fromUtf8(arg);
    }
    return feed::cli::parse_options(list);
}

// The plan that the parse produced for one output, indexed by the OutletKind's numeric value.
const feed::core::FaultPlan& plan_of(const feed::cli::ParseResult& parsed, OutletKind outlet) {
    return parsed.options.faults.plans[static_cast<std::size_t>(outlet)];
}

// Rows fix the limits. A chance runs from 0 to 1, and a jitter must be under half the interval, so
// 50 of 100 ms is refused. A silence must be shorter than its period. Reset and close apply to TCP
// clients only, and a fault needs its output given. A fault given twice is refused, naming the
// second.
TEST(FaultOptions, BadFaultsAreRefusedInOneLineNamingTheOption) {
    struct Row {
        const char* name;
        std::vector<const char*> args;
        const char* named;  // the option as given, in the line
        const char* why;    // part of the reason
    };
    const Row rows[] = {
        {"unknown kind", {"--fault", "bogus:0.1"}, "--fault 'bogus:0.1'", "no fault named"},
        {"unknown output",
         {"--fault", "radio/drop:0.1"},
         "--fault 'radio/drop:0.1'",
         "no output named 'radio'"},
        {"chance above 1", {"--fault", "checksum:1.5"}, "--fault 'checksum:1.5'", "0 to 1"},
        {"negative chance", {"--fault", "drop:-0.1"}, "--fault 'drop:-0.1'", "0 to 1"},
        {"chance not a number", {"--fault", "noise:often"}, "--fault 'noise:often'", "0 to 1"},
        {"negative jitter", {"--fault", "jitter:-5"}, "--fault 'jitter:-5'", "0 or more"},
        {"jitter without a value", {"--fault", "jitter"}, "--fault 'jitter'", "jitter:MS"},
        {"jitter of half the period",
         {"--interval", "100", "--fault", "jitter:50"},
         "--fault 'jitter:50'",
         "under half the period (100 ms)"},
        {"jitter for one output",
         {"--fault", "tcp/jitter:5"},
         "--fault 'tcp/jitter:5'",
         "every output shares"},
        {"negative silence",
         {"--fault", "silence:-5/60"},
         "--fault 'silence:-5/60'",
         "SECONDS/EVERY"},
        {"silence as long as its period",
         {"--fault", "silence:60/60"},
         "--fault 'silence:60/60'",
         "SECONDS/EVERY"},
        {"silence without a period",
         {"--fault", "silence:5"},
         "--fault 'silence:5'",
         "SECONDS/EVERY"},
        {"reset on the serial line",
         {"--fault", "serial/reset:0.1"},
         "--fault 'serial/reset:0.1'",
         "TCP clients only"},
        {"close on standard output",
         {"--stdout", "--fault", "stdout/close:0.1"},
         "--fault 'stdout/close:0.1'",
         "TCP clients only"},
        {"reset without a TCP server",
         {"--no-tcp", "--fault", "reset:0.1"},
         "--fault 'reset:0.1'",
         "--no-tcp"},
        {"an output that is not given",
         {"--fault", "serial/drop:0.1"},
         "--fault 'serial/drop:0.1'",
         "no --serial"},
        {"the same fault twice",
         {"--fault", "drop:0.1", "--fault", "drop:0.2"},
         "--fault 'drop:0.2'",
         "given twice"},
        {"seed not a number", {"--seed", "-1"}, "--seed '-1'", "whole number"},
        {"seed beyond 64 bits", {"--seed", "18446744073709551616"}, "--seed", "whole number"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::cli::ParseResult parsed = parse(row.args);
        ASSERT_EQ(parsed.action, feed::cli::ParseResult::Action::Refuse);
        // The refusal starts with the option and its value as given, in quotes; the 64-bit row
        // checks only "--seed", so how the too-large value is echoed is left open.
        EXPECT_TRUE(parsed.text.starts_with(row.named)) << parsed.text;
        EXPECT_NE(parsed.text.find(row.why), std::string::npos) << parsed.text;
        // Every refusal is one line.
        EXPECT_EQ(parsed.text.find('\n'), std::string::npos) << parsed.text;
    }
}

// General faults fill every output's plan, and an output's own fault replaces them on that output
// alone: checksum is 0.25 everywhere but 0.75 on UDP. "serial/garble:0" comes before --serial and
// is still taken, so outputs are checked once all options are read. The seed is the largest 64-bit
// unsigned value.
TEST(FaultOptions, AnOutputsOwnFaultWinsThereAndTheRestFollowTheGeneralOne) {
    const feed::cli::ParseResult parsed = parse({"--stdout",
                                                 "--udp",
                                                 "127.0.0.1:9",
                                                 "--fault",
                                                 "serial/garble:0",
                                                 "--serial",
                                                 "/dev/null",
                                                 "--fault",
                                                 "checksum:0.25",
                                                 "--fault",
                                                 "udp/checksum:0.75",
                                                 "--fault",
                                                 "nocr",
                                                 "--fault",
                                                 "tcp/silence:5/60",
                                                 "--fault",
                                                 "reset:0.01",
                                                 "--seed",
                                                 "18446744073709551615",
                                                 "--summary"});
    ASSERT_EQ(parsed.action, feed::cli::ParseResult::Action::Run) << parsed.text;
    const auto& faults = parsed.options.faults;
    EXPECT_EQ(faults.seed, 18446744073709551615u);
    EXPECT_TRUE(faults.summary);
    // No jitter was asked, so the shared jitter stays empty.
    EXPECT_FALSE(faults.jitter);
    EXPECT_EQ(plan_of(parsed, OutletKind::Udp).of(FaultKind::Checksum), 0.75);
    // The three outputs without their own checksum fault, each checked against the general values.
    for (const OutletKind outlet : {OutletKind::Serial, OutletKind::Tcp, OutletKind::Stdout}) {
        SCOPED_TRACE(std::string(feed::core::outlet_kind_name(outlet)));
        EXPECT_EQ(plan_of(parsed, outlet).of(FaultKind::Checksum), 0.25);
        EXPECT_EQ(plan_of(parsed, outlet).of(FaultKind::NoCr), 1.0) << "no value: every sentence";
        EXPECT_EQ(plan_of(parsed, outlet).of(FaultKind::Drop), 0.0);
        // Only the TCP plan got the silence, because "tcp/silence" named that output.
        EXPECT_EQ(plan_of(parsed, outlet).silence.has_value(), outlet == OutletKind::Tcp);
    }
    // The general reset:0.01 shows up on TCP's plan.
    EXPECT_EQ(plan_of(parsed, OutletKind::Tcp).of(FaultKind::Reset), 0.01);
    EXPECT_EQ(plan_of(parsed, OutletKind::Tcp).silence->length, 5s);
    EXPECT_EQ(plan_of(parsed, OutletKind::Tcp).silence->every, 60s);
}

// Jitter is one value that all outputs share, held outside the plans. Asking only for jitter sets
// it to 10 ms, while every plan keeps all chances at 0 and no silence, and no seed appears unless
// one is asked for.
TEST(FaultOptions, NoFaultsAndNoSeedLeaveEveryPlanEmpty) {
    const feed::cli::ParseResult parsed = parse({"--stdout", "--fault", "jitter:10"});
    ASSERT_EQ(parsed.action, feed::cli::ParseResult::Action::Run) << parsed.text;
    EXPECT_FALSE(parsed.options.faults.seed);
    EXPECT_EQ(parsed.options.faults.jitter, 10ms);
    for (const feed::core::FaultPlan& plan : parsed.options.faults.plans) {
        for (const double chance : plan.chance) {
            EXPECT_EQ(chance, 0.0);
        }
        EXPECT_FALSE(plan.silence);
    }
}

}  // namespace
