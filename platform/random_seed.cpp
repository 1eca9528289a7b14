// getrandom behind the feeder's unseeded runs.
#include "platform/random_seed.h"

#include <sys/random.h>
#include <cerrno>

namespace platform {

std::uint64_t random_seed(SysError& error) {
    std::uint64_t seed = 0;
    ssize_t got = 0;
    // Retried while a signal interrupts the call. A short read sets no errno, so it is reported as
    // EIO.
    do {
        got = ::getrandom(&seed, sizeof seed, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof seed)) {
        error = SysError{"getrandom", got < 0 ? errno : EIO, {}};
        return 0;
    }
    error = {};
    return seed;
}

}  // namespace platform
