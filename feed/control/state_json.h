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
#include "feed/core/tally.h"
#include "telegram/telegram.h"

namespace feed::control {

using core::ApiError;
using core::Changeability;
using core::State;
using core::StatePatch;
using core::Tally;
using core::TcpNow;

inline constexpr qsizetype kMaxBodyBytes = 64 * 1024;
// "64 KiB", as the refusals tell it.
std::string body_limit_text();

// The longest coordinate text a PATCH may give, in characters: what the longest coordinate a
// sentence carries prints in ("-10000000000000000000.00"). The text is kept and sent to every
// subscriber with each state, so it is bounded by what it can mean.
inline constexpr std::size_t kMaxCoordinateText = telegram::kLongestCoordinate;

// Reads a PATCH body: a JSON object of x, y, z (number or text of at most kMaxCoordinateText
// characters, read the panel's way to a value
// telegram::coordinate_problem passes), frame (a word of
// telegram::kFrames), interval_ms (1 to telegram::kMaxPeriod) and running (true or false).
std::variant<StatePatch, ApiError> parse_patch(const QByteArray& body);

// The shortest C-locale text that reads back to `value`: a JSON number given for a coordinate.
std::string number_text(double value);

// {"class":"COUNTERS", ...}: the tally's sentences, then each output once a sentence went;
// "tcp" is absent when `tcp` is.
QJsonObject counters_json(const Tally& tally, const std::optional<TcpNow>& tcp);

// {"x":{"can":true,"why":null}, ..., "interval_ms":{"can":false,"why":"..."}}: for each field a
// PATCH may carry, whether it can change now and why not; and "single", whether POST single
// can send a sentence now.
QJsonObject changeable_json(const Changeability& changeable);

// {"class":"STATE", x/y/z as {"text","value"}, frame, interval_ms, interval_ms_max, frames
// (telegram::kFrames as {"word","caption"}), running, position, counters, skipped_lines,
// last_sentence, changeable}; changeable holds each field's {"can", "why"} (why null when it can);
// skipped_lines is null unless a replay leaves its bad lines out, then {"checksum": N, "length": N,
// "framing": N, "junk": N}.
QJsonObject state_json(const State& state, std::string_view position,
                       const Changeability& changeable, const Tally& tally,
                       const std::optional<TcpNow>& tcp, const std::string& last_sentence);

// {"class":"SENTENCE", "sentence", "time" (ISO 8601 UTC with milliseconds), "counters"}.
QJsonObject sentence_json(const std::string& sentence, const QByteArray& utc_time,
                          const Tally& tally, const std::optional<TcpNow>& tcp);

// {"class":"ERROR","error":{"field":...,"reason":...}}; field is null when none is at fault.
QJsonObject error_json(const ApiError& error);

}  // namespace feed::control
