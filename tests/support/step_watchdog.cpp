/*
 * Counts and judges what the watchdog's client has received so far. lines() counts raw newline
 * bytes. verdict() reads once more, then walks each CRLF-ended line through the independent
 * telegram checker and requires field 8, the X value, to be exactly one more than on the line
 * before.
 */
#include "tests/support/step_watchdog.h"

#include <algorithm>

#include "tests/support/telegram_check.h"

namespace test_support {

std::size_t StepWatchdog::lines() const {
    return static_cast<std::size_t>(
        std::count(client_.received().begin(), client_.received().end(), '\n'));
}

std::string StepWatchdog::verdict(std::size_t least) {
    read();
    const std::string& all = client_.received();
    double last_x = 0;
    std::size_t count = 0;
    // Only lines ended by CRLF are judged; a partly received last line is not counted. `count` is
    // the zero-based index used in the messages.
    for (std::size_t begin = 0, end; (end = all.find("\r\n", begin)) != std::string::npos;
         begin = end + 2, ++count) {
        const std::string line = all.substr(begin, end + 2 - begin);
        const auto check = check_telegram(line);
        if (!check.ok) {
            return "line " + std::to_string(count) + " " + check.why + ": " + line;
        }
        const double x = std::stod(check.fields.at(8));
        if (count > 0 && x != last_x + 1) {
            return "line " + std::to_string(count) + " is not the next sentence: " + line;
        }
        last_x = x;
    }
    return count < least ? "only " + std::to_string(count) + " sentences came" : "";
}

}  // namespace test_support
