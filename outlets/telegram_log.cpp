#include "outlets/telegram_log.h"

namespace outlets {

Q_LOGGING_CATEGORY(telegram_log, "quarvel.telegram", QtWarningMsg)

std::string telegram_log_line(std::string_view sentence, const Delivery& delivery) {
    const std::string bytes = std::to_string(sentence.size());
    while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) {
        sentence.remove_suffix(1);
    }
    std::string line(sentence);
    if (delivery.serial) {
        line += " | serial " + delivery.serial->port + ": " +
                (delivery.serial->all_taken() ? "all " + bytes + " bytes taken"
                                              : "not all of " + bytes + " bytes taken");
    } else {
        line += " | serial: closed";
    }
    if (delivery.tcp) {
        const int clients = delivery.tcp->connected;
        line += " | tcp: " + std::to_string(clients) + (clients == 1 ? " client" : " clients");
    } else {
        line += " | tcp: off";
    }
    for (const UdpReport& udp : delivery.udp) {
        line += " | udp " + udp.destination + ": " +
                (udp.error.failed() ? platform::describe(udp.error) : std::string("sent"));
    }
    if (delivery.out) {
        line += delivery.out->written   ? " | stdout: written"
                : delivery.out->dropped ? " | stdout: dropped"
                                        : " | stdout: not written";
    }
    return line;
}

void log_delivery(std::string_view sentence, const Delivery& delivery) {
    if (telegram_log().isDebugEnabled()) {
        qCDebug(telegram_log).noquote()
            << QString::fromStdString(telegram_log_line(sentence, delivery));
    }
}

}  // namespace outlets
