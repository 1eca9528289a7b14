// eventfd(2) behind EventFd, so that no other file calls it.
#include "platform/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

EventFd::EventFd(bool initially_signalled)
    : fd_(eventfd(initially_signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventFd::~EventFd() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool EventFd::signal() const {
    const std::uint64_t one = 1;
    return fd_ >= 0 && write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

bool EventFd::consume() const {
    std::uint64_t value = 0;
    return fd_ >= 0 && read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

}  // namespace platform
