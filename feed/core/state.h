// The one state of a running feed: what it does now. The options build the first one; the core
// changes it through Feeder::apply and nowhere else; everything that composes, paces or tells
// reads it there.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/core/faults.h"
#include "feed/inputs/replay_log.h"
#include "telegram/telegram.h"

namespace feed::core {

// Breaking the feed on purpose: --fault, --seed, --summary.
struct FaultOptions {
    // Per kind of output; a fault given without an output is in every plan it means something
    // for, and one given with an output wins over it there.
    FaultPlans plans{};
    // Each departure moves by a uniform amount within this, around a grid shifted by it.
    std::optional<std::chrono::milliseconds> jitter;
    std::optional<std::uint64_t> seed;
    bool summary = false;
};

// What times the departures.
enum class PaceKind {
    Period,    // a period timer from the start
    Grid,      // --align: the wall clock's grid
    TimedLog,  // --replay of a log with times: its own gaps
    PlainLog,  // --replay of plain lines: one per period
};

// A replay's place in its log, as its lines go.
struct ReplayProgress {
    std::size_t lines = 0;  // the log's sentence lines
    bool loop = false;      // --loop: started again at its end
    bool epochs = false;    // --epochs: a plain log paced by its sentences' own times
    // The last line sent: its place among the lines (from 1; 0 before the first), its line
    // number in the file, and a timed log's time for it (nanoseconds since the epoch).
    std::size_t sent = 0;
    std::size_t file_line = 0;
    std::optional<std::int64_t> log_time_ns;
    std::uint64_t pass = 0;  // the pass through the log the last line belongs to, from 1
};

struct State {
    // As given; the sentence carries telegram::read_number of each.
    std::string x_text = "0";
    std::string y_text = "0";
    std::string z_text = "0";
    telegram::ReferenceFrame frame = telegram::ReferenceFrame::Bow;
    std::chrono::milliseconds interval = telegram::kDefaultPeriod;
    bool running = true;
    PaceKind pace = PaceKind::Period;
    // The grid's shift (--phase), a replay's speed (--speed), and the fixed clock's first time
    // (--start-time, milliseconds since midnight) when the time field does not follow the wall.
    std::chrono::milliseconds phase{0};
    double speed = 1.0;
    std::optional<std::int64_t> start_ms;
    FaultOptions faults;
    // The replayed log's bad lines left out, per inputs::BadKind, with --skip-bad.
    std::optional<inputs::BadLineCounts> skipped_lines;
    // With --replay.
    std::optional<ReplayProgress> replay;
};

// The fields a change may carry, as the control port names them.
enum class Field { X, Y, Z, Frame, Interval, Running };
inline constexpr std::array<Field, 6> kFields = {Field::X,     Field::Y,        Field::Z,
                                                 Field::Frame, Field::Interval, Field::Running};
// "x", "y", "z", "frame", "interval_ms", "running".
std::string_view field_name(Field field);

// One change to the state; each field absent stays as it is. All of it lands between two
// sentences, or none of it.
struct StatePatch {
    std::optional<std::string> x_text;
    std::optional<std::string> y_text;
    std::optional<std::string> z_text;
    std::optional<telegram::ReferenceFrame> frame;
    std::optional<std::chrono::milliseconds> interval;
    std::optional<bool> running;
    // Every fault plan and the jitter at once, as an options file gives them.
    struct Faults {
        FaultPlans plans{};
        std::optional<std::chrono::milliseconds> jitter;
    };
    std::optional<Faults> faults;
    // The same as the control port gives them: texts in --fault's words, read by Feeder::apply
    // against the run's outputs and period. Without `faults`.
    std::optional<std::vector<std::string>> fault_texts;

    bool moves_position() const { return x_text || y_text || z_text || frame; }
    bool empty() const {
        return !moves_position() && !interval && !running && !faults && !fault_texts;
    }
    bool has(Field field) const;
};

// An answer other than success: the HTTP status, the field at fault ("" when none is) and why.
struct ApiError {
    int status = 400;
    std::string field;
    std::string reason;
};

// `state` with every field of `patch` that is given; fault texts must have been read into
// `faults` first.
State patched(State state, const StatePatch& patch);
// "faults" for the fault plans, which have no flag in Changeability: a run can always take them.
inline constexpr std::string_view kFaultsName = "faults";
// Calls `visit(name, field...)` for every field a patch may carry, with that field of each of
// `patches` and the name a refusal gives it (field_name, or kFaultsName for both forms of the
// faults): the one list for the code that treats the fields alike.
template <typename Visit, typename... Patches>
void each_field(Visit&& visit, Patches&... patches) {
    visit(field_name(Field::X), patches.x_text...);
    visit(field_name(Field::Y), patches.y_text...);
    visit(field_name(Field::Z), patches.z_text...);
    visit(field_name(Field::Frame), patches.frame...);
    visit(field_name(Field::Interval), patches.interval...);
    visit(field_name(Field::Running), patches.running...);
    visit(kFaultsName, patches.faults...);
    visit(kFaultsName, patches.fault_texts...);
}

// `patch` without the field of that name (field_name, or kFaultsName); false when none has it.
bool drop_field(StatePatch& patch, std::string_view name);
// The fields of `planned` that `applied` lacks.
StatePatch left_out(StatePatch planned, const StatePatch& applied);

// Whether a field can change now, and why not: what a face greys out, and the reason a change to
// it is refused (409).
struct Changeable {
    bool can = true;
    std::string why;  // "" when it can
};
struct Changeability {
    std::array<Changeable, kFields.size()> fields{};
    Changeable single;  // one sentence now (POST single), beside the fields

    Changeable& operator[](std::size_t field) { return fields[field]; }
    const Changeable& operator[](std::size_t field) const { return fields[field]; }
};

// The TCP server as it stands now.
struct TcpNow {
    int clients = 0;
    std::uint64_t clients_total = 0;
};

}  // namespace feed::core
