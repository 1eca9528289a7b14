// A kernel counter that one thread signals and another waits on or polls: the serial watcher and
// the UI thread talk only through these (stop, acknowledgement, notification), never through
// shared memory or locks.
#pragma once

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

// Readable while signalled. Any thread may signal or consume.
class EventFd {
  public:
    // `initially_signalled` lets a first wait pass at once.
    explicit EventFd(bool initially_signalled = false);

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    // When not valid: why the counter could not be made ("eventfd").
    const SysError& error() const { return error_; }
    // Returns false when the descriptor could not be written.
    [[nodiscard]] bool signal() const;
    // Clears the signal without waiting; true when it was signalled.
    [[nodiscard]] bool consume() const;

  private:
    UniqueFd fd_;
    SysError error_;
};

}  // namespace platform
