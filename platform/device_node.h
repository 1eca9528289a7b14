// Resolving a device path to the node it names. Links such as /dev/serial/by-id/... or a socat
// link under /tmp can be longer than the serial component's 15-character Port; the node they
// lead to (/dev/ttyUSB0, /dev/pts/3) is short and opens the same device.
#pragma once

#include <string>

#include "platform/sys_error.h"

namespace platform {

struct [[nodiscard]] PathResult {
    std::string path;  // empty on failure
    SysError error;    // names "realpath" on failure
};

// The absolute path of `path` with every link, "." and ".." resolved.
PathResult resolve_device_node(const std::string& path);

}  // namespace platform
