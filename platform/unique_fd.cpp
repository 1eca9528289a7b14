// The one close(2) behind UniqueFd and the callers that still hold bare descriptors.
#include "platform/unique_fd.h"

#include <unistd.h>

namespace platform {

void close_descriptor(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace platform
