// Standard input and output as the feeder's event loop uses them: a pipe, socket or terminal made
// non-blocking and watched through a QSocketNotifier, so that a stalled reader or a quiet writer
// at the other end never holds the loop (and with it the TCP clients and the end signals).
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <cstddef>

#include "platform/sys_error.h"

namespace platform {

// One read or write: bytes moved (0 on a read: end of input), or -1 with the error; would_block
// when nothing could move now.
struct TransferResult {
    long moved = -1;
    bool would_block = false;
    SysError error;
};

class StreamWatch : public QObject {
    Q_OBJECT
  public:
    enum class Direction { Read, Write };
    // Watches `fd`, which stays open and owned by the caller. A pipe, socket or terminal is set
    // O_NONBLOCK (the old flags are put back on destruction, as the shell shares them); a regular
    // file or another kind is left blocking: it never stalls for long. The watch starts disabled.
    StreamWatch(int fd, Direction direction, QObject* parent = nullptr);
    ~StreamWatch() override;

    // Why the descriptor could not be made non-blocking (fstat, fcntl); nothing failed otherwise.
    const SysError& error() const { return error_; }
    // True when reads and writes may come back would_block.
    bool nonblocking() const { return nonblocking_; }
    // While enabled, ready() is emitted whenever the descriptor can be read or written.
    void set_enabled(bool enabled) { notifier_.setEnabled(enabled); }
    bool enabled() const { return notifier_.isEnabled(); }

    TransferResult read(char* buffer, std::size_t size);
    TransferResult write(const char* data, std::size_t size);

  signals:
    void ready();

  private:
    int fd_;
    int old_flags_ = -1;
    bool nonblocking_ = false;
    SysError error_;
    QSocketNotifier notifier_;
};

// One write of what `fd` takes at once, without waiting and without touching its flags (standard
// error shares them with the shell): at most PIPE_BUF bytes, and only when poll() finds it
// writable, so that a pipe or socket so written never blocks; would_block otherwise.
TransferResult write_without_waiting(int fd, const char* data, std::size_t size);
// Waits up to `wait` for `fd` to take a write (or to fail one); false when the wait passed.
bool wait_writable(int fd, std::chrono::milliseconds wait);

}  // namespace platform
