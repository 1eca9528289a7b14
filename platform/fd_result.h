// What every call that opens a descriptor returns: the descriptor, or why there is none.
#pragma once

#include "platform/sys_error.h"

namespace platform {

// A descriptor or the reason there is none (fd == -1 then). The caller owns fd.
struct [[nodiscard]] FdResult {
    int fd = -1;
    SysError error;
};

}  // namespace platform
