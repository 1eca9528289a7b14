// The control port's JSON: a PATCH read, the state, counters, sentences and errors told. Plain
// code over QJson, so that every answer to bad input is tested without a server.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "feed/core/state.h"

namespace feed::control {

using core::ApiError;
using core::Counters;
using core::Settings;
using core::SettingsPatch;
using core::TcpNow;

inline constexpr qsizetype kMaxBodyBytes = 64 * 1024;
// "64 KiB", as the refusals tell it.
std::string body_limit_text();

// Reads a PATCH body: a JSON object of x, y, z (number or text, read the panel's way to a value
// telegram::coordinate_problem passes), frame (a word of
// telegram::kFrames), interval_ms (1 to telegram::kMaxPeriod) and running (true or false).
std::variant<SettingsPatch, ApiError> parse_patch(const QByteArray& body);

// The shortest C-locale text that reads back to `value`: a JSON number given for a coordinate.
std::string number_text(double value);

// {"class":"COUNTERS", ...}; "tcp" is absent when `tcp` is.
QJsonObject counters_json(const Counters& counters, const std::optional<TcpNow>& tcp);

// {"class":"STATE", x/y/z as {"text","value"}, frame, interval_ms, interval_ms_max, frames
// (telegram::kFrames as {"word","caption"}), running, position, counters, last_sentence}.
QJsonObject state_json(const Settings& settings, std::string_view position,
                       const Counters& counters, const std::optional<TcpNow>& tcp,
                       const std::string& last_sentence);

// {"class":"SENTENCE", "sentence", "time" (ISO 8601 UTC with milliseconds), "counters"}.
QJsonObject sentence_json(const std::string& sentence, const QByteArray& utc_time,
                          const Counters& counters, const std::optional<TcpNow>& tcp);

// {"class":"ERROR","error":{"field":...,"reason":...}}; field is null when none is at fault.
QJsonObject error_json(const ApiError& error);

// True when the two texts are equal, in a time that depends on their lengths only.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace feed::control
