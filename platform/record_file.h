// The file a recording goes to. Each line is handed to the kernel in one write(), so a process
// killed at any moment leaves only whole lines behind (short lines are far below PIPE_BUF, so a
// pipe takes them whole too).
#pragma once

#include <string>
#include <string_view>

#include "platform/fd_result.h"
#include "platform/sys_error.h"

namespace platform {

// Creates or empties `path` for writing (mode 0666 less the umask), close-on-exec. Fails naming
// "open".
FdResult open_record_file(const std::string& path);

// Writes `line` with one write() call. A descriptor that would block (a full pipe, a standard
// output made non-blocking) is waited for, since a recording must not lose a line. Fails naming
// "write" or "poll"; a write that took only part of the line fails with our reason.
SysError write_whole_line(int fd, std::string_view line);

}  // namespace platform
