// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP) as a descriptor that the UI
// thread watches: their default action would end the process on the spot, with the serial port
// still marked exclusive and the clients never told, and a signal handler may do almost nothing.
// The feeder's reload signal (SIGUSR1) is watched the same way, apart: a terminal's SIGHUP still
// ends an interactive run, and the panel never learns of a reload.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <initializer_list>
#include <memory>
#include <string>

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
// Blocks the feeder's reload signal (SIGUSR1), as block_end_signals: a thread that leaves it
// unblocked would take it with its default action, which ends the process.
[[nodiscard]] SysError block_reload_signal();

// Ignores SIGPIPE for the whole process, so that a write to a pipe whose reader went away fails
// with EPIPE, which the caller can end on in order, instead of killing the process. Fails with
// "sigaction".
[[nodiscard]] SysError ignore_broken_pipe();

// Reads blocked signals from a signalfd on the UI thread and reports each one. Several of one
// signal that arrive before the loop reads them are reported once: the kernel keeps one pending.
class SignalWatch : public QObject {
    Q_OBJECT
  public:
    // Opens the signalfd for the three signals; nullptr with the error ("signalfd") if it cannot.
    // Signals raised before it was made, while blocked, are reported too.
    [[nodiscard]] static std::unique_ptr<SignalWatch> create(SysError& error,
                                                             QObject* parent = nullptr);
    // The same for the signals `numbers`, which the caller has blocked (SIGUSR1 alone for the
    // reload watch), named `what` in the error ("the reload signal").
    [[nodiscard]] static std::unique_ptr<SignalWatch> create(std::initializer_list<int> numbers,
                                                             const std::string& what,
                                                             SysError& error,
                                                             QObject* parent = nullptr);
    ~SignalWatch() override;

  signals:
    // One of the signals watched arrived (its number).
    void received(int signal_number);

  private:
    SignalWatch(UniqueFd fd, QObject* parent);
    void read_pending();

    // Declared before the notifier, so that the notifier goes before the descriptor it watches.
    UniqueFd fd_;
    QSocketNotifier notifier_;
};

}  // namespace platform
