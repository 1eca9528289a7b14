// Reading /proc/locks and /proc/PID/comm: files of the kernel, so they live with the other
// operating-system calls.
#include "platform/lock_holders.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// "08:02:1234" (major and minor in hex, as the kernel prints them, then the inode).
bool names_file(const std::string& field, dev_t device, ino_t inode) {
    unsigned int major_number = 0;
    unsigned int minor_number = 0;
    unsigned long long inode_number = 0;
    char rest = 0;
    if (std::sscanf(field.c_str(), "%x:%x:%llu%c", &major_number, &minor_number, &inode_number,
                    &rest) != 3) {
        return false;
    }
    return major_number == major(device) && minor_number == minor(device) &&
           inode_number == static_cast<unsigned long long>(inode);
}

std::string program_of(pid_t pid, const std::string& proc_root) {
    std::ifstream comm(proc_root + "/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::vector<LockHolder> lock_holders(dev_t device, ino_t inode, const std::string& locks,
                                     const std::string& proc_root) {
    std::vector<LockHolder> holders;
    std::ifstream list(locks);
    for (std::string line; std::getline(list, line);) {
        // "1: FLOCK  ADVISORY  WRITE 4321 00:19:5 0 EOF"; a waiter's line has "->" after the id.
        std::istringstream fields(line);
        std::string id, kind, mode, access, file;
        long long pid = 0;
        if (!(fields >> id >> kind) || kind == "->" || !(fields >> mode >> access >> pid >> file)) {
            continue;
        }
        if (pid <= 0 || !names_file(file, device, inode)) {
            continue;
        }
        const auto process = static_cast<pid_t>(pid);
        holders.push_back({process, program_of(process, proc_root)});
    }
    return holders;
}

std::string holders_text(const std::vector<LockHolder>& holders) {
    std::string text;
    for (const LockHolder& holder : holders) {
        if (!text.empty()) {
            text += ", ";
        }
        const std::string pid = "PID " + std::to_string(holder.pid);
        text += holder.program.empty() ? pid : holder.program + " (" + pid + ")";
    }
    return text;
}

}  // namespace platform
