// realpath(3) behind resolve_device_node: the only place that asks the file system where a link
// to a device leads.
#include "platform/device_node.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

PathResult resolve_device_node(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return PathResult{{}, SysError{"realpath", errno, {}}};
    }
    return PathResult{resolved, {}};
}

}  // namespace platform
