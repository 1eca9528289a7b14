// fcntl, read and write behind the feeder's standard input and output.
#include "platform/stream_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform {

namespace {

QSocketNotifier::Type notifier_type(StreamWatch::Direction direction) {
    return direction == StreamWatch::Direction::Read ? QSocketNotifier::Read
                                                     : QSocketNotifier::Write;
}

// Only EAGAIN or EWOULDBLOCK count as would_block. errno is left untouched, so the caller can
// still tell EINTR from a real failure.
TransferResult transferred(long moved) {
    if (moved >= 0) {
        return TransferResult{moved, false, {}};
    }
    const int number = errno;
    return TransferResult{-1, number == EAGAIN || number == EWOULDBLOCK, {}};
}

}  // namespace

StreamWatch::StreamWatch(int fd, Direction direction, QObject* parent)
    : QObject(parent), fd_(fd), notifier_(fd, notifier_type(direction)) {
    // The watch is disabled from the start, so ready() cannot fire until the caller enables it.
    notifier_.setEnabled(false);
    connect(&notifier_, &QSocketNotifier::activated, this, &StreamWatch::ready);
    struct stat status {};
    // If fstat fails, the descriptor stays blocking, nonblocking_ stays false and error_ says why.
    if (::fstat(fd, &status) != 0) {
        error_ = SysError{"fstat", errno, {}};
        return;
    }
    // Only FIFOs, sockets and character devices can wait without end for the other side. Regular
    // files and the like are left blocking.
    const bool may_stall =
        S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode);
    if (!may_stall) {
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // If F_GETFL fails, the second call never runs and errno still comes from F_GETFL.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        error_ = SysError{"fcntl", errno, {}};
        return;
    }
    // The old flags are stored only once F_SETFL has succeeded, so the destructor restores flags
    // only when it changed them.
    old_flags_ = flags;
    nonblocking_ = true;
}

StreamWatch::~StreamWatch() {
    // Notifications stop before the shared flags are put back.
    notifier_.setEnabled(false);
    if (old_flags_ >= 0) {
        ::fcntl(fd_, F_SETFL, old_flags_);
    }
}

TransferResult StreamWatch::read(char* buffer, std::size_t size) {
    while (true) {
        // An EINTR retries the same read. A would_block comes back with moved -1 and no error set.
        TransferResult result = transferred(::read(fd_, buffer, size));
        if (result.moved >= 0 || result.would_block) {
            return result;
        }
        if (errno != EINTR) {
            result.error = SysError{"read", errno, {}};
            return result;
        }
    }
}

TransferResult StreamWatch::write(const char* data, std::size_t size) {
    while (true) {
        TransferResult result = transferred(::write(fd_, data, size));
        if (result.moved >= 0 || result.would_block) {
            return result;
        }
        if (errno != EINTR) {
            result.error = SysError{"write", errno, {}};
            return result;
        }
    }
}

TransferResult write_without_waiting(int fd, const char* data, std::size_t size) {
    // With a wait of 0, poll answers at once, so a blocking descriptor is never written to unless
    // it can take data now.
    if (!wait_writable(fd, std::chrono::milliseconds(0))) {
        return TransferResult{-1, true, {}};
    }
    while (true) {
        TransferResult result =
            transferred(::write(fd, data, std::min<std::size_t>(size, PIPE_BUF)));
        if (result.moved >= 0 || result.would_block) {
            return result;
        }
        if (errno != EINTR) {
            result.error = SysError{"write", errno, {}};
            return result;
        }
    }
}

bool wait_writable(int fd, std::chrono::milliseconds wait) {
    pollfd ready{fd, POLLOUT, 0};
    int result = 0;
    do {
        result = ::poll(&ready, 1, static_cast<int>(wait.count()));
    } while (result < 0 && errno == EINTR);
    // A result of 1 means the descriptor reported POLLOUT, or an error or hang-up that the next
    // write will show. A result of 0 means the wait passed.
    return result == 1;
}

}  // namespace platform
