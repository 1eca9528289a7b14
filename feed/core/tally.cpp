/*
 * Counts, per output, what each sentence did, and turns failures into health lines told once per
 * episode. record folds each sentence's Takes into the OutputTally at the same place in delivery
 * order, so add_output and retire_output must keep that order matching the order of the takes.
 * log_line and the summary then read the tallies as they stand.
 */
#include "feed/core/tally.h"

#include <algorithm>

#include "outlets/telegram_log.h"

namespace feed::core {
namespace {

constexpr std::string_view kSerialPrefix = "serial ";

// Why an output failed with a sentence, in the words of its health line.
std::string failure_reason(const OutputTally& output, const Take& take) {
    // A system error is described by the platform; otherwise the failure was a short write.
    if (take.error.failed()) {
        return platform::describe(take.error);
    }
    return output.kind == OutletKind::Serial ? "the line did not take the whole sentence"
                                             : "not sent whole";
}

// The same failure as the control port's counters keep it.
std::string last_failure(const OutputTally& output, const Take& take) {
    // A serial output keeps the byte counts instead, as in "/dev/ttyUSB0 took 10 of 66 bytes".
    if (output.kind == OutletKind::Serial) {
        return std::string(output.port()) + " took " + std::to_string(take.bytes_taken) + " of " +
               std::to_string(take.bytes_offered) + " bytes";
    }
    return failure_reason(output, take);
}

}  // namespace

std::string_view OutputTally::port() const {
    // "serial /dev/ttyUSB0" gives "/dev/ttyUSB0"; a serial output whose name lacks the prefix also
    // gives "".
    if (kind != OutletKind::Serial || !std::string_view(name).starts_with(kSerialPrefix)) {
        return {};
    }
    return std::string_view(name).substr(kSerialPrefix.size());
}

std::string HealthChange::line() const {
    if (failing) {
        return output + ": failing: " + reason;
    }
    return output + ": working again after " + std::to_string(lost) +
           (lost == 1 ? " failed sentence" : " failed sentences");
}

void Tally::add_output(std::string name, OutletKind kind) {
    OutputTally output;
    output.name = std::move(name);
    output.kind = kind;
    outputs_.push_back(std::move(output));
}

void Tally::retire_output(std::size_t place) {
    // A place past the end is ignored; a retired tally keeps its counts and goes to the end of
    // retired_.
    if (place < outputs_.size()) {
        const auto at = outputs_.begin() + static_cast<std::ptrdiff_t>(place);
        retired_.push_back(std::move(*at));
        outputs_.erase(at);
    }
}

const OutputTally* Tally::first(OutletKind kind) const {
    const auto it = std::find_if(outputs_.begin(), outputs_.end(),
                                 [kind](const OutputTally& o) { return o.kind == kind; });
    return it == outputs_.end() ? nullptr : &*it;
}

std::vector<HealthChange> Tally::record(const std::vector<Take>& takes, std::int64_t at_ns) {
    ++sentences_;
    std::vector<HealthChange> changes;
    // Pairs by position, up to the shorter of the two lists; the sentence is counted even when no
    // take is given.
    for (std::size_t i = 0; i < outputs_.size() && i < takes.size(); ++i) {
        OutputTally& output = outputs_[i];
        const Take& take = takes[i];
        output.last = take;
        for (std::size_t kind = 0; kind < kFaultKinds; ++kind) {
            // Fault counts are added even for a sentence that was never offered.
            output.faults[kind] += take.faults[kind];
        }
        // Not offered (withheld or closed): no bytes, no failure and no health change.
        if (!take.offered) {
            continue;
        }
        output.bytes_offered += take.bytes_offered;
        output.bytes_taken += take.bytes_taken;
        output.clients += static_cast<std::uint64_t>(take.reached);
        output.sent += take.went ? 1 : 0;
        if (!take.whole) {
            ++output.failed;
            output.last_failure = last_failure(output, take);
            // A full queue is a slow reader's, and says so rather than "not sent whole".
            output.failure = Failure{
                take.dropped ? "dropped while its queue is full" : failure_reason(output, take),
                at_ns};
        }
        // A full queue's drop counts as failed above, but neither starts nor ends an episode.
        if (take.dropped) {
            continue;
        }
        if (!take.whole) {
            // Only the first failure in a row is told; later ones only grow failing.
            if (output.failing++ == 0) {
                changes.push_back({output.name, true, failure_reason(output, take), 0});
            }
        } else if (output.failing > 0) {
            // Three failures and then a whole sentence give "working again after 3 failed
            // sentences" and reset the row.
            changes.push_back({output.name, false, {}, output.failing});
            output.recovery = Recovery{at_ns, output.failing};
            output.failing = 0;
        }
    }
    return changes;
}

std::string log_line(std::string_view sentence, const Tally& tally) {
    // Counted before CR LF are stripped, so the byte count includes the line's end.
    const std::string bytes = std::to_string(sentence.size());
    while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) {
        sentence.remove_suffix(1);
    }
    // The panel's line keeps a place for its serial port and its server, open or not; a feeder
    // names only the outputs it was asked for, which a reader of the line would otherwise look for.
    std::string line(sentence);
    for (const OutputTally& output : tally.outputs()) {
        const Take& take = output.last;
        line += " | " + output.name + ": ";
        if (take.offered) {
            line += outlets::delivered_text({output.name, output.kind, take}, bytes);
        } else if (take.faults[static_cast<std::size_t>(FaultKind::Drop)] > 0) {
            line += "withheld (drop)";
        } else if (take.faults[static_cast<std::size_t>(FaultKind::Silence)] > 0) {
            line += "withheld (silence)";
        } else {
            line += "closed";
        }
    }
    return line;
}

}  // namespace feed::core
