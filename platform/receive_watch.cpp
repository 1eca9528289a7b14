// epoll and poll for the serial watcher; the only place these calls are made for it.
#include "platform/receive_watch.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

// On any failure epoll_fd_ stays empty, so valid() is false and error_ says why; the local
// descriptor closes itself on the early returns.
ReceiveWatch::ReceiveWatch(int port_fd, int stop_fd) : stop_fd_(stop_fd) {
    UniqueFd fd(epoll_create1(EPOLL_CLOEXEC));
    if (!fd.valid()) {
        error_ = SysError{"epoll_create1", errno, "the serial watcher has no wait set"};
        return;
    }
    epoll_event port{};
    // Edge-triggered: new arrivals wake the watcher once, and input left unread does not wake it
    // again. The stop event is level-triggered, so once signalled it is reported on every later
    // wait.
    port.events = EPOLLIN | EPOLLET;
    port.data.fd = port_fd;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stop_fd;
    if (epoll_ctl(fd.get(), EPOLL_CTL_ADD, port_fd, &port) != 0 ||
        epoll_ctl(fd.get(), EPOLL_CTL_ADD, stop_fd, &stop) != 0) {
        error_ = SysError{"epoll_ctl", errno, "the serial watcher cannot watch the port"};
        return;
    }
    epoll_fd_ = std::move(fd);
}

ReceiveWatch::Wake ReceiveWatch::wait() {
    epoll_event events[2];
    // Two descriptors are registered, so two slots hold every event; -1 waits with no timeout.
    // EINTR yields Nothing, and the caller waits again.
    const int n = epoll_wait(epoll_fd_.get(), events, 2, -1);
    if (n < 0) {
        return errno == EINTR ? Wake::Nothing : Wake::Failed;
    }
    Wake wake = Wake::Nothing;
    for (int i = 0; i < n; ++i) {
        // Stop outranks input: if both are ready in one batch, the result is Stopped, whatever
        // their order.
        if (events[i].data.fd == stop_fd_) {
            return Wake::Stopped;
        }
        if ((events[i].events & EPOLLIN) != 0) {
            wake = Wake::Received;
        }
    }
    return wake;
}

AckWait wait_for_ack(const EventFd& ack, const EventFd& stop) {
    for (;;) {
        // Stop comes first, so it is checked before the acknowledgement when both are ready.
        pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {ack.fd(), POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return AckWait::Failed;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return AckWait::Stopped;
        }
        if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL)) {
            return AckWait::Failed;
        }
        // If consume() fails, nothing is returned and the loop polls again.
        if ((fds[1].revents & POLLIN) != 0 && ack.consume()) {
            return AckWait::Acknowledged;
        }
    }
}

void lower_current_thread_priority() {
    const pid_t tid = gettid();
    // getpriority can return -1 as a real priority, so only the cleared errno tells failure apart;
    // a higher nice value means a lower priority.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), now + 1);
    }
}

}  // namespace platform
