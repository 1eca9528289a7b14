// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP) as a descriptor that the UI
// thread watches: their default action would end the process on the spot, with the serial port
// still marked exclusive and the clients never told, and a signal handler may do almost nothing.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread. Call it first thing in main(), before
// any thread starts: threads inherit the mask, and a thread that leaves a signal unblocked takes
// it with its default action, past the watch. Fails with "pthread_sigmask".
[[nodiscard]] SysError block_end_signals();
// Undoes block_end_signals in the calling thread, for when no watch can be had. Fails with
// "pthread_sigmask"; the signals then stay blocked.
[[nodiscard]] SysError unblock_end_signals();

// Ignores SIGPIPE for the whole process, so that a write to a pipe whose reader went away fails
// with EPIPE, which the caller can end on in order, instead of killing the process. Fails with
// "sigaction".
[[nodiscard]] SysError ignore_broken_pipe();

// Reads the blocked end signals from a signalfd on the UI thread and reports each one.
class SignalWatch : public QObject {
    Q_OBJECT
  public:
    // Opens the signalfd for the three signals; nullptr with the error ("signalfd") if it cannot.
    // Signals raised before it was made, while blocked, are reported too.
    [[nodiscard]] static std::unique_ptr<SignalWatch> create(SysError& error,
                                                             QObject* parent = nullptr);
    ~SignalWatch() override;

  signals:
    // One of SIGTERM, SIGINT, SIGHUP arrived (its number).
    void received(int signal_number);

  private:
    SignalWatch(UniqueFd fd, QObject* parent);
    void read_pending();

    // Declared before the notifier, so that the notifier goes before the descriptor it watches.
    UniqueFd fd_;
    QSocketNotifier notifier_;
};

}  // namespace platform
