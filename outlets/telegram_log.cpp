/*
 * Builds one log line per sentence. `telegram_log_line` strips the line ending, puts the first
 * serial and the first TCP outlet in fixed places, then appends every other outlet that was
 * offered the sentence. `delivered_text` gives each outlet's words for its kind. `log_delivery`
 * builds the line only when the category's debug output is on.
 */
#include "outlets/telegram_log.h"

namespace outlets {
std::string delivered_text(const Delivered& one, const std::string& bytes) {
    const Report& report = one.report;
    switch (one.kind) {
        case OutletKind::Serial:
            // `bytes` is the count taken before the line ending was stripped, so a 64-character
            // sentence with CR LF reads 66.
            return report.whole ? "all " + bytes + " bytes taken"
                                : "not all of " + bytes + " bytes taken";
        case OutletKind::Tcp:
            return std::to_string(report.connected) +
                   (report.connected == 1 ? " client" : " clients");
        case OutletKind::Udp:
            return report.went ? std::string("sent") : platform::describe(report.error);
        case OutletKind::Stdout:
            // Stdout uses the shared words below, where whole wins over dropped.
            break;
    }
    return report.whole ? "written" : report.dropped ? "dropped" : "not written";
}

// With QtWarningMsg as the default level, debug messages stay off unless logging rules enable
// them.
Q_LOGGING_CATEGORY(telegram_log, "quarvel.telegram", QtWarningMsg)

std::string telegram_log_line(std::string_view sentence, const Delivery& delivery) {
    const std::string bytes = std::to_string(sentence.size());
    while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) {
        sentence.remove_suffix(1);
    }
    std::string line(sentence);
    // The panel's two channels always have their place, open or not.
    const Delivered* serial = nullptr;
    const Delivered* tcp = nullptr;
    // Only the first outlet of each kind takes the fixed place; later ones join the others at the
    // end.
    for (const Delivered& one : delivery) {
        if (one.kind == OutletKind::Serial && serial == nullptr) {
            serial = &one;
        } else if (one.kind == OutletKind::Tcp && tcp == nullptr) {
            tcp = &one;
        }
    }
    // A serial outlet that was not offered the sentence reads as closed, the same as having none.
    line += serial != nullptr && serial->report.offered
                ? " | " + serial->name + ": " + delivered_text(*serial, bytes)
                : std::string(" | serial: closed");
    line += tcp != nullptr && tcp->report.offered
                ? " | " + tcp->name + ": " + delivered_text(*tcp, bytes)
                : std::string(" | tcp: off");
    for (const Delivered& one : delivery) {
        if (&one != serial && &one != tcp && one.report.offered) {
            line += " | " + one.name + ": " + delivered_text(one, bytes);
        }
    }
    return line;
}

void log_delivery(std::string_view sentence, const Delivery& delivery) {
    // Checked first, so the line is not built while the category is off.
    if (telegram_log().isDebugEnabled()) {
        qCDebug(telegram_log).noquote()
            << QString::fromStdString(telegram_log_line(sentence, delivery));
    }
}

}  // namespace outlets
