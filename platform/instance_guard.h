// The machine-wide single-instance lock. An abstract Unix socket bound to the lock's name is
// released by the kernel the moment its holder dies, leaves nothing on disk to clean up, and is
// per network namespace, i.e. per machine, like the program's TCP port. The holder also listens
// on it, so that a second start can wake the first (to bring its window to the front) by
// connecting, with no second name to agree on.
#pragma once

#include <string>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

enum class AcquireResult {
    Acquired,       // this process now holds the lock
    HeldElsewhere,  // another process holds it
    Failed          // the lock could not be tried; error() says why
};

// Holds the lock from a successful acquire() until release() or destruction. The descriptor is
// close-on-exec, so a program started from this one never inherits the lock.
class InstanceGuard {
  public:
    // `name` is the lock's name (at most 107 bytes); the program uses "Quarvel".
    explicit InstanceGuard(std::string name = "Quarvel");
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Tries to take the lock; never blocks. Acquiring while already held returns Acquired.
    [[nodiscard]] AcquireResult acquire();
    // Gives the lock up; nothing happens when it is not held.
    void release();

    // While held: a descriptor that becomes readable when another process has called wake(),
    // for the UI thread to watch; -1 when not held.
    int wake_fd() const { return fd_.get(); }
    // Takes every pending wake-up off the lock without blocking; returns how many there were.
    int take_wake_ups();
    // Asks the holder of the lock to come forward. false when nobody holds it or the holder
    // takes no wake-ups (error() says why); never blocks.
    [[nodiscard]] bool wake();
    bool held() const { return fd_.valid(); }
    // After Failed: why the lock could not be tried.
    const SysError& error() const { return error_; }

  private:
    std::string name_;
    SysError error_;
    UniqueFd fd_;
};

}  // namespace platform
