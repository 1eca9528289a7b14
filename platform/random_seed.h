// A seed for the feeder's faults when the operator gave none: taken from the kernel's random
// source, so that two runs started in the same instant still differ.
#pragma once

#include <cstdint>

#include "platform/sys_error.h"

namespace platform {

// 64 random bits from getrandom; on failure 0 and the error names "getrandom".
std::uint64_t random_seed(SysError& error);

}  // namespace platform
