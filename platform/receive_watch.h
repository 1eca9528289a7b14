// What the serial watcher thread blocks in: received characters on the port, its stop event, or
// the UI thread's acknowledgement. Edge-triggered, so unread input never makes the watcher spin.
#pragma once

#include "platform/event_fd.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

// Waits for received characters on a port, or for a stop event.
class ReceiveWatch {
  public:
    enum class Wake { Received, Stopped, Nothing, Failed };

    // Registers both descriptors at once, on the caller's thread, so that the watcher never
    // touches a port descriptor number that may be reused after the port is closed.
    ReceiveWatch(int port_fd, int stop_fd);

    bool valid() const { return epoll_fd_.valid(); }
    // When not valid: why the wait set could not be made ("epoll_create1", "epoll_ctl").
    const SysError& error() const { return error_; }
    // Blocks until characters arrive (reported once per arrival) or the stop event is signalled
    // (reported until it is consumed, which nobody does: stopping is for good).
    [[nodiscard]] Wake wait();

  private:
    UniqueFd epoll_fd_;
    int stop_fd_ = -1;
    SysError error_;
};

enum class AckWait { Acknowledged, Stopped, Failed };

// Blocks until `ack` is signalled (and consumes it) or `stop` is signalled (left as it is).
[[nodiscard]] AckWait wait_for_ack(const EventFd& ack, const EventFd& stop);

// Lowers the calling thread's scheduling priority by one step; failure is harmless.
void lower_current_thread_priority();

}  // namespace platform
