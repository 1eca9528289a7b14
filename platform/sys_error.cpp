// The texts of SysError, in one place so that every failure reads the same way.
#include "platform/sys_error.h"

#include <cstring>

namespace platform {

std::string error_text(int number) {
    char buffer[256];
    // The GNU variant returns the text, which may or may not live in buffer.
    return ::strerror_r(number, buffer, sizeof buffer);
}

std::string describe(const SysError& error) {
    std::string system;
    if (error.number != 0) {
        system = std::string(error.call) + ": " + error_text(error.number);
    }
    if (error.reason.empty()) {
        return system;
    }
    return system.empty() ? error.reason : error.reason + " (" + system + ")";
}

}  // namespace platform
