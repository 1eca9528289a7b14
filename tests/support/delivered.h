// What an outlet did with one sentence, written as a test reads it: the reports the panel's and
// the feeder's outlets give for the common outcomes, for tables of log lines.
#pragma once

#include <cstdint>
#include <string>

#include "outlets/outlets.h"

namespace test_support {

// A serial line that took `taken` of `size` bytes.
inline outlets::Delivered serial_delivered(const std::string& port, std::uint64_t size,
                                           std::uint64_t taken) {
    outlets::Report report;
    report.offered = true;
    report.went = taken > 0;
    report.whole = taken == size;
    report.bytes_offered = size;
    report.bytes_taken = taken;
    return {"serial " + port, outlets::OutletKind::Serial, report};
}

// A TCP server with `connected` clients, `reached` of which took the sentence whole.
inline outlets::Delivered tcp_delivered(int connected, int reached) {
    outlets::Report report;
    report.offered = true;
    report.went = true;
    report.connected = connected;
    report.reached = reached;
    return {"tcp", outlets::OutletKind::Tcp, report};
}

// A datagram to `destination` that went, or failed with `error`.
inline outlets::Delivered udp_delivered(const std::string& destination,
                                        platform::SysError error = {}) {
    outlets::Report report;
    report.offered = true;
    report.went = !error.failed();
    report.whole = report.went;
    report.error = std::move(error);
    return {"udp " + destination, outlets::OutletKind::Udp, report};
}

// Standard output that took the sentence, or not, or dropped it with its queue full.
inline outlets::Delivered stdout_delivered(bool written, bool dropped) {
    outlets::Report report;
    report.offered = true;
    report.went = written;
    report.whole = written;
    report.dropped = dropped;
    return {"stdout", outlets::OutletKind::Stdout, report};
}

}  // namespace test_support
