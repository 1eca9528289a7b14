/*
 * Builds one log line per telegram: the sentence with its trailing line ends cut, then the serial
 * channel's outcome and the TCP client count, each after " | ". The serial part counts the full
 * telegram, line ends included.
 */
#include "panel/telegram_log.h"

namespace panel {

Q_LOGGING_CATEGORY(telegram_log, "quarvel.telegram", QtWarningMsg)

std::string telegram_log_line(std::string_view telegram,
                              const std::optional<SerialDelivery>& serial,
                              std::optional<int> tcp_clients) {
    std::string_view sentence = telegram;
    // Any mix of trailing CR and LF goes, so "$A\r\n" leaves "$A" while the count stays 4.
    while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) {
        sentence.remove_suffix(1);
    }
    std::string line(sentence);
    const std::string bytes = std::to_string(telegram.size());
    if (serial) {
        line += " | serial " + serial->port + ": " +
                (serial->all_taken ? "all " + bytes + " bytes taken"
                                   : "not all of " + bytes + " bytes taken");
    } else {
        line += " | serial: closed";
    }
    if (tcp_clients) {
        line += " | tcp: " + std::to_string(*tcp_clients) +
                (*tcp_clients == 1 ? " client" : " clients");
    } else {
        line += " | tcp: off";
    }
    return line;
}

}  // namespace panel
