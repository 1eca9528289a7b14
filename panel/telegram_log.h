// What the logging category quarvel.telegram writes for each telegram: the sentence and the
// channels it went to. Off by default; QT_LOGGING_RULES="quarvel.telegram.debug=true" turns it on,
// for an integrator who needs to see what is sent without a client of their own.
#pragma once

#include <QLoggingCategory>
#include <optional>
#include <string>
#include <string_view>

namespace panel {

Q_DECLARE_LOGGING_CATEGORY(telegram_log)

// The serial port's part of one telegram: the port as the component names it and whether the
// component took every byte.
struct SerialDelivery {
    std::string port;
    bool all_taken = false;
};

// One line: the telegram without its CR LF, then "serial <port>: all <n> bytes taken" (or
// "not all of <n> bytes taken", or "serial: closed") and "tcp: <n> clients" (or "tcp: off"),
// separated by " | ". Plain ASCII and locale-independent, like the telegram itself.
std::string telegram_log_line(std::string_view telegram,
                              const std::optional<SerialDelivery>& serial,
                              std::optional<int> tcp_clients);

}  // namespace panel
