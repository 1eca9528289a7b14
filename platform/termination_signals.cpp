// signalfd for SIGINT and SIGTERM: the feeder ends cleanly from its main loop.
#include "platform/termination_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

FdResult open_termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // pthread_sigmask returns its error number instead of setting errno, so that value is
    // reported. The signals must be blocked, or they would still take their default action instead
    // of reaching the descriptor.
    if (const int number = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); number != 0) {
        return FdResult{-1, SysError{"pthread_sigmask", number, {}}};
    }
    const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        return FdResult{-1, SysError{"signalfd", errno, {}}};
    }
    return FdResult{fd, {}};
}

int take_termination_signal(int fd) {
    signalfd_siginfo info{};
    // A short read or a failed read, such as EAGAIN on this non-blocking descriptor when nothing
    // is pending, yields 0.
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        return 0;
    }
    return static_cast<int>(info.ssi_signo);
}

}  // namespace platform
