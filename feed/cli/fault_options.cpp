#include "feed/cli/fault_options.h"

#include <cmath>
#include <limits>

#include "feed/cli/options.h"
#include "telegram/numbers.h"
#include "telegram/quote_text.h"

namespace feed::cli {
namespace {

using core::FaultKind;
using core::OutletKind;

constexpr double kMaxSilenceSeconds = 1e9;

struct Bad {
    std::string why;
};

std::optional<OutletKind> outlet_from_name(std::string_view name) {
    for (std::size_t i = 0; i < core::kOutletKinds; ++i) {
        const auto kind = static_cast<OutletKind>(i);
        if (core::outlet_kind_name(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<FaultKind> fault_from_name(std::string_view name) {
    for (std::size_t i = 0; i < core::kFaultKinds; ++i) {
        const auto kind = static_cast<FaultKind>(i);
        if (core::fault_kind_name(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

bool is_connection_fault(FaultKind kind) {
    return kind == FaultKind::Reset || kind == FaultKind::Close;
}

// One --fault as given, before the plans are put together.
struct Given {
    std::optional<OutletKind> outlet;  // nullopt: every output
    bool jitter = false;
    FaultKind kind = FaultKind::Drop;
    double chance = 0;
    std::optional<core::Silence> silence;
    std::chrono::milliseconds jitter_span{0};
};

core::Silence read_silence(std::string_view value) {
    const std::size_t slash = value.find('/');
    const auto length = telegram::read_strict_number(value.substr(0, slash));
    const auto every = slash == std::string_view::npos
                           ? std::nullopt
                           : telegram::read_strict_number(value.substr(slash + 1));
    if (!length || !every || *length <= 0 || *every <= *length || *every > kMaxSilenceSeconds) {
        throw Bad{
            "not SECONDS/EVERY with 0 < SECONDS < EVERY (seconds of nothing every so many "
            "seconds)"};
    }
    const core::Silence silence{std::chrono::milliseconds(std::llround(*length * 1000.0)),
                                std::chrono::milliseconds(std::llround(*every * 1000.0))};
    if (silence.length.count() <= 0 || silence.every <= silence.length) {
        throw Bad{"the outage and its period must differ by at least a millisecond"};
    }
    return silence;
}

Given read_one(std::string_view text, const Options& options) {
    Given given;
    const std::size_t colon = text.find(':');
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos && slash < colon) {
        given.outlet = outlet_from_name(text.substr(0, slash));
        if (!given.outlet) {
            throw Bad{"no output named " + telegram::quote_text(text.substr(0, slash)) +
                      " (serial, tcp, udp or stdout)"};
        }
        text.remove_prefix(slash + 1);
    }
    const std::size_t value_at = text.find(':');
    const std::string_view name = text.substr(0, value_at);
    const std::optional<std::string_view> value =
        value_at == std::string_view::npos
            ? std::nullopt
            : std::optional<std::string_view>(text.substr(value_at + 1));
    if (name == "jitter") {
        if (given.outlet) {
            throw Bad{
                "jitter moves the departure, which every output shares: give it without an "
                "output"};
        }
        const auto span = value
                              ? telegram::read_whole_number(*value, 0, telegram::kMaxPeriod.count())
                              : std::nullopt;
        if (!span) {
            throw Bad{"not jitter:MS with MS a whole number of milliseconds, 0 or more"};
        }
        if (2 * *span >= options.interval.count()) {
            throw Bad{"the jitter must be under half the period (" +
                      std::to_string(options.interval.count()) + " ms)"};
        }
        given.jitter = true;
        given.jitter_span = std::chrono::milliseconds(*span);
        return given;
    }
    const auto kind = fault_from_name(name);
    if (!kind) {
        throw Bad{"no fault named " + telegram::quote_text(name) +
                  " (checksum, truncate, garble, drop, duplicate, nocr, noise, jitter, silence, "
                  "reset, close)"};
    }
    given.kind = *kind;
    if (is_connection_fault(*kind) && given.outlet && *given.outlet != OutletKind::Tcp) {
        throw Bad{std::string(name) + " acts on TCP clients only: tcp/" + std::string(name)};
    }
    if (*kind == FaultKind::Silence) {
        if (!value) {
            throw Bad{"silence needs SECONDS/EVERY, e.g. silence:5/60"};
        }
        given.silence = read_silence(*value);
        return given;
    }
    // Without a value a random kind hits every sentence.
    const auto chance = value ? telegram::read_strict_number(*value) : std::optional<double>(1.0);
    if (!chance || *chance < 0 || *chance > 1) {
        throw Bad{"the chance is not a number from 0 to 1"};
    }
    given.chance = *chance;
    return given;
}

bool output_present(OutletKind outlet, const Options& options) {
    switch (outlet) {
        case OutletKind::Serial:
            return options.serial.has_value();
        case OutletKind::Tcp:
            return options.tcp.has_value() || !options.tcp_connect.empty();
        case OutletKind::Udp:
            return !options.udp.empty();
        case OutletKind::Stdout:
            return options.to_stdout;
    }
    return false;
}

std::string output_option(OutletKind outlet) {
    switch (outlet) {
        case OutletKind::Serial:
            return "--serial";
        case OutletKind::Tcp:
            return "TCP server (--no-tcp is given)";
        case OutletKind::Udp:
            return "--udp";
        case OutletKind::Stdout:
            return "--stdout";
    }
    return {};
}

// Every output's plan: its own faults, then those given for every output that it lacks.
void put_together(const std::vector<std::pair<std::string, Given>>& all, Options& options) {
    constexpr std::size_t kEvery = core::kOutletKinds;  // the row of faults without an output
    bool seen[kEvery + 1][core::kFaultKinds] = {};
    core::FaultPlan every;
    for (const auto& [text, given] : all) {
        const std::size_t row = given.outlet ? static_cast<std::size_t>(*given.outlet) : kEvery;
        bool& once = seen[row][static_cast<std::size_t>(given.kind)];
        if (once) {
            throw Bad{"--fault " + telegram::quote_text(text) + ": " +
                      std::string(core::fault_kind_name(given.kind)) + " given twice for " +
                      (given.outlet ? std::string(core::outlet_kind_name(*given.outlet))
                                    : std::string("every output"))};
        }
        once = true;
        core::FaultPlan& plan =
            given.outlet ? options.faults.plans[static_cast<std::size_t>(*given.outlet)] : every;
        if (given.kind == FaultKind::Silence) {
            plan.silence = given.silence;
        } else {
            plan.set(given.kind, given.chance);
        }
    }
    for (std::size_t outlet = 0; outlet < kEvery; ++outlet) {
        core::FaultPlan& plan = options.faults.plans[outlet];
        for (std::size_t kind = 0; kind < core::kFaultKinds; ++kind) {
            if (!seen[outlet][kind]) {
                plan.chance[kind] = every.chance[kind];
            }
        }
        if (!seen[outlet][static_cast<std::size_t>(FaultKind::Silence)]) {
            plan.silence = every.silence;
        }
    }
}

void read_faults(const QCommandLineParser& parser, Options& options) {
    std::vector<std::pair<std::string, Given>> all;
    for (const QString& value : parser.values(QStringLiteral("fault"))) {
        const std::string text = value.toStdString();
        try {
            Given given = read_one(text, options);
            if (given.jitter) {
                if (options.faults.jitter) {
                    throw Bad{"jitter given twice"};
                }
                options.faults.jitter = given.jitter_span;
                continue;
            }
            const bool tcp_only = is_connection_fault(given.kind);
            const OutletKind needed =
                tcp_only ? OutletKind::Tcp : given.outlet.value_or(OutletKind::Serial);
            if ((given.outlet || tcp_only) && !output_present(needed, options)) {
                throw Bad{"no " + output_option(needed) + " to apply it to"};
            }
            all.emplace_back(text, given);
        } catch (const Bad& bad) {
            throw Bad{"--fault " + telegram::quote_text(text) + ": " + bad.why};
        }
    }
    put_together(all, options);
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
        options.faults.summary = parser.isSet(QStringLiteral("summary"));
        read_faults(parser, options);
    } catch (const Bad& bad) {
        return bad.why;
    }
    return {};
}

}  // namespace feed::cli
