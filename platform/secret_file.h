// A file that holds a secret, read as ssh reads a key: only a regular file that no one but its
// owner may read, bounded, and never waited for.
#pragma once

#include <cstddef>
#include <string>

#include "platform/sys_error.h"

namespace platform {

struct SecretFile {
    std::string content;
    SysError error;  // failed(): why the file cannot hold the secret
};

// Opens `path` without blocking (a FIFO or a device is refused, not waited on), links followed,
// and reads it whole. Refused: anything but a regular file, a mode that lets group or others in
// (mode & 077), more than `limit` bytes.
SecretFile read_secret_file(const std::string& path, std::size_t limit);

// The same for a file anyone may read (a certificate): everything but the mode.
SecretFile read_bounded_file(const std::string& path, std::size_t limit);

}  // namespace platform
