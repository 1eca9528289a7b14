// Reading and writing the kernel's termios2, the only way to set a rate such as 128000 or 256000
// exactly. Alone in its own file because the kernel's <asm/termbits.h> (what <linux/termios.h>
// brings) clashes with glibc's <termios.h>; its callers see only TermiosImage.
#pragma once

#include "platform/sys_error.h"
#include "platform/termios_translation.h"

namespace platform {

// Both return no failure on success, otherwise the failed ioctl and its errno.
[[nodiscard]] SysError read_termios2(int fd, TermiosImage& out);
// Sets a standard rate with its B-constant and any other with BOTHER, then reads the rate back:
// a line that runs at another rate than asked (beyond what a UART tolerates) is a failure with
// the two rates in its reason, although the rest of the image may have been taken.
[[nodiscard]] SysError write_termios2(int fd, const TermiosImage& image);

}  // namespace platform
