// Reading and writing the kernel's termios2, the only way to set a rate such as 128000 or 256000
// exactly. Alone in its own file because the kernel's <asm/termbits.h> (what <linux/termios.h>
// brings) clashes with glibc's <termios.h>; its callers see only TermiosImage.
#pragma once

#include "platform/sys_error.h"
#include "platform/termios_translation.h"

namespace platform {

// Both return no failure on success, otherwise the failed ioctl and its errno.
SysError read_termios2(int fd, TermiosImage& out);
SysError write_termios2(int fd, const TermiosImage& image);

}  // namespace platform
