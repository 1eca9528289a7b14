/*
 * Reads a small file whole into a string through one shared routine, which opens it without
 * blocking, checks the open descriptor with fstat (regular file, optionally no group or other
 * permission bits, size within the limit) and then reads to end of file. Every refusal returns
 * with `content` empty and `error` set. The two public functions differ only in whether the mode
 * check runs.
 */
#include "platform/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/unique_fd.h"

namespace platform {
namespace {

SecretFile read_small_file(const std::string& path, std::size_t limit, bool owner_only) {
    SecretFile file;
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        file.error = {"open", errno, ""};
        return file;
    }
    // fstat looks at the file already opened, so the checks apply to the very file that is read
    // next.
    struct stat about {};
    if (::fstat(fd.get(), &about) != 0) {
        file.error = {"fstat", errno, ""};
        return file;
    }
    if (!S_ISREG(about.st_mode)) {
        file.error.reason = "not a regular file";
        return file;
    }
    if (owner_only && (about.st_mode & 077) != 0) {
        char mode[8];
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits: st_mode 0100644
        // prints as "0644".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(about.st_mode & 07777));
        file.error.reason = std::string("mode ") + mode +
                            " lets group or others in; a secret must be the owner's alone "
                            "(chmod 600, or install -m 600)";
        return file;
    }
    if (static_cast<std::size_t>(about.st_size) > limit) {
        file.error.reason = "larger than " + std::to_string(limit) + " bytes";
        return file;
    }
    // Read to the end whatever fstat said: the file may have grown since.
    char buffer[1024];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            file.error = {"read", errno, ""};
            file.content.clear();
            return file;
        }
        if (got == 0) {
            return file;
        }
        file.content.append(buffer, static_cast<std::size_t>(got));
        // Checked after every chunk, so a file that grows past `limit` while it is read is refused
        // too: with a limit of 4096, a read that brings the content to 5000 bytes clears it and
        // reports "larger than 4096 bytes".
        if (file.content.size() > limit) {
            file.error.reason = "larger than " + std::to_string(limit) + " bytes";
            file.content.clear();
            return file;
        }
    }
}

}  // namespace

SecretFile read_secret_file(const std::string& path, std::size_t limit) {
    return read_small_file(path, limit, true);
}

SecretFile read_bounded_file(const std::string& path, std::size_t limit) {
    return read_small_file(path, limit, false);
}

}  // namespace platform
