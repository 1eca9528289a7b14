/*
 * Writes the feed's tallies as Prometheus exposition text: each metric family gets its HELP and
 * TYPE lines from family(), then one sample() line per series. Outputs are labelled once, up
 * front, by output_labels, and that label vector is indexed alongside the outputs in every
 * per-output family, so the two must keep the same length and order. The TCP families appear only
 * when a TCP snapshot is given and some output is of TCP kind. The lateness histogram comes last,
 * with cumulative buckets.
 */
#include "feed/control/metrics.h"

#include <charconv>
#include <functional>
#include <map>
#include <vector>

namespace feed::control {
namespace {

using core::OutputTally;

// The shortest text that reads back as `value`, in the C locale's digits whatever the process's.
std::string number(double value) {
    // Fixed notation needs one character per integer digit, so the 309-digit integer part of the
    // largest double, with sign and point, fits; without a precision argument to_chars gives the
    // shortest text that round-trips, and it never consults the locale.
    char text[400];  // DBL_MAX written out whole
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // result.ptr marks the end of what was written; to_chars adds no terminator, so the string is
    // cut at it.
    return std::string(text, result.ptr);
}

// Both comment lines of a family are written once, before any of its samples.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// An empty label set writes the bare name, as in "quarvel_feed_sentences_composed_total 12",
// instead of an empty brace pair.
void sample(std::string& out, std::string_view name, std::string_view labels,
            const std::string& value) {
    out.append(name);
    if (!labels.empty()) {
        out.append("{").append(labels).append("}");
    }
    out.append(" ").append(value).append("\n");
}

// The output="..." label of each output, in delivery order, each once.
std::vector<std::string> output_labels(const std::vector<OutputTally>& outputs) {
    std::vector<std::string> labels;
    std::map<std::string, int> seen;
    for (const OutputTally& output : outputs) {
        // The map counts each name as it comes: two outputs named "udp h:1" give "udp h:1" and
        // then "udp h:1 #2", and a third gives "#3"; the first always keeps its plain name.
        const int nth = ++seen[output.name];
        const std::string name = nth == 1 ? output.name : output.name + " #" + std::to_string(nth);
        // The name is escaped so that a quote or backslash in it cannot end the label value early.
        labels.push_back("output=\"" + label_value(name) + "\"");
    }
    return labels;
}

}  // namespace

std::string label_value(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // Each byte is copied as it is, except the three that the format escapes; a name a"b becomes
    // a\"b.
    for (const char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '\n':
                escaped += "\\n";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string metrics_text(const core::Tally& tally, const core::LatenessHistogram& lateness,
                         const std::optional<core::TcpNow>& tcp) {
    std::string out;
    family(out, "quarvel_feed_sentences_composed_total", "counter",
           "Sentences composed and handed to the outputs, whatever the faults did.");
    sample(out, "quarvel_feed_sentences_composed_total", "", std::to_string(tally.sentences()));

    const std::vector<OutputTally>& outputs = tally.outputs();
    const std::vector<std::string> labels = output_labels(outputs);
    // Writes one counter family with one line per output, in delivery order, its value picked by
    // `value`; labels[i] is the label of outputs[i].
    const auto per_output = [&](std::string_view name, std::string_view help,
                                const std::function<std::uint64_t(const OutputTally&)>& value) {
        family(out, name, "counter", help);
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            sample(out, name, labels[i], std::to_string(value(outputs[i])));
        }
    };
    per_output("quarvel_feed_output_sentences_total", "Sentences the output sent.",
               [](const OutputTally& o) { return o.sent; });
    per_output("quarvel_feed_output_bytes_total", "Bytes the output took.",
               [](const OutputTally& o) { return o.bytes_taken; });
    per_output("quarvel_feed_output_failures_total",
               "Sentences the output did not take whole, a full queue's included.",
               [](const OutputTally& o) { return o.failed; });

    family(out, "quarvel_feed_output_faults_total", "counter",
           "Faults put into the output's sentences on purpose, by kind.");
    // Every fault kind is written for every output, zeros included, so each output has the full
    // set of kind series; the two labels are joined by a comma inside one brace pair.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t kind = 0; kind < core::kFaultKinds; ++kind) {
            const auto fault = static_cast<core::FaultKind>(kind);
            sample(out, "quarvel_feed_output_faults_total",
                   labels[i] + ",kind=\"" + label_value(core::fault_kind_name(fault)) + "\"",
                   std::to_string(outputs[i].of(fault)));
        }
    }

    // One TCP server at most: its clients are the TCP output's.
    std::vector<std::size_t> tcp_outputs;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].kind == core::OutletKind::Tcp) {
            tcp_outputs.push_back(i);
        }
    }
    // Both TCP families are left out entirely, not written as zeros, when there is no TCP snapshot
    // or no TCP output.
    if (tcp && !tcp_outputs.empty()) {
        family(out, "quarvel_feed_output_clients", "gauge", "TCP clients connected now.");
        for (const std::size_t i : tcp_outputs) {
            // The client count is the server's single figure, so each TCP output's line shows the
            // same number.
            sample(out, "quarvel_feed_output_clients", labels[i], std::to_string(tcp->clients));
        }
        family(out, "quarvel_feed_output_client_sentences_total", "counter",
               "Whole sentences the TCP clients took, summed over the clients.");
        for (const std::size_t i : tcp_outputs) {
            sample(out, "quarvel_feed_output_client_sentences_total", labels[i],
                   std::to_string(outputs[i].clients));
        }
    }

    family(out, "quarvel_feed_lateness_seconds", "histogram",
           "How late each departure left against the moment it was meant for.");
    std::uint64_t cumulative = 0;
    // Buckets are cumulative: with within = {3, 2, 1} the lines read 3, 5 and 6, each bound
    // written through number(), so 0.5 prints as "0.5".
    for (std::size_t i = 0; i < core::kLatenessBounds.size(); ++i) {
        cumulative += lateness.within[i];
        sample(out, "quarvel_feed_lateness_seconds_bucket",
               "le=\"" + number(core::kLatenessBounds[i]) + "\"", std::to_string(cumulative));
    }
    // +Inf takes the whole count rather than the running sum, so departures later than the last
    // bound are counted in this bucket only.
    sample(out, "quarvel_feed_lateness_seconds_bucket", "le=\"+Inf\"",
           std::to_string(lateness.count));
    sample(out, "quarvel_feed_lateness_seconds_sum", "", number(lateness.sum_seconds));
    sample(out, "quarvel_feed_lateness_seconds_count", "", std::to_string(lateness.count));
    return out;
}

}  // namespace feed::control
