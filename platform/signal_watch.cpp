// Signals through a signalfd: no handler runs in signal context, and the UI thread learns
// of them between two events like any other descriptor.
#include "platform/signal_watch.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <utility>

namespace platform {

namespace {

constexpr std::initializer_list<int> kEndSignals = {SIGTERM, SIGINT, SIGHUP};

sigset_t set_of(std::initializer_list<int> numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : numbers) {
        sigaddset(&set, number);
    }
    return set;
}

// pthread_sigmask returns its error number rather than setting errno, so that number goes into the
// SysError as it is.
SysError mask(int how, std::initializer_list<int> numbers) {
    const sigset_t set = set_of(numbers);
    const int number = ::pthread_sigmask(how, &set, nullptr);
    return number == 0 ? SysError{} : SysError{"pthread_sigmask", number, {}};
}

}  // namespace

SysError block_end_signals() {
    return mask(SIG_BLOCK, kEndSignals);
}

SysError unblock_end_signals() {
    return mask(SIG_UNBLOCK, kEndSignals);
}

SysError block_reload_signal() {
    return mask(SIG_BLOCK, {SIGUSR1});
}

SysError ignore_broken_pipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0 ? SysError{}
                                                       : SysError{"sigaction", errno, {}};
}

std::unique_ptr<SignalWatch> SignalWatch::create(SysError& error, QObject* parent) {
    return create(kEndSignals, "the end signals", error, parent);
}

std::unique_ptr<SignalWatch> SignalWatch::create(std::initializer_list<int> numbers,
                                                 const std::string& what, SysError& error,
                                                 QObject* parent) {
    const sigset_t set = set_of(numbers);
    // A signalfd reports only signals that are blocked, which is why callers block them first.
    // SFD_NONBLOCK lets read_pending read until the queue is empty without stalling the UI thread.
    UniqueFd fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd.valid()) {
        error = SysError{"signalfd", errno, "cannot watch " + what};
        return nullptr;
    }
    // Clears any error left in the caller's SysError by an earlier attempt, so that success reads
    // as success.
    error = {};
    // This uses new rather than std::make_unique because the constructor is private.
    return std::unique_ptr<SignalWatch>(new SignalWatch(std::move(fd), parent));
}

SignalWatch::SignalWatch(UniqueFd fd, QObject* parent)
    : QObject(parent), fd_(std::move(fd)), notifier_(fd_.get(), QSocketNotifier::Read) {
    // Each activation of the notifier means at least one record is waiting on the descriptor.
    connect(&notifier_, &QSocketNotifier::activated, this, &SignalWatch::read_pending);
}

SignalWatch::~SignalWatch() = default;

void SignalWatch::read_pending() {
    signalfd_siginfo info{};
    // Each read yields one whole signalfd_siginfo record. The loop stops on a short read or a
    // failure, which includes EAGAIN once the queue is empty, so one activation empties the queue.
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        emit received(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace platform
