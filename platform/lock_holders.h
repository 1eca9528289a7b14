// Who holds a file lock, as the kernel lists it in /proc/locks: the operator who finds a serial
// port busy learns which program to close, not only that one holds it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct LockHolder {
    pid_t pid = 0;
    std::string program;  // /proc/PID/comm; empty when it cannot be read

    bool operator==(const LockHolder&) const = default;
};

// The processes holding a lock (flock, POSIX or lease; not those waiting for one) on the file
// whose inode is `inode` on the device `device` (st_dev and st_ino of fstat), in the order of
// `locks` (a /proc/locks), each with its program's name from `proc_root`/PID/comm. Empty when
// the list cannot be read or names none: the caller then says only what it knows. Locks of
// processes outside our PID namespace (shown as PID 0) and open-file-description locks
// (shown as PID -1) name no process and are left out.
std::vector<LockHolder> lock_holders(dev_t device, ino_t inode,
                                     const std::string& locks = "/proc/locks",
                                     const std::string& proc_root = "/proc");

// "flock (PID 4321)", several joined by ", "; "PID 4321" for a program not known by name.
std::string holders_text(const std::vector<LockHolder>& holders);

}  // namespace platform
