#include "feed/core/state.h"

#include <algorithm>

namespace feed::core {

Settings patched(Settings settings, const SettingsPatch& patch) {
    if (patch.x_text) {
        settings.x_text = *patch.x_text;
    }
    if (patch.y_text) {
        settings.y_text = *patch.y_text;
    }
    if (patch.z_text) {
        settings.z_text = *patch.z_text;
    }
    if (patch.frame) {
        settings.frame = *patch.frame;
    }
    if (patch.interval) {
        settings.interval = *patch.interval;
    }
    if (patch.running) {
        settings.running = *patch.running;
    }
    return settings;
}

void Counters::count(const outlets::Delivery& delivery) {
    ++sentences;
    if (delivery.serial) {
        Serial& s = serial ? *serial : serial.emplace();
        s.bytes_offered += static_cast<std::uint64_t>(delivery.serial->size);
        s.bytes_taken += static_cast<std::uint64_t>(std::max(delivery.serial->taken, 0));
        if (!delivery.serial->all_taken()) {
            s.last_failure = delivery.serial->port + " took " +
                             std::to_string(delivery.serial->taken) + " of " +
                             std::to_string(delivery.serial->size) + " bytes";
        }
    }
    for (const outlets::UdpReport& report : delivery.udp) {
        auto it = std::find_if(udp.begin(), udp.end(),
                               [&](const Udp& u) { return u.destination == report.destination; });
        if (it == udp.end()) {
            it = udp.insert(udp.end(), Udp{report.destination, 0, 0, {}});
        }
        if (report.error.failed()) {
            ++it->failed;
            it->last_failure = platform::describe(report.error);
        } else {
            ++it->sent;
        }
    }
    if (delivery.out) {
        std::uint64_t& lines = stdout_lines ? *stdout_lines : stdout_lines.emplace(0);
        if (delivery.out->written) {
            ++lines;
        } else {
            ++stdout_failures;
        }
    }
}

}  // namespace feed::core
