// The control port's JSON: a PATCH read, the state, counters, sentences and errors told. Plain
// code over QJson, so that every answer to bad input is tested without a server.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "feed/core/position.h"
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
// telegram::kFrames), interval_ms (1 to telegram::kMaxPeriod), running (true or false) and faults
// (a list of texts within kMaxFaultTexts and kMaxFaultText, every fault of the run at once, read
// by the core as --fault reads them).
std::variant<StatePatch, ApiError> parse_patch(const QByteArray& body);

// What a PATCH's "faults" may hold: texts as --fault takes them, at most this many, each at most
// this long in characters (the longest meaningful one, "stdout/silence:SECONDS/EVERY" with
// seventeen digits each, is shorter).
inline constexpr std::size_t kMaxFaultTexts = 64;
inline constexpr std::size_t kMaxFaultText = 80;

// The shortest C-locale text that reads back to `value`: a JSON number given for a coordinate.
std::string number_text(double value);

// {"class":"COUNTERS", ...}: the tally's sentences, then each output once a sentence went;
// "tcp" is absent when `tcp` is; "outputs" (outputs_json) from the start.
QJsonObject counters_json(const Tally& tally, const std::optional<TcpNow>& tcp);

// Each output in delivery order: {"name", "kind" (serial, tcp, udp, stdout), "sent", "failed",
// "bytes_offered", "bytes_taken", "faults" (the sentences each kind of fault hit, by
// fault_kind_name, those that hit none left out), "failing" (sentences failed in a row now),
// "failure" (null, or
// the last one's "reason" in the words of its stderr line and its "time"), "recovery" (null, or
// the last failing episode's end: "time" and "after" so many failed sentences)}, and for TCP
// "clients": the server's now, or 1 for a reader connected to while its link is up. Times are
// ISO 8601 UTC with milliseconds.
QJsonArray outputs_json(const Tally& tally, const std::optional<TcpNow>& tcp);

// What paces the feed: {"kind":"interval","interval_ms"}, {"kind":"align","interval_ms",
// "phase_ms"}, or {"kind":"replay","gaps" ("log": its times, "epochs", "interval": one line per
// interval_ms), "speed", "loop", "progress": {"line" (the last sent, from 1; 0 before), "lines",
// "file_line", "pass", "log_time" (a timed log's, else null)}}.
QJsonObject pace_json(const State& state);

// {"x","y","z","frame"}: a position as the feeder holds it, X and Y in their own order whatever
// the frame's order in the sentence; null without one.
QJsonValue position_json(const std::optional<core::Position>& position);

// {"x":{"can":true,"why":null}, ..., "interval_ms":{"can":false,"why":"..."}}: for each field a
// PATCH may carry, whether it can change now and why not; and "single", whether POST single
// can send a sentence now.
QJsonObject changeable_json(const Changeability& changeable);

// {"class":"STATE", x/y/z as {"text","value"}, frame, interval_ms, interval_ms_max, frames
// (telegram::kFrames as {"word","caption"}), running, position, counters, skipped_lines,
// last_sentence, changeable, seed, faults, pace}; changeable holds each field's {"can", "why"} (why
// null when it can); skipped_lines is null unless a replay leaves its bad lines out, then
// {"checksum": N, "length": N, "framing": N, "junk": N}; seed is the faults' seed as a decimal text
// (exact beyond a JSON number's 53 bits), null while no fault is asked for; faults the texts, in
// --fault's words, that give the faults in force for the outputs of the run; pace as pace_json.
QJsonObject state_json(const State& state, std::string_view position,
                       const Changeability& changeable, const Tally& tally,
                       const std::optional<TcpNow>& tcp, const std::string& last_sentence);

// {"class":"SENTENCE", "sentence", "time" (ISO 8601 UTC with milliseconds), "counters",
// "position" (position_json), and with a replay "replay" (pace_json's progress)}.
QJsonObject sentence_json(const std::string& sentence, const QByteArray& utc_time,
                          const Tally& tally, const std::optional<TcpNow>& tcp,
                          const std::optional<core::Position>& position,
                          const std::optional<core::ReplayProgress>& replay);

// {"class":"ERROR","error":{"field":...,"reason":...}}; field is null when none is at fault.
QJsonObject error_json(const ApiError& error);

}  // namespace feed::control
