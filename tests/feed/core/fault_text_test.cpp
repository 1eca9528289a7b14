// The faults in --fault's words: written back from the plans as few texts as read the same again
// for the outputs a run has, and a refusal that keeps the text and why apart for each face.
#include "feed/core/fault_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using feed::core::OutletKind;
using feed::core::OutputKinds;
using Texts = std::vector<std::string>;

// Builds an OutputKinds flag set indexed by each OutletKind's integer value; `all{}`
// value-initialises every entry to false, so kinds({Tcp, Udp}) sets just those two.
OutputKinds kinds(std::initializer_list<OutletKind> present) {
    OutputKinds all{};
    for (const OutletKind kind : present) {
        all[static_cast<std::size_t>(kind)] = true;
    }
    return all;
}

// Parses with a 1000 ms period. On a FaultTextProblem it records a non-fatal failure with the
// refusal text and returns empty Faults, so the row goes on and its later expectations fail where
// they differ.
feed::core::StatePatch::Faults read(const Texts& texts, const OutputKinds& outputs) {
    auto got = feed::core::read_fault_texts(texts, outputs, 1000ms);
    if (const auto* problem = std::get_if<feed::core::FaultTextProblem>(&got)) {
        ADD_FAILURE() << feed::core::fault_option_refusal(*problem);
        return {};
    }
    return std::get<feed::core::StatePatch::Faults>(got);
}

// What a plan does to an output: a connection's fault, given for every output, means nothing to
// one without connections.
feed::core::FaultPlan meant(feed::core::FaultPlan plan, std::size_t outlet) {
    // Zeroing Reset and Close on every outlet but TCP lets "reset:0.2" read for all outputs
    // compare equal to its written form "tcp/reset:0.2".
    if (outlet != static_cast<std::size_t>(OutletKind::Tcp)) {
        plan.set(feed::core::FaultKind::Reset, 0);
        plan.set(feed::core::FaultKind::Close, 0);
    }
    return plan;
}

// Each row is read, written back with fault_texts and matched to the exact expected list, then the
// written list is read again and must give each present output the same plan. For example, drop at
// 0.1 on serial, udp and stdout against 0.5 on tcp writes "drop:0.1" shared, because three of the
// four outputs hold 0.1, plus "tcp/drop:0.5".
TEST(FaultText, WrittenBackInTheFewestTextsThatReadTheSame) {
    const OutputKinds all =
        kinds({OutletKind::Serial, OutletKind::Tcp, OutletKind::Udp, OutletKind::Stdout});
    const OutputKinds tcp_udp = kinds({OutletKind::Tcp, OutletKind::Udp});
    struct Row {
        const char* name;
        Texts given;
        OutputKinds outputs;
        Texts written;
    };
    const Row rows[] = {
        {"none", {}, all, {}},
        {"one for every output, its chance made explicit", {"drop"}, all, {"drop:1"}},
        {"one output's own", {"udp/checksum:0.25"}, tcp_udp, {"udp/checksum:0.25"}},
        {"an output's own beside the shared one",
         {"udp/drop:0.75", "drop:0.5"},
         all,
         {"drop:0.5", "udp/drop:0.75"}},
        {"the value most outputs share goes without an output",
         {"drop:0.5", "serial/drop:0.1", "udp/drop:0.1", "stdout/drop:0.1"},
         all,
         {"drop:0.1", "tcp/drop:0.5"}},
        {"an output let off", {"noise:0.01", "tcp/noise:0"}, tcp_udp, {"udp/noise:0.01"}},
        {"every kind in --help's order, the jitter among them",
         {"tcp/close:0.5", "silence:5/60", "jitter:20", "nocr", "checksum:1e-05"},
         tcp_udp,
         {"checksum:1e-05", "nocr:1", "jitter:20", "silence:5/60", "tcp/close:0.5"}},
        {"a connection's fault always names TCP", {"reset:0.2"}, tcp_udp, {"tcp/reset:0.2"}},
        {"an outage on one output only",
         {"udp/silence:0.5/2.25"},
         tcp_udp,
         {"udp/silence:0.5/2.25"}},
        {"outages that differ, on a tie the first output's shared",
         {"silence:1/10", "tcp/silence:2/10"},
         tcp_udp,
         {"silence:2/10", "udp/silence:1/10"}},
        {"only the outputs the run has", {"drop:0.5"}, kinds({OutletKind::Stdout}), {"drop:0.5"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto faults = read(row.given, row.outputs);
        // The run's outputs are passed too: in the last row only stdout is present, so "drop:0.5"
        // stays without an output name.
        const Texts written = feed::core::fault_texts(faults.plans, faults.jitter, row.outputs);
        EXPECT_EQ(written, row.written);
        // Read again, they give every output of the run the same plan, and the same jitter.
        const auto again = read(written, row.outputs);
        // Only outputs the run has are compared; plans for absent outputs may differ after the
        // round trip.
        for (std::size_t outlet = 0; outlet < feed::core::kOutletKinds; ++outlet) {
            if (row.outputs[outlet]) {
                EXPECT_EQ(meant(again.plans[outlet], outlet), meant(faults.plans[outlet], outlet))
                    << outlet;
            }
        }
        // Jitter is checked outside the loop because it is not kept per output.
        EXPECT_EQ(again.jitter, faults.jitter);
    }
}

// Every row runs with only a UDP output and a 1000 ms period, so "stdout/" and connection faults
// have nowhere to go and "jitter:500" is under half the period. For a duplicate, the refused text
// is the second entry, not the first.
TEST(FaultText, ARefusalKeepsTheTextApartFromWhy) {
    const OutputKinds udp = kinds({OutletKind::Udp});
    struct Row {
        Texts given;
        const char* text;  // the one refused
        const char* why;   // part of why
    };
    const Row rows[] = {
        {{"drop:0.5", "bogus"}, "bogus", "no fault named 'bogus'"},
        {{"stdout/drop"}, "stdout/drop", "no --stdout to apply it to"},
        {{"reset"}, "reset", "no TCP server (--no-tcp is given) to apply it to"},
        {{"jitter:500"}, "jitter:500", "under half the period (1000 ms)"},
        {{"jitter:1", "jitter:2"}, "jitter:2", "jitter given twice"},
        {{"drop:0.1", "drop:0.2"}, "drop:0.2", "drop given twice for every output"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Called directly rather than through read(), which would report the expected problem as a
        // test failure.
        auto got = feed::core::read_fault_texts(row.given, udp, 1000ms);
        const auto* problem = std::get_if<feed::core::FaultTextProblem>(&got);
        // The dereferences below need a problem; ASSERT_NE returns from the whole test, not only
        // this row.
        ASSERT_NE(problem, nullptr);
        EXPECT_EQ(problem->text, row.text);
        EXPECT_NE(problem->why.find(row.why), std::string::npos) << problem->why;
        EXPECT_EQ(feed::core::fault_option_refusal(*problem),
                  "--fault '" + std::string(row.text) + "': " + problem->why);
    }
}

// A seed alone and a chance of 0 do not count, while a nonzero chance, any jitter (even 0 ms) or
// an outage on one outlet does.
TEST(FaultText, AskedOnlyWhenAFaultMayHappen) {
    feed::core::FaultOptions faults;
    faults.seed = 7;
    EXPECT_FALSE(feed::core::faults_asked(faults));
    faults.plans[0].set(feed::core::FaultKind::Drop, 0);
    EXPECT_FALSE(feed::core::faults_asked(faults)) << "a chance of 0 never happens";
    faults.plans[3].set(feed::core::FaultKind::Noise, 0.5);
    EXPECT_TRUE(feed::core::faults_asked(faults));
    feed::core::FaultOptions jitter;
    jitter.jitter = 0ms;
    EXPECT_TRUE(feed::core::faults_asked(jitter));
    feed::core::FaultOptions outage;
    outage.plans[1].silence = feed::core::Silence{1s, 10s};
    EXPECT_TRUE(feed::core::faults_asked(outage));
}

}  // namespace
