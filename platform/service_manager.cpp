// sd-daemon behind the feeder's life as a service.
#include "platform/service_manager.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace platform {

bool service_manager_listens() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

SysError notify_service_manager(const std::string& state) {
    const int sent = ::sd_notify(0, state.c_str());
    if (sent < 0) {
        return SysError{"sd_notify", -sent, {}};
    }
    return {};
}

std::optional<std::chrono::microseconds> service_watchdog_interval() {
    std::uint64_t usec = 0;
    if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(usec);
}

bool stderr_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) {
        return false;
    }
    // systemd writes it as "%lu:%lu", st_dev and st_ino: a stream handed on to another
    // program's standard error no longer matches.
    std::uintmax_t dev = 0;
    std::uintmax_t ino = 0;
    int end = 0;
    if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX "%n", &dev, &ino, &end) != 2 ||
        stream[end] != '\0') {
        return false;
    }
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0) {
        return false;
    }
    return static_cast<std::uintmax_t>(st.st_dev) == dev &&
           static_cast<std::uintmax_t>(st.st_ino) == ino;
}

}  // namespace platform
