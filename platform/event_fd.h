// A kernel counter that one thread signals and another waits on or polls: the serial watcher and
// the UI thread talk only through these (stop, acknowledgement, notification), never through
// shared memory or locks.
#pragma once

namespace platform {

// Readable while signalled. Any thread may signal or consume.
class EventFd {
  public:
    // `initially_signalled` lets a first wait pass at once.
    explicit EventFd(bool initially_signalled = false);
    ~EventFd();
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Returns false when the descriptor could not be written.
    bool signal() const;
    // Clears the signal without waiting; true when it was signalled.
    bool consume() const;

  private:
    int fd_;
};

}  // namespace platform
