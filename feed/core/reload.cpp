/*
 * Turns three readings of the options into a reload plan and into the reading the next reload
 * compares with. plan_reload compares the live fields and output groups with the previous reading,
 * and compares the kept_options() table with the first reading. Each table entry pairs the
 * options' names and a reason with a comparison. settled_reading then turns back whatever the run
 * refused or kept, so that the next plan still sees those changes.
 */
#include "feed/core/reload.h"

#include <functional>

namespace feed::core {

namespace {

// One entry of the kept table: the options as the message names them, why they stay, and a test
// that two readings agree on them.
struct Kept {
    const char* options;
    const char* why;
    std::function<bool(const Options&, const Options&)> same;
};

template <typename Member>
std::function<bool(const Options&, const Options&)> same(Member member) {
    return [member](const Options& a, const Options& b) { return a.*member == b.*member; };
}

// In the order the man page lists them.
const std::vector<Kept>& kept_options() {
    // A function-local static, built on the first call and shared by every later one.
    static const std::vector<Kept> kKept = {
        {"--tcp, --no-tcp", "the TCP server keeps its address: moving it would drop every client",
         same(&Options::tcp)},
        {"--stdout", "standard output stays as it was at the start", same(&Options::to_stdout)},
        {"--control, --control-token, --control-cert, --control-key, --control-allow-host, "
         "--control-allow-origin",
         "the control port stays as it was opened",
         [](const Options& a, const Options& b) {
             // One entry covers six fields, so a change to any one of them gives the single line
             // for the whole control group.
             return a.control == b.control && a.control_token_file == b.control_token_file &&
                    a.control_cert_file == b.control_cert_file &&
                    a.control_key_file == b.control_key_file &&
                    a.control_allow_hosts == b.control_allow_hosts &&
                    a.control_allow_origins == b.control_allow_origins;
         }},
        {"--seed", "the faults' random streams were seeded at the start",
         [](const Options& a, const Options& b) { return a.faults.seed == b.faults.seed; }},
        {"--track, --step", "the position's source was set at the start",
         [](const Options& a, const Options& b) { return a.track == b.track && a.step == b.step; }},
        {"--replay, --record and the clock's options (--utc, --start-time, --align, --phase, "
         "--loop, --speed, --retime, --keep-bad, --skip-bad, --epochs, --no-pace)",
         "the clock, the recording and a replay's log were set at the start", same(&Options::time)},
        {"--count, --duration", "the run's end was set at its start",
         [](const Options& a, const Options& b) {
             return a.count == b.count && a.duration == b.duration;
         }},
        {"--wait-clients", "the first sentence has been waited for", same(&Options::wait_clients)},
        {"--quiet, --verbose, --strict, --summary", "what the run tells was set at its start",
         [](const Options& a, const Options& b) {
             return a.quiet == b.quiet && a.verbose == b.verbose && a.strict == b.strict &&
                    a.faults.summary == b.faults.summary;
         }},
    };
    return kKept;
}

}  // namespace

// Live fields enter the patch only when they differ from `previous`. The others stay as StatePatch
// was default-constructed, and settled_reading tests them the same way.
ReloadPlan plan_reload(const Options& first, const Options& previous, const Options& next) {
    ReloadPlan plan;
    if (next.x_text != previous.x_text) {
        plan.patch.x_text = next.x_text;
    }
    if (next.y_text != previous.y_text) {
        plan.patch.y_text = next.y_text;
    }
    if (next.z_text != previous.z_text) {
        plan.patch.z_text = next.z_text;
    }
    if (next.frame != previous.frame) {
        plan.patch.frame = next.frame;
    }
    if (next.interval != previous.interval) {
        plan.patch.interval = next.interval;
    }
    // The serial group reopens when either the serial options or --pty-group changed.
    plan.reopen.serial = next.serial != previous.serial || next.pty_group != previous.pty_group;
    plan.reopen.udp = next.udp != previous.udp || next.udp_ttl != previous.udp_ttl;
    plan.reopen.tcp_connect = next.tcp_connect != previous.tcp_connect;
    // Plans and jitter travel as one pair: a change to either sends both at their new values.
    if (next.faults.plans != previous.faults.plans ||
        next.faults.jitter != previous.faults.jitter) {
        plan.patch.faults = StatePatch::Faults{next.faults.plans, next.faults.jitter};
    }
    // Against the first reading: what a reload keeps never moved from it, whatever the readings
    // between said.
    for (const Kept& kept : kept_options()) {
        // Example: the run started with one --tcp address, a reload read another, and this reading
        // has the first again. The entry then matches and no line is given, although `previous`
        // differed. A different address gives "--tcp, --no-tcp: kept as the run started (the TCP
        // server keeps its address: moving it would drop every client); a restart applies it".
        if (!kept.same(first, next)) {
            plan.kept.push_back(std::string(kept.options) + ": kept as the run started (" +
                                kept.why + "); a restart applies it");
        }
    }
    return plan;
}

// Takes `next` by value and returns the changed copy; `previous` is only read.
Options settled_reading(Options next, const Options& previous, const StatePatch& refused,
                        const OutputGroups& kept) {
    if (kept.serial) {
        next.serial = previous.serial;
        next.pty_group = previous.pty_group;
    }
    if (kept.udp) {
        next.udp = previous.udp;
        next.udp_ttl = previous.udp_ttl;
    }
    if (kept.tcp_connect) {
        next.tcp_connect = previous.tcp_connect;
    }
    // A refused field goes back to its previous value, so the next plan_reload finds it changed
    // again and patches it again.
    if (refused.x_text) {
        next.x_text = previous.x_text;
    }
    if (refused.y_text) {
        next.y_text = previous.y_text;
    }
    if (refused.z_text) {
        next.z_text = previous.z_text;
    }
    if (refused.frame) {
        next.frame = previous.frame;
    }
    if (refused.interval) {
        next.interval = previous.interval;
    }
    // Faults go back as the same pair that plan_reload patches.
    if (refused.faults) {
        next.faults.plans = previous.faults.plans;
        next.faults.jitter = previous.faults.jitter;
    }
    return next;
}

}  // namespace feed::core
