// The serial device layer: one open serial device driven through POSIX and Linux calls, offering
// what the component needs of a serial port (exclusive open, line settings, byte writes with a
// bounded wait, bounded reads, queue and error status, purge, line control) and nothing more.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/error_counters.h"
#include "platform/event_fd.h"
#include "platform/port_map.h"
#include "platform/receive_filter.h"
#include "platform/serial_dcb.h"
#include "platform/sys_error.h"
#include "platform/termios_translation.h"
#include "platform/unique_fd.h"

namespace platform {

enum class WriteResult { Written, Refused, TimedOut };

// Used on one thread only (the component's); the watcher gets descriptors, never this object.
class SerialPort {
  public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `path` non-blocking and for this process alone (flock and TIOCEXCL); "\\.\COM3"
    // is looked up in `ports`, any other path is opened as it is. False when it is missing, busy,
    // not a terminal or not permitted (last_error() says which), and then nothing is left open.
    bool open(const std::string& path, std::span<const PortMapEntry> ports);
    // Releases the lock, lowers the exclusive mark and closes, so the port is free at once even
    // while another thread still holds the file; harmless when not open.
    void close();
    int fd() const { return fd_.get(); }
    // Why the last failed operation failed; what it was is kept until the next failure.
    const SysError& last_error() const { return error_; }

    // The line as a device-control record; members termios cannot hold are the last ones set.
    bool get_state(Dcb& dcb);
    // False, with the line unchanged, when the record asks for what the line cannot do.
    bool set_state(const Dcb& dcb);
    // Kept for get_timeouts: our reads take only queued bytes and our writes have their own bound.
    bool set_timeouts(const CommTimeouts& timeouts);
    bool get_timeouts(CommTimeouts& timeouts) const;
    // Linux sizes its queues itself; accepted while open, no effect.
    bool setup_queues(std::uint32_t input, std::uint32_t output) const;
    // A mask of 0 signals the stop event of this opening, which stays signalled; a nonzero mask
    // after that starts a fresh one.
    bool set_mask(std::uint32_t mask);
    // The stop event of this opening, shared with the watcher; null when not open.
    std::shared_ptr<EventFd> stop_event() const { return stop_; }

    // One byte: written, refused at once by the device (e.g. it vanished), or still not taken
    // when `bound` ran out (then nothing of it is left in flight).
    WriteResult write_byte(std::uint8_t byte, std::chrono::milliseconds bound);
    // Writes that ran out a bound of nonzero length, over this object's life (all openings).
    std::uint64_t expired_waits() const { return expired_waits_; }
    // Reads at most `n` bytes, waiting at most `bound` for the first; returns the bytes kept by
    // the receive rules, or -1 when the device refuses.
    int read(std::uint8_t* buffer, std::uint32_t n, std::chrono::milliseconds bound);
    // Queue counts and error bits since the last call (which clears them).
    bool clear_error(std::uint32_t& errors, ComStat& stat);
    bool purge(std::uint32_t flags);
    // Line control codes (kSetRts...); false for unknown codes and for devices without modem
    // lines, such as pseudo-terminals.
    bool escape(std::uint32_t code);

  private:
    bool fail(const char* call, std::string reason = {});
    bool fail_closed(const char* call);
    bool take_hold(int fd);
    bool read_line(int fd, TermiosImage& image);
    void start_fresh(UniqueFd fd, const TermiosImage& image);
    std::uint32_t pending_errors();
    void take_counters();

    UniqueFd fd_;
    SysError error_;
    TermiosImage image_;
    Dcb remembered_;
    CommTimeouts timeouts_;
    ReceiveFilter filter_;
    std::shared_ptr<EventFd> stop_;
    bool stopped_ = false;
    std::uint64_t expired_waits_ = 0;
    ErrorCounters counted_;
};

}  // namespace platform
