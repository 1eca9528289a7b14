// The single-instance lock lives here because it is a Linux socket call; the entry point only
// sees acquire() and its answer.
#include "platform/instance_guard.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// The lock's address: abstract namespace, a leading NUL, then the name's bytes exactly, no
// terminator. false when the name does not fit.
bool lock_address(const std::string& name, sockaddr_un& address, socklen_t& length) {
    address = {};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() > sizeof(address.sun_path) - 1) {
        return false;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

// Pending wake-ups the holder keeps before refusing more; a start beyond them still ends at once.
constexpr int kWakeBacklog = 8;

}  // namespace

InstanceGuard::InstanceGuard(std::string name) : name_(std::move(name)) {}

InstanceGuard::~InstanceGuard() = default;

AcquireResult InstanceGuard::acquire() {
    if (held()) {
        return AcquireResult::Acquired;
    }
    error_ = {};
    sockaddr_un address{};
    socklen_t length = 0;
    if (!lock_address(name_, address, length)) {
        error_ = {"bind", EINVAL, "the instance lock's name must have 1 to 107 bytes"};
        return AcquireResult::Failed;
    }

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        error_ = {"socket", errno, "no socket for the instance lock"};
        return AcquireResult::Failed;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno == EADDRINUSE) {
            return AcquireResult::HeldElsewhere;
        }
        error_ = {"bind", errno, "the instance lock cannot be bound"};
        return AcquireResult::Failed;
    }
    // Without listening the lock still holds; only wake-ups are lost, so this is no failure.
    if (::listen(fd.get(), kWakeBacklog) != 0) {
        error_ = {"listen", errno, "the instance lock takes no wake-ups"};
    }
    fd_ = std::move(fd);
    return AcquireResult::Acquired;
}

int InstanceGuard::take_wake_ups() {
    int taken = 0;
    while (fd_.valid()) {
        const UniqueFd peer(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.valid()) {
            if (errno == EINTR) {
                continue;
            }
            break;  // EAGAIN: none left; anything else: the caller only needs what was taken
        }
        ++taken;
    }
    return taken;
}

bool InstanceGuard::wake() {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!lock_address(name_, address, length)) {
        error_ = {"connect", EINVAL, "the instance lock's name must have 1 to 107 bytes"};
        return false;
    }
    // Non-blocking: a holder whose backlog is full answers EAGAIN at once instead of stalling
    // the second start.
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        error_ = {"socket", errno, "no socket to wake the running instance"};
        return false;
    }
    const bool woken =
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
    if (!woken) {
        error_ = {"connect", errno, "the running instance takes no wake-up"};
    }
    return woken;
}

void InstanceGuard::release() {
    fd_.reset();
}

}  // namespace platform
