// open() and write() for recordings, kept apart from the sockets and the serial device.
#include "platform/record_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

FdResult open_record_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return FdResult{-1, SysError{"open", errno, {}}};
    }
    return FdResult{fd, {}};
}

SysError write_whole_line(int fd, std::string_view line) {
    while (true) {
        const ssize_t written = ::write(fd, line.data(), line.size());
        // Success only when the single call took the whole line.
        if (written == static_cast<ssize_t>(line.size())) {
            return {};
        }
        // Finishing the line would need a second write(), so a line written in part is reported as
        // a failure.
        if (written >= 0) {
            return SysError{"write", 0, "the line was written only in part (disk full?)"};
        }
        if (errno == EINTR) {
            continue;
        }
        // EAGAIN or EWOULDBLOCK falls through to the poll, after which the whole line is written
        // again.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return SysError{"write", errno, {}};
        }
        pollfd ready{fd, POLLOUT, 0};
        // An interrupted poll also leads back to the write.
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
            return SysError{"poll", errno, {}};
        }
    }
}

}  // namespace platform
