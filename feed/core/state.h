// The one state of a running feed: the settings every sentence is composed from, and what the
// outputs did so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "outlets/outlets.h"
#include "telegram/telegram.h"

namespace feed::core {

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

}  // namespace feed::core
