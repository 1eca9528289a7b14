/*
 * Registers the fault options on the parser and reads their values into options.faults. Any
 * problem found while reading is thrown as Bad and caught once in read_fault_options, which
 * returns its text, so the first problem ends the reading.
 */
#include "feed/cli/fault_options.h"

#include <limits>
#include <variant>
#include <vector>

#include "feed/core/fault_text.h"
#include "telegram/numbers.h"
#include "telegram/quote_text.h"

namespace feed::cli {
namespace {

// Carries a refusal's text out of read_faults, or out of the seed check, up to read_fault_options'
// catch.
struct Bad {
    std::string why;
};

void read_faults(const QCommandLineParser& parser, Options& options) {
    std::vector<std::string> texts;
    for (const QString& value : parser.values(QStringLiteral("fault"))) {
        texts.push_back(value.toStdString());
    }
    // Every --fault value, in the order given, goes to the core in one call together with the
    // outputs and the period already read. What comes back is either a problem, turned into its
    // refusal line, or the plans and the jitter.
    auto read = core::read_fault_texts(texts, core::output_kinds(options), options.interval);
    if (const auto* problem = std::get_if<core::FaultTextProblem>(&read)) {
        throw Bad{core::fault_option_refusal(*problem)};
    }
    const auto& faults = std::get<core::StatePatch::Faults>(read);
    options.faults.plans = faults.plans;
    options.faults.jitter = faults.jitter;
}

}  // namespace

void add_fault_options(QCommandLineParser& parser) {
    QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral("Break the feed on purpose: [OUTPUT/]KIND[:VALUE], repeatable; OUTPUT is "
                       "serial, tcp, udp or stdout. KIND: checksum, truncate, garble, drop, "
                       "duplicate, nocr, noise (VALUE a chance 0..1, default 1), jitter:MS, "
                       "silence:SECONDS/EVERY, tcp/reset, tcp/close."),
        QStringLiteral("FAULT"));
    parser.addOption(fault);
    QCommandLineOption seed(QStringLiteral("seed"),
                            QStringLiteral("Seed of the faults' random streams (default: random; "
                                           "named on standard error when a fault is asked "
                                           "for)."),
                            QStringLiteral("N"));
    parser.addOption(seed);
    parser.addOption(QCommandLineOption(
        QStringLiteral("summary"),
        QStringLiteral("At the end, what each output sent and the faults put in, on standard "
                       "error.")));
}

std::string read_fault_options(const QCommandLineParser& parser, Options& options) {
    try {
        // The seed is written only when --seed is given; otherwise options.faults.seed keeps its
        // earlier value.
        if (parser.isSet(QStringLiteral("seed"))) {
            const std::string text = parser.value(QStringLiteral("seed")).toStdString();
            const std::optional<std::uint64_t> seed = telegram::read_unsigned_number(text);
            if (!seed) {
                throw Bad{"--seed " + telegram::quote_text(text) +
                          ": not a whole number from 0 to " +
                          std::to_string(std::numeric_limits<std::uint64_t>::max())};
            }
            options.faults.seed = *seed;
        }
        // The seed and summary are written before the faults are read, so a refused fault leaves
        // them already set in options.
        options.faults.summary = parser.isSet(QStringLiteral("summary"));
        read_faults(parser, options);
    } catch (const Bad& bad) {
        return bad.why;
    }
    return {};
}

}  // namespace feed::cli
