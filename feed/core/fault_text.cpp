#include "feed/core/fault_text.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "telegram/numbers.h"
#include "telegram/quote_text.h"

namespace feed::core {
namespace {

constexpr double kMaxSilenceSeconds = 1e9;

struct Bad {
    std::string why;
};

std::optional<OutletKind> outlet_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kOutletKinds; ++i) {
        const auto kind = static_cast<OutletKind>(i);
        if (outlet_kind_name(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<FaultKind> fault_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kFaultKinds; ++i) {
        const auto kind = static_cast<FaultKind>(i);
        if (fault_kind_name(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

bool is_connection_fault(FaultKind kind) {
    return kind == FaultKind::Reset || kind == FaultKind::Close;
}

// One text as given, before the plans are put together.
struct Given {
    std::optional<OutletKind> outlet;  // nullopt: every output
    bool jitter = false;
    FaultKind kind = FaultKind::Drop;
    double chance = 0;
    std::optional<Silence> silence;
    std::chrono::milliseconds jitter_span{0};
};

Silence read_silence(std::string_view value) {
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
    const Silence silence{std::chrono::milliseconds(std::llround(*length * 1000.0)),
                          std::chrono::milliseconds(std::llround(*every * 1000.0))};
    if (silence.length.count() <= 0 || silence.every <= silence.length) {
        throw Bad{"the outage and its period must differ by at least a millisecond"};
    }
    return silence;
}

Given read_one(std::string_view text, std::chrono::milliseconds period) {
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
        if (2 * *span >= period.count()) {
            throw Bad{"the jitter must be under half the period (" +
                      std::to_string(period.count()) + " ms)"};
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

// Every output's plan: its own faults, then those given for every output that it lacks. Throws
// the whole refusal of a fault given twice.
FaultPlans put_together(const std::vector<std::pair<std::string, Given>>& all,
                        FaultTextProblem& problem) {
    constexpr std::size_t kEvery = kOutletKinds;  // the row of faults without an output
    bool seen[kEvery + 1][kFaultKinds] = {};
    FaultPlans plans{};
    FaultPlan every;
    for (const auto& [text, given] : all) {
        const std::size_t row = given.outlet ? static_cast<std::size_t>(*given.outlet) : kEvery;
        bool& once = seen[row][static_cast<std::size_t>(given.kind)];
        if (once) {
            problem.text = text;
            throw Bad{std::string(fault_kind_name(given.kind)) + " given twice for " +
                      (given.outlet ? std::string(outlet_kind_name(*given.outlet))
                                    : std::string("every output"))};
        }
        once = true;
        FaultPlan& plan = given.outlet ? plans[static_cast<std::size_t>(*given.outlet)] : every;
        if (given.kind == FaultKind::Silence) {
            plan.silence = given.silence;
        } else {
            plan.set(given.kind, given.chance);
        }
    }
    for (std::size_t outlet = 0; outlet < kEvery; ++outlet) {
        FaultPlan& plan = plans[outlet];
        for (std::size_t kind = 0; kind < kFaultKinds; ++kind) {
            if (!seen[outlet][kind]) {
                plan.chance[kind] = every.chance[kind];
            }
        }
        if (!seen[outlet][static_cast<std::size_t>(FaultKind::Silence)]) {
            plan.silence = every.silence;
        }
    }
    return plans;
}

// The shortest text that reads back to `value`, whatever the locale.
std::string number_text(double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string silence_text(const Silence& silence) {
    return number_text(static_cast<double>(silence.length.count()) / 1000.0) + "/" +
           number_text(static_cast<double>(silence.every.count()) / 1000.0);
}

// The value most outputs share, so that it is written once without an output; on a tie the one
// `preferred` says, else the first output's.
template <typename Value, typename Prefer>
Value most_common(const std::vector<std::pair<OutletKind, Value>>& values, Prefer preferred) {
    Value best = values.front().second;
    std::size_t best_count = 0;
    for (const auto& [outlet, value] : values) {
        std::size_t count = 0;
        for (const auto& other : values) {
            count += other.second == value ? 1 : 0;
        }
        if (count > best_count || (count == best_count && preferred(value) && !preferred(best))) {
            best = value;
            best_count = count;
        }
    }
    return best;
}

}  // namespace

OutputKinds output_kinds(const Options& options) {
    OutputKinds kinds{};
    kinds[static_cast<std::size_t>(OutletKind::Serial)] = options.serial.has_value();
    kinds[static_cast<std::size_t>(OutletKind::Tcp)] =
        options.tcp.has_value() || !options.tcp_connect.empty();
    kinds[static_cast<std::size_t>(OutletKind::Udp)] = !options.udp.empty();
    kinds[static_cast<std::size_t>(OutletKind::Stdout)] = options.to_stdout;
    return kinds;
}

std::string fault_option_refusal(const FaultTextProblem& problem) {
    return "--fault " + telegram::quote_text(problem.text) + ": " + problem.why;
}

std::variant<StatePatch::Faults, FaultTextProblem> read_fault_texts(
    const std::vector<std::string>& texts, const OutputKinds& outputs,
    std::chrono::milliseconds period) {
    StatePatch::Faults faults;
    std::vector<std::pair<std::string, Given>> all;
    FaultTextProblem problem;
    try {
        for (const std::string& text : texts) {
            problem.text = text;
            Given given = read_one(text, period);
            if (given.jitter) {
                if (faults.jitter) {
                    throw Bad{"jitter given twice"};
                }
                faults.jitter = given.jitter_span;
                continue;
            }
            const bool tcp_only = is_connection_fault(given.kind);
            const OutletKind needed =
                tcp_only ? OutletKind::Tcp : given.outlet.value_or(OutletKind::Serial);
            if ((given.outlet || tcp_only) && !outputs[static_cast<std::size_t>(needed)]) {
                throw Bad{"no " + output_option(needed) + " to apply it to"};
            }
            all.emplace_back(text, given);
        }
        faults.plans = put_together(all, problem);
    } catch (const Bad& bad) {
        problem.why = bad.why;
        return problem;
    }
    return faults;
}

std::vector<std::string> fault_texts(const FaultPlans& plans,
                                     std::optional<std::chrono::milliseconds> jitter,
                                     const OutputKinds& outputs) {
    std::vector<std::string> texts;
    const auto of = [&plans](OutletKind outlet) -> const FaultPlan& {
        return plans[static_cast<std::size_t>(outlet)];
    };
    const auto present = [&outputs](bool tcp_only) {
        std::vector<OutletKind> kinds;
        for (std::size_t i = 0; i < kOutletKinds; ++i) {
            const auto outlet = static_cast<OutletKind>(i);
            if (outputs[i] && (!tcp_only || outlet == OutletKind::Tcp)) {
                kinds.push_back(outlet);
            }
        }
        return kinds;
    };
    const auto prefixed = [](OutletKind outlet, const std::string& fault) {
        return std::string(outlet_kind_name(outlet)) + "/" + fault;
    };
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
        const auto kind = static_cast<FaultKind>(k);
        const std::string name(fault_kind_name(kind));
        if (kind == FaultKind::Silence) {
            if (jitter) {
                texts.push_back("jitter:" + std::to_string(jitter->count()));
            }
            std::vector<std::pair<OutletKind, std::optional<Silence>>> values;
            bool every_output = true;
            for (const OutletKind outlet : present(false)) {
                values.emplace_back(outlet, of(outlet).silence);
                every_output = every_output && of(outlet).silence;
            }
            if (values.empty()) {
                continue;
            }
            // An output without an outage has no words of its own: a shared one would reach it.
            const std::optional<Silence> shared =
                every_output ? most_common(values, [](const auto&) { return false; })
                             : std::nullopt;
            if (shared) {
                texts.push_back(name + ":" + silence_text(*shared));
            }
            for (const auto& [outlet, silence] : values) {
                if (silence && silence != shared) {
                    texts.push_back(prefixed(outlet, name + ":" + silence_text(*silence)));
                }
            }
            continue;
        }
        std::vector<std::pair<OutletKind, double>> values;
        for (const OutletKind outlet : present(is_connection_fault(kind))) {
            values.emplace_back(outlet, of(outlet).of(kind));
        }
        if (values.empty()) {
            continue;
        }
        // A connection's fault is named with its only output, as its refusal asks.
        const double shared = is_connection_fault(kind)
                                  ? 0.0
                                  : most_common(values, [](double chance) { return chance == 0; });
        if (shared > 0) {
            texts.push_back(name + ":" + number_text(shared));
        }
        for (const auto& [outlet, chance] : values) {
            if (chance != shared) {
                texts.push_back(prefixed(outlet, name + ":" + number_text(chance)));
            }
        }
    }
    return texts;
}

bool faults_asked(const FaultOptions& faults) {
    if (faults.jitter) {
        return true;
    }
    for (const FaultPlan& plan : faults.plans) {
        if (plan.silence) {
            return true;
        }
        for (const double chance : plan.chance) {
            if (chance > 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace feed::core
