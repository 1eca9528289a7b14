// Raising the limit of open descriptors: the usual soft limit of 1024 is too
// low for a server that must hold a thousand clients.
#pragma once

#include "platform/sys_error.h"

namespace platform {

// Raises the soft RLIMIT_NOFILE to the hard limit. Returns the failing call
// ("getrlimit", "setrlimit") if it cannot; the old limit then stays.
[[nodiscard]] SysError raise_open_files_limit();

// The soft RLIMIT_NOFILE in force now: no new descriptor gets a number at or above it. -1 when
// it cannot be read or is unlimited.
long open_files_soft_limit();

}  // namespace platform
