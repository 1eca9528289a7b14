/*
 * Builds and edits the feed's State: names the fields a change may carry, applies a StatePatch to
 * a State, and trims patches field by field through each_field, the one list of fields.
 * first_state turns the run's Options into the state a run starts from.
 */
#include "feed/core/state.h"

#include "feed/core/run_options.h"

namespace feed::core {

std::string_view field_name(Field field) {
    // Indexed by the Field's value, so this order must match the enum's.
    static constexpr std::string_view kNames[kFields.size()] = {"x",     "y",           "z",
                                                                "frame", "interval_ms", "running"};
    return kNames[static_cast<std::size_t>(field)];
}

bool StatePatch::has(Field field) const {
    bool has = false;
    each_field(
        [&](std::string_view name, const auto& value) {
            // Only the six Field names can match; the two faults entries, visited under
            // kFaultsName, never do.
            has = has || (name == field_name(field) && value.has_value());
        },
        *this);
    return has;
}

State patched(State state, const StatePatch& patch) {
    if (patch.x_text) {
        state.x_text = *patch.x_text;
    }
    if (patch.y_text) {
        state.y_text = *patch.y_text;
    }
    if (patch.z_text) {
        state.z_text = *patch.z_text;
    }
    if (patch.frame) {
        state.frame = *patch.frame;
    }
    if (patch.interval) {
        state.interval = *patch.interval;
    }
    if (patch.running) {
        state.running = *patch.running;
    }
    // Only plans and jitter: the seed and the summary flag stay as the run began.
    if (patch.faults) {
        state.faults.plans = patch.faults->plans;
        state.faults.jitter = patch.faults->jitter;
    }
    return state;
}

StatePatch left_out(StatePatch planned, const StatePatch& applied) {
    each_field(
        [](std::string_view, auto& value, const auto& taken) {
            // Planned {x, frame} against applied {x} leaves {frame}.
            if (taken) {
                value.reset();
            }
        },
        planned, applied);
    return planned;
}

bool drop_field(StatePatch& patch, std::string_view name) {
    bool dropped = false;
    each_field(
        [&](std::string_view field, auto& value) {
            // kFaultsName matches both faults and fault_texts, so one call drops both forms at
            // once.
            if (field == name && value) {
                value.reset();
                dropped = true;
            }
        },
        patch);
    return dropped;
}

State first_state(const Options& options) {
    State state;
    state.x_text = options.x_text;
    state.y_text = options.y_text;
    state.z_text = options.z_text;
    state.frame = options.frame;
    state.interval = options.interval;
    // A replay wins over --align. TimedLog is never chosen here, because the log's kind is known
    // only once it is read.
    state.pace = options.time.replay  ? PaceKind::PlainLog
                 : options.time.align ? PaceKind::Grid
                                      : PaceKind::Period;
    state.phase = options.time.phase;
    state.speed = options.time.speed;
    state.start_ms = options.time.start_ms;
    state.faults = options.faults;
    return state;
}

}  // namespace feed::core
