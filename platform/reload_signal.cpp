// SIGUSR1 through a signalfd, as the end signals are: no handler runs in signal context.
#include "platform/reload_signal.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <utility>

namespace platform {

namespace {

// The signal mask and the signalfd both take this set, so the signal they block and the one they
// read are the same.
sigset_t reload_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
}

}  // namespace

SysError block_reload_signal() {
    const sigset_t set = reload_signal();
    // pthread_sigmask returns the error number rather than setting errno, so that number goes
    // straight into the SysError.
    const int number = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return number == 0 ? SysError{} : SysError{"pthread_sigmask", number, {}};
}

std::unique_ptr<ReloadWatch> ReloadWatch::create(SysError& error, QObject* parent) {
    const sigset_t set = reload_signal();
    // SFD_NONBLOCK lets read_pending's loop end once nothing is pending instead of blocking the
    // event loop.
    UniqueFd fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd.valid()) {
        error = SysError{"signalfd", errno, "cannot watch the reload signal"};
        return nullptr;
    }
    error = {};
    return std::unique_ptr<ReloadWatch>(new ReloadWatch(std::move(fd), parent));
}

ReloadWatch::ReloadWatch(UniqueFd fd, QObject* parent)
    : QObject(parent), fd_(std::move(fd)), notifier_(fd_.get(), QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &ReloadWatch::read_pending);
}

ReloadWatch::~ReloadWatch() = default;

void ReloadWatch::read_pending() {
    signalfd_siginfo info{};
    bool asked = false;
    // Every pending record is drained, which stops the read notifier from firing again for the
    // same signals; one emission covers them all.
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        asked = true;
    }
    if (asked) {
        emit reload_asked();
    }
}

}  // namespace platform
