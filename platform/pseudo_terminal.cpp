/*
 * Creates a pseudo-terminal pair through posix_openpt, grantpt, unlockpt and ptsname_r, then works
 * on its far end. It can tell whether a reader holds the far end by polling the master for a
 * hang-up, flush its unread input, hand it to a group, and give it a fixed path through a symbolic
 * link. open_pseudo_terminal yields the master and the /dev/pts/N name that the other functions
 * take. place_far_end_link and remove_far_end_link bracket a run, and the removal only happens
 * while the link still names the same far end. Failures come back as a SysError naming the call,
 * or as a message with no call for conditions that are not system errors.
 */
#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <string_view>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kPtsDirectory = "/dev/pts/";

bool is_pts_name(std::string_view path) {
    // "/dev/pts/7" passes. "/dev/pts/" alone, "/dev/pts/7x" and "/dev/pts/../x" fail.
    if (!path.starts_with(kPtsDirectory) || path.size() == kPtsDirectory.size()) {
        return false;
    }
    return path.find_first_not_of("0123456789", kPtsDirectory.size()) == std::string_view::npos;
}

int open_far_end(const std::string& far_end) {
    // O_NOCTTY keeps the far end from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting.
    return ::open(far_end.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// The link's target, or "" when `path` is no link.
std::string link_target(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
    // readlink does not terminate the string, so the returned length is used. A result that fills
    // the whole buffer may be cut short, so it is treated as no target.
    if (size < 0 || static_cast<std::size_t>(size) == sizeof target) {
        return {};
    }
    return std::string(target, static_cast<std::size_t>(size));
}

}  // namespace

PseudoTerminal open_pseudo_terminal() {
    PseudoTerminal pty;
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master.valid()) {
        pty.error = {"posix_openpt", errno, {}};
        return pty;
    }
    if (::grantpt(master.get()) != 0) {
        pty.error = {"grantpt", errno, {}};
        return pty;
    }
    if (::unlockpt(master.get()) != 0) {
        pty.error = {"unlockpt", errno, {}};
        return pty;
    }
    char name[64];
    // ptsname_r returns its error number rather than setting errno.
    if (const int failed = ::ptsname_r(master.get(), name, sizeof name); failed != 0) {
        pty.error = {"ptsname_r", failed, {}};
        return pty;
    }
    const int far = open_far_end(name);
    if (far < 0) {
        pty.error = {"open", errno, {}};
        return pty;
    }
    close_descriptor(far);
    pty.master = std::move(master);
    pty.far_end = name;
    return pty;
}

bool far_end_held(int master) {
    pollfd ready{master, POLLOUT, 0};
    // POLLHUP is reported whatever events are asked for. A failing poll gives false, and a zero
    // timeout means this never waits.
    return ::poll(&ready, 1, 0) >= 0 && (ready.revents & POLLHUP) == 0;
}

SysError discard_far_end_input(const std::string& far_end) {
    const UniqueFd far(open_far_end(far_end));
    if (!far.valid()) {
        return {"open", errno, {}};
    }
    // TCIFLUSH drops what the master wrote that the far end has not yet read.
    if (::tcflush(far.get(), TCIFLUSH) != 0) {
        return {"tcflush", errno, {}};
    }
    return {};
}

SysError give_far_end_to_group(const std::string& far_end, const std::string& group) {
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (const int failed =
            ::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found);
        failed != 0) {
        return {"getgrnam_r", failed, {}};
    }
    // An unknown group is not an error of getgrnam_r: it succeeds with found left null.
    if (found == nullptr) {
        return {"", 0, "no such group"};
    }
    // A uid of -1 leaves the owner unchanged and sets only the group.
    if (::chown(far_end.c_str(), static_cast<uid_t>(-1), entry.gr_gid) != 0) {
        return {"chown", errno, {}};
    }
    if (::chmod(far_end.c_str(), 0660) != 0) {
        return {"chmod", errno, {}};
    }
    return {};
}

LinkResult place_far_end_link(const std::string& path, const std::string& far_end) {
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0) {
        // Any lstat failure other than a missing path is the system's, so foreign stays false.
        if (errno != ENOENT) {
            return {{"lstat", errno, {}}, false};
        }
        if (::symlink(far_end.c_str(), path.c_str()) != 0) {
            return {{"symlink", errno, {}}, false};
        }
        return {};
    }
    if (S_ISDIR(found.st_mode)) {
        return {{"", 0, "a directory is there"}, true};
    }
    if (!S_ISLNK(found.st_mode)) {
        return {{"", 0, "a file that is not a link is there"}, true};
    }
    const std::string target = link_target(path);
    if (!is_pts_name(target)) {
        return {{"", 0, "a link that does not lead to a pseudo-terminal is there"}, true};
    }
    struct stat device {};
    if (::stat(target.c_str(), &device) == 0) {
        // A far end owned by this user is still in use. One owned by another user, or gone
        // (ENOENT), is taken as stale and replaced below.
        if (device.st_uid == ::geteuid()) {
            return {{"", 0, "its link leads to a pseudo-terminal still open (another feeder's?)"},
                    true};
        }
    } else if (errno != ENOENT) {
        return {{"stat", errno, {}}, false};
    }
    // Replaced in one step, so that a reader never finds the name missing.
    const std::string fresh = path + ".new." + std::to_string(::getpid());
    // The pid in the temporary name keeps two feeders apart. A leftover file with that name from
    // an earlier process is removed before the symlink is made, since symlink would fail on an
    // existing name.
    static_cast<void>(::unlink(fresh.c_str()));
    if (::symlink(far_end.c_str(), fresh.c_str()) != 0) {
        return {{"symlink", errno, {}}, false};
    }
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        // errno is saved before unlink can overwrite it.
        const int failed = errno;
        static_cast<void>(::unlink(fresh.c_str()));
        return {{"rename", failed, {}}, false};
    }
    return {};
}

void remove_far_end_link(const std::string& path, const std::string& far_end) {
    // An exact string comparison: a link that now points anywhere else, or a path that is no link,
    // is left in place.
    if (link_target(path) == far_end) {
        static_cast<void>(::unlink(path.c_str()));
    }
}

}  // namespace platform
