#include "feed/core/state.h"

#include "feed/core/run_options.h"

namespace feed::core {

std::string_view field_name(Field field) {
    static constexpr std::string_view kNames[kFields.size()] = {"x",     "y",           "z",
                                                                "frame", "interval_ms", "running"};
    return kNames[static_cast<std::size_t>(field)];
}

bool StatePatch::has(Field field) const {
    switch (field) {
        case Field::X:
            return x_text.has_value();
        case Field::Y:
            return y_text.has_value();
        case Field::Z:
            return z_text.has_value();
        case Field::Frame:
            return frame.has_value();
        case Field::Interval:
            return interval.has_value();
        case Field::Running:
            return running.has_value();
    }
    return false;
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
    if (patch.faults) {
        state.faults.plans = patch.faults->plans;
        state.faults.jitter = patch.faults->jitter;
    }
    return state;
}

StatePatch left_out(StatePatch planned, const StatePatch& applied) {
    const auto unless = [](auto& value, const auto& taken) {
        if (taken) {
            value.reset();
        }
    };
    unless(planned.x_text, applied.x_text);
    unless(planned.y_text, applied.y_text);
    unless(planned.z_text, applied.z_text);
    unless(planned.frame, applied.frame);
    unless(planned.interval, applied.interval);
    unless(planned.running, applied.running);
    unless(planned.faults, applied.faults);
    unless(planned.fault_texts, applied.fault_texts);
    return planned;
}

bool drop_field(StatePatch& patch, std::string_view name) {
    const auto drop = [](auto& value) {
        const bool had = value.has_value();
        value.reset();
        return had;
    };
    if (name == kFaultsName) {
        const bool texts = drop(patch.fault_texts);
        return drop(patch.faults) || texts;
    }
    for (const Field field : kFields) {
        if (field_name(field) != name) {
            continue;
        }
        switch (field) {
            case Field::X:
                return drop(patch.x_text);
            case Field::Y:
                return drop(patch.y_text);
            case Field::Z:
                return drop(patch.z_text);
            case Field::Frame:
                return drop(patch.frame);
            case Field::Interval:
                return drop(patch.interval);
            case Field::Running:
                return drop(patch.running);
        }
    }
    return false;
}

State first_state(const Options& options) {
    State state;
    state.x_text = options.x_text;
    state.y_text = options.y_text;
    state.z_text = options.z_text;
    state.frame = options.frame;
    state.interval = options.interval;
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
