// Which error bits a status query reports, and when AbortOnError stops reads: kept apart from the
// ioctls so that the rule is tested without a line that has counters.
#include "platform/error_counters.h"

#include "platform/serial_dcb.h"

namespace platform {

std::uint32_t error_bits(const ErrorCounters& taken, const ErrorCounters& now) {
    std::uint32_t bits = 0;
    bits |= now.frame != taken.frame ? kCeFrame : 0;
    bits |= now.overrun != taken.overrun ? kCeOverrun : 0;
    bits |= now.parity != taken.parity ? kCeRxParity : 0;
    bits |= now.brk != taken.brk ? kCeBreak : 0;
    bits |= now.buf_overrun != taken.buf_overrun ? kCeRxOver : 0;
    return bits;
}

bool reads_stopped(bool abort_on_error, std::uint32_t pending_errors) {
    return abort_on_error && pending_errors != 0;
}

}  // namespace platform
