/*
 * Implements loopback TCP peers over raw sockets, plus the line text that tests send. A client
 * connects, blocking or not, and is then switched to non-blocking. drain() appends whatever has
 * arrived to received_ and sets closed_by_server_ on EOF or error. wait_for_bytes and
 * wait_for_close repeat drain and poll until a QDeadlineTimer runs out. Once closed_by_server_ is
 * set, drain() returns false without reading again. Only run_loop_passes touches the Qt event
 * loop.
 */
#include "tests/support/loopback_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <cerrno>

namespace test_support {

// Each pass handles the events pending at that moment and does not wait for new ones.
void run_loop_passes(int passes) {
    for (int i = 0; i < passes; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

LoopbackClient::LoopbackClient(std::uint16_t port, int receive_buffer, Connect how) {
    // With NoWait the socket is non-blocking from its creation, so connect returns EINPROGRESS
    // instead of waiting for the handshake.
    const int nonblocking = how == Connect::NoWait ? SOCK_NONBLOCK : 0;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | nonblocking, 0);
    if (fd_ < 0) {
        return;
    }
    // It is shrunk before connect, so that the smaller buffer is in place when the connection is
    // set up.
    if (receive_buffer > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // On failure the socket is closed and fd_ stays -1, so ok() is false. EINPROGRESS under NoWait
    // counts as a started connection.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        !(how == Connect::NoWait && errno == EINPROGRESS)) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

LoopbackClient::~LoopbackClient() {
    close();
}

bool LoopbackClient::established() const {
    // POLLOUT reports that the handshake is over, whether it succeeded or failed. SO_ERROR then
    // tells a completed connection from a refused one.
    pollfd entry{fd_, POLLOUT, 0};
    if (fd_ < 0 || ::poll(&entry, 1, 0) != 1 || (entry.revents & POLLOUT) == 0) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool LoopbackClient::ended_unread() const {
    // POLLRDHUP reports the server's FIN even while sent data is still unread, and nothing is
    // consumed. A client already closed here also counts as ended.
    pollfd entry{fd_, POLLRDHUP, 0};
    return fd_ < 0 ||
           (::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
}

std::uint16_t LoopbackClient::local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool LoopbackClient::drain() {
    // Reads until EAGAIN, which means nothing more is waiting, and then answers true.
    if (fd_ < 0 || closed_by_server_) {
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // recv returning 0 is EOF. Any other error, such as a reset, is treated the same, and
        // later calls return false at once.
        closed_by_server_ = true;
        return false;
    }
}

namespace {

// True for any event, including hangup or error, so the caller's next drain() sees it.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

bool LoopbackClient::wait_for_bytes(std::size_t size, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // Reads first, then polls for the time left. The loop stops once size bytes are held, the
    // server closed, the deadline passed or poll timed out. Example: size 10 with 4 bytes held
    // polls again.
    while (drain() && received_.size() < size) {
        if (deadline.hasExpired() ||
            !wait_readable(fd_, std::chrono::milliseconds(deadline.remainingTime()))) {
            break;
        }
    }
    return received_.size() >= size;
}

bool LoopbackClient::wait_for_close(std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // True also when the close was already seen before this call.
    while (drain()) {
        if (deadline.hasExpired() ||
            !wait_readable(fd_, std::chrono::milliseconds(deadline.remainingTime()))) {
            break;
        }
    }
    return closed_by_server_;
}

std::size_t LoopbackClient::send_without_blocking(const std::string& data) {
    std::size_t total = 0;
    while (fd_ >= 0 && total < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error rather than SIGPIPE. The first
        // would-block or error stops the loop, and the answer is what was taken up to then.
        const ssize_t n =
            ::send(fd_, data.data() + total, data.size() - total, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    return total;
}

void LoopbackClient::renumber_from(int lowest) {
    // The duplicate gets the lowest free number at or above lowest; lowest 100 with 100 free gives
    // 100. If the duplicate fails, the old descriptor stays.
    const int moved = ::fcntl(fd_, F_DUPFD_CLOEXEC, lowest);
    if (moved >= 0) {
        ::close(fd_);
        fd_ = moved;
    }
}

void LoopbackClient::reset() {
    if (fd_ < 0) {
        return;
    }
    // Linger on with a zero timeout makes close() send RST instead of FIN.
    const linger abort_on_close{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    close();
}

void LoopbackClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void LoopbackClient::shutdown_write() {
    ::shutdown(fd_, SHUT_WR);
}

// The address stays zero-initialised apart from the port, so the listener takes every IPv4
// address. On any failure port_ stays 0 and ok() is false.
PortHolder::PortHolder(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

PortHolder::~PortHolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string numbered_line(int sequence) {
    std::string digits = std::to_string(sequence);
    return "line " + std::string(6 - std::min<std::size_t>(6, digits.size()), '0') + digits +
           "\r\n";
}

}  // namespace test_support
