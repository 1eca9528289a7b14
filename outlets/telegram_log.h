// What the logging category quarvel.telegram writes for each sentence: the sentence and what
// each outlet did with it. Off by default; QT_LOGGING_RULES="quarvel.telegram.debug=true" turns it
// on, for an integrator who needs to see what is sent without a client of their own.
#pragma once

#include <QLoggingCategory>
#include <string>
#include <string_view>

#include "outlets/outlets.h"

namespace outlets {

Q_DECLARE_LOGGING_CATEGORY(telegram_log)

// One line: the sentence without its CR LF, then, separated by " | ": "serial <port>: all <n>
// bytes taken" (or "not all of <n> bytes taken", or "serial: closed"), "tcp: <n> clients" (the
// clients connected; or "tcp: off"), then every other outlet that was handed the sentence, in
// delivery order, by its kind's words: "udp <dest>: sent" (or the reason it was not), "stdout:
// written" (or "stdout: dropped" when its queue was full, or "stdout: not written"). Plain ASCII
// and locale-independent, like the sentence itself.
std::string telegram_log_line(std::string_view sentence, const Delivery& delivery);

// What one outlet that was handed a sentence of `bytes` bytes did with it, in the words above for
// its kind: "all 66 bytes taken", "2 clients", "sent", "written".
std::string delivered_text(const Delivered& one, const std::string& bytes);

// Writes that line to the category when it is on.
void log_delivery(std::string_view sentence, const Delivery& delivery);

}  // namespace outlets
