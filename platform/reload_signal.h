// The feeder's reload signal, SIGUSR1, as a descriptor the event loop watches. It is apart from the
// end signals' watch, which the panel shares: a terminal's SIGHUP still ends an interactive run,
// and the panel never learns of a reload.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

// Blocks SIGUSR1 in the calling thread. Call it in main() before any thread starts, as
// block_end_signals: a thread that leaves it unblocked would take it with its default action,
// which ends the process. Fails with "pthread_sigmask".
[[nodiscard]] SysError block_reload_signal();

// Reads the blocked SIGUSR1 from a signalfd on the event loop's thread. Several signals that
// arrive before the loop reads them are one reload: the kernel keeps one pending.
class ReloadWatch : public QObject {
    Q_OBJECT
  public:
    // nullptr with the error ("signalfd") when the descriptor cannot be had.
    [[nodiscard]] static std::unique_ptr<ReloadWatch> create(SysError& error,
                                                             QObject* parent = nullptr);
    ~ReloadWatch() override;

  signals:
    void reload_asked();

  private:
    ReloadWatch(UniqueFd fd, QObject* parent);
    void read_pending();

    // Declared before the notifier, so that the notifier goes before the descriptor it watches.
    UniqueFd fd_;
    QSocketNotifier notifier_;
};

}  // namespace platform
