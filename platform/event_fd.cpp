// eventfd(2) behind EventFd, so that no other file calls it.
#include "platform/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

// errno is read right after eventfd fails, before another call can change it.
EventFd::EventFd(bool initially_signalled)
    : fd_(eventfd(initially_signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.valid()) {
        error_ = SysError{"eventfd", errno, "no event for the serial watcher"};
    }
}

bool EventFd::signal() const {
    const std::uint64_t one = 1;
    return valid() && write(fd(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

bool EventFd::consume() const {
    std::uint64_t value = 0;
    // Without EFD_SEMAPHORE one read takes the whole counter and zeroes it. An unsignalled counter
    // fails with EAGAIN, which gives false.
    return valid() && read(fd(), &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

}  // namespace platform
