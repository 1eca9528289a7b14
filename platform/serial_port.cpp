// The serial device layer's Linux calls (open flags, locks, ioctls, tcflush/tcflow, poll), kept
// here so that the component above it sees only a port with Win32-like operations.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/error_counters.h"
#include "platform/lock_holders.h"
#include "platform/termios2_ioctl.h"

namespace platform {
namespace {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, remaining_ms(deadline));
        if (n > 0) {
            return true;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

constexpr const char* kExclusivelyHeld =
    "another program has set an exclusive mark (TIOCEXCL) on the port";

// Serial devices on Debian belong to the group dialout; joining it is the usual remedy.
std::string permission_refusal(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0) {
        group g{};
        group* found = nullptr;
        char buffer[1024];
        if (getgrgid_r(st.st_gid, &g, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
            std::string_view(found->gr_name) == "dialout") {
            return "no permission to use the port; add the user to the dialout group";
        }
    }
    return "no permission to use the port";
}

std::string open_refusal(const std::string& device, int number) {
    switch (number) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return "the device is missing (unplugged, or gone since the start)";
        case EACCES:
        case EPERM:
            return permission_refusal(device);
        case EBUSY:
            return kExclusivelyHeld;
        default:
            return "the device cannot be opened";
    }
}

}  // namespace

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::fail(const char* call, std::string reason) {
    error_ = {call, errno, std::move(reason)};
    return false;
}

bool SerialPort::fail_closed(const char* call) {
    errno = EBADF;
    return fail(call, "the port is not open");
}

bool SerialPort::open(const std::string& path, std::span<const PortMapEntry> ports) {
    if (fd_.valid()) {
        errno = EBUSY;
        return fail("open", "a port is open already");
    }
    // "\\.\COM3" names a port of the map; a plain path is opened as it is.
    const std::string device = device_path_for(ports, path);
    if (device.empty() && !path.empty()) {
        errno = ENOENT;
        return fail("open", "no serial port of this name was found at start-up");
    }
    UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const int number = errno;  // the reason's own calls may change errno
        error_ = {"open", number, open_refusal(device, number)};
        return false;
    }
    TermiosImage image;
    if (!take_hold(fd.get()) || !read_line(fd.get(), image)) {
        return false;
    }
    start_fresh(std::move(fd), image);
    return true;
}

// flock first: it is the test that fails for a second opener, root included, and failing it
// must leave the holder's terminal as it was. A holder that marked the terminal exclusive
// without flock keeps out everyone but root; root sees the mark through TIOCGEXCL and keeps
// off too. TIOCEXCL then keeps out openers that do not flock, except root; between open and
// these another opener may slip in, which nothing on Linux closes.
bool SerialPort::take_hold(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return fail("flock", "the port cannot be locked");
        }
        const int number = errno;  // reading /proc may change it
        std::string reason = "another program holds the port";
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            if (const auto holders = lock_holders(st.st_dev, st.st_ino); !holders.empty()) {
                reason += ": " + holders_text(holders);
            }
        }
        errno = number;
        return fail("flock", std::move(reason));
    }
    int held = 0;
    if (ioctl(fd, TIOCGEXCL, &held) == 0 && held != 0) {
        errno = EBUSY;  // older kernels without TIOCGEXCL cannot tell; the open goes on there
        return fail("ioctl(TIOCGEXCL)", kExclusivelyHeld);
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        return fail("ioctl(TIOCEXCL)", errno == ENOTTY
                                           ? "not a serial device"
                                           : "the port cannot be marked for exclusive use");
    }
    return true;
}

bool SerialPort::read_line(int fd, TermiosImage& image) {
    if (SysError error = read_termios2(fd, image); error.failed()) {
        ioctl(fd, TIOCNXCL);
        error_ = std::move(error);
        return false;
    }
    return true;
}

// Nothing of an earlier opening carries over to this one.
void SerialPort::start_fresh(UniqueFd fd, const TermiosImage& image) {
    fd_ = std::move(fd);
    image_ = image;
    remembered_ = Dcb{};
    timeouts_ = CommTimeouts{};
    filter_ = ReceiveFilter{};
    stop_ = std::make_shared<EventFd>();
    stopped_ = false;
    take_counters();  // errors from before our time are not ours
}

void SerialPort::close() {
    if (!fd_.valid()) {
        return;
    }
    // The lock and the mark belong to the open file, not to this descriptor, and the file can
    // outlive close() for a moment: the watcher's epoll_wait holds a reference while it looks at
    // the port. Let go of both first, so that opening again at once finds the port free.
    flock(fd_.get(), LOCK_UN);
    ioctl(fd_.get(), TIOCNXCL);
    fd_.reset();
    stop_.reset();
}

bool SerialPort::get_state(Dcb& dcb) {
    if (!fd_.valid()) {
        return fail_closed("GetCommState");
    }
    if (SysError error = read_termios2(fd_.get(), image_); error.failed()) {
        error_ = std::move(error);
        return false;
    }
    dcb = dcb_from_termios(image_, remembered_);
    return true;
}

bool SerialPort::set_state(const Dcb& dcb) {
    if (!fd_.valid()) {
        return fail_closed("SetCommState");
    }
    const Translation t = translate(dcb, image_);
    if (!t.refused.empty()) {
        error_ = {"SetCommState", 0, std::string(t.setting) + ": " + std::string(t.refused)};
        return false;
    }
    if (SysError error = write_termios2(fd_.get(), t.image); error.failed()) {
        error_ = std::move(error);
        return false;
    }
    image_ = t.image;
    remembered_ = dcb;
    filter_.configure(dcb.fErrorChar != 0, dcb.ErrorChar, dcb.fNull != 0);
    // Devices without modem lines (pseudo-terminals) refuse these; the settings still hold.
    const int rts = TIOCM_RTS;
    const int dtr = TIOCM_DTR;
    if (t.rts != Level::Keep) {
        ioctl(fd_.get(), t.rts == Level::Raise ? TIOCMBIS : TIOCMBIC, &rts);
    }
    if (t.dtr != Level::Keep) {
        ioctl(fd_.get(), t.dtr == Level::Raise ? TIOCMBIS : TIOCMBIC, &dtr);
    }
    return true;
}

bool SerialPort::set_timeouts(const CommTimeouts& timeouts) {
    if (!fd_.valid()) {
        return fail_closed("SetCommTimeouts");
    }
    timeouts_ = timeouts;
    return true;
}

bool SerialPort::get_timeouts(CommTimeouts& timeouts) const {
    if (!fd_.valid()) {
        return false;
    }
    timeouts = timeouts_;
    return true;
}

bool SerialPort::setup_queues(std::uint32_t, std::uint32_t) const {
    return fd_.valid();
}

bool SerialPort::set_mask(std::uint32_t mask) {
    if (!fd_.valid() || !stop_) {
        return false;
    }
    if (mask == 0) {
        stopped_ = true;
        return stop_->signal();
    }
    if (stopped_) {
        // The old event stays signalled for the watcher that it stopped; the next one gets a
        // fresh event.
        stop_ = std::make_shared<EventFd>();
        stopped_ = false;
    }
    return stop_->valid();
}

WriteResult SerialPort::write_byte(std::uint8_t byte, std::chrono::milliseconds bound) {
    if (!fd_.valid()) {
        return WriteResult::Refused;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const ssize_t n = ::write(fd_.get(), &byte, 1);
        if (n == 1) {
            return WriteResult::Written;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            error_ = {"write", errno, "the device refuses data"};
            return WriteResult::Refused;
        }
        if (!wait_ready(fd_.get(), POLLOUT, deadline)) {
            expired_waits_ += bound.count() > 0 ? 1 : 0;
            return WriteResult::TimedOut;
        }
    }
}

int SerialPort::read(std::uint8_t* buffer, std::uint32_t n, std::chrono::milliseconds bound) {
    if (!fd_.valid()) {
        return -1;
    }
    if (reads_stopped(remembered_.fAbortOnError != 0, pending_errors())) {
        return -1;  // the record asks reads to stop until the errors are cleared
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, n);
        if (got >= 0) {
            return static_cast<int>(filter_.apply(buffer, static_cast<std::size_t>(got)));
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN || !wait_ready(fd_.get(), POLLIN, deadline)) {
            error_ = {"read", errno, ""};
            return errno == EAGAIN ? 0 : -1;
        }
    }
}

std::uint32_t SerialPort::pending_errors() {
    serial_icounter_struct now{};
    if (ioctl(fd_.get(), TIOCGICOUNT, &now) != 0) {
        return 0;  // no error counters in this driver (pseudo-terminals have none)
    }
    return error_bits(counted_, {now.frame, now.overrun, now.parity, now.brk, now.buf_overrun});
}

void SerialPort::take_counters() {
    serial_icounter_struct now{};
    if (ioctl(fd_.get(), TIOCGICOUNT, &now) == 0) {
        counted_ = {now.frame, now.overrun, now.parity, now.brk, now.buf_overrun};
    }
}

bool SerialPort::clear_error(std::uint32_t& errors, ComStat& stat) {
    if (!fd_.valid()) {
        return fail_closed("ClearCommError");
    }
    int in = 0;
    int out = 0;
    if (ioctl(fd_.get(), TIOCINQ, &in) != 0) {
        return fail("ioctl(TIOCINQ)");
    }
    if (ioctl(fd_.get(), TIOCOUTQ, &out) != 0) {
        return fail("ioctl(TIOCOUTQ)");
    }
    errors = pending_errors();
    take_counters();
    stat.cbInQue = static_cast<std::uint32_t>(in);
    stat.cbOutQue = static_cast<std::uint32_t>(out);
    return true;
}

bool SerialPort::purge(std::uint32_t flags) {
    constexpr std::uint32_t kAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;
    if (!fd_.valid() || (flags & ~kAll) != 0) {
        errno = !fd_.valid() ? EBADF : EINVAL;
        return fail("PurgeComm", !fd_.valid() ? "the port is not open" : "unknown purge flags");
    }
    const bool rx = (flags & (kPurgeRxAbort | kPurgeRxClear)) != 0;
    const bool tx = (flags & (kPurgeTxAbort | kPurgeTxClear)) != 0;
    if (!rx && !tx) {
        return true;
    }
    if (tcflush(fd_.get(), rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0) {
        return fail("tcflush");
    }
    if (rx) {
        filter_.reset();
    }
    return true;
}

bool SerialPort::escape(std::uint32_t code) {
    if (!fd_.valid()) {
        return fail_closed("EscapeCommFunction");
    }
    const int rts = TIOCM_RTS;
    const int dtr = TIOCM_DTR;
    int r = -1;
    switch (code) {
        case kSetXoff:
            r = tcflow(fd_.get(), TCOOFF);
            break;
        case kSetXon:
            r = tcflow(fd_.get(), TCOON);
            break;
        case kSetRts:
            r = ioctl(fd_.get(), TIOCMBIS, &rts);
            break;
        case kClrRts:
            r = ioctl(fd_.get(), TIOCMBIC, &rts);
            break;
        case kSetDtr:
            r = ioctl(fd_.get(), TIOCMBIS, &dtr);
            break;
        case kClrDtr:
            r = ioctl(fd_.get(), TIOCMBIC, &dtr);
            break;
        case kSetBreak:
            r = ioctl(fd_.get(), TIOCSBRK);
            break;
        case kClrBreak:
            r = ioctl(fd_.get(), TIOCCBRK);
            break;
        default:
            errno = EINVAL;  // kResetDev and unknown codes: nothing to do on Linux
            return fail("EscapeCommFunction", "no such line control on Linux");
    }
    return r == 0 ||
           fail("EscapeCommFunction", errno == ENOTTY ? "the device has no such line" : "");
}

}  // namespace platform
