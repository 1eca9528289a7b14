// What the control port shows and changes of a running feeder: the settings every sentence is
// composed from, what the outputs did so far, and the JSON both are told in. Plain code over
// QJson, so that every answer to bad input is tested without a server.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "outlets/outlets.h"
#include "telegram/telegram.h"

namespace feed {

// The settings one sentence is composed from. They change only as a whole, between sentences.
struct Settings {
    // As given; the sentence carries telegram::read_number of each.
    std::string x_text = "0";
    std::string y_text = "0";
    std::string z_text = "0";
    telegram::ReferenceFrame frame = telegram::ReferenceFrame::Bow;
    std::chrono::milliseconds interval = telegram::kDefaultPeriod;
    bool running = true;
};

// The fields of one PATCH; each one absent stays as it is.
struct SettingsPatch {
    std::optional<std::string> x_text;
    std::optional<std::string> y_text;
    std::optional<std::string> z_text;
    std::optional<telegram::ReferenceFrame> frame;
    std::optional<std::chrono::milliseconds> interval;
    std::optional<bool> running;

    bool moves_position() const { return x_text || y_text || z_text || frame; }
};

// An answer other than success: the HTTP status, the field at fault ("" when none is) and why.
struct ApiError {
    int status = 400;
    std::string field;
    std::string reason;
};

inline constexpr std::int64_t kMaxIntervalMs = 86'400'000;
inline constexpr qsizetype kMaxBodyBytes = 64 * 1024;

// Reads a PATCH body: a JSON object of x, y, z (number or text), frame (a word of
// telegram::kFrames), interval_ms (1 to kMaxIntervalMs) and running (true or false).
std::variant<SettingsPatch, ApiError> parse_patch(const QByteArray& body);

// `settings` with every field of `patch` that is given.
Settings patched(Settings settings, const SettingsPatch& patch);

// What the outputs did since the start, summed from each Delivery.
struct Counters {
    std::uint64_t sentences = 0;
    struct Serial {
        std::uint64_t bytes_offered = 0;
        std::uint64_t bytes_taken = 0;
        std::string last_failure;  // "" while every sentence went whole
    };
    std::optional<Serial> serial;
    struct Udp {
        std::string destination;
        std::uint64_t sent = 0;
        std::uint64_t failed = 0;
        std::string last_failure;
    };
    std::vector<Udp> udp;
    std::optional<std::uint64_t> stdout_lines;
    std::uint64_t stdout_failures = 0;

    void count(const outlets::Delivery& delivery);
};

// The TCP server as it stands now.
struct TcpNow {
    int clients = 0;
    std::uint64_t clients_total = 0;
};

// The shortest C-locale text that reads back to `value`: a JSON number given for a coordinate.
std::string number_text(double value);

// {"class":"COUNTERS", ...}; "tcp" is absent when `tcp` is.
QJsonObject counters_json(const Counters& counters, const std::optional<TcpNow>& tcp);

// {"class":"STATE", x/y/z as {"text","value"}, frame, interval_ms, running, position,
// counters, last_sentence}.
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

}  // namespace feed
