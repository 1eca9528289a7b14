// What a service manager (systemd) is told of the process, and whether standard error is its
// journal. Every call is harmless when no manager listens: the variables it sets are read here.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/sys_error.h"

namespace platform {

// Whether NOTIFY_SOCKET names a listener; nobody need compose a state when it does not.
bool service_manager_listens();

// Sends `state`, lines of "NAME=value" ("READY=1", "STATUS=..."), to the manager; nothing
// happens without NOTIFY_SOCKET. The error names "sd_notify".
SysError notify_service_manager(const std::string& state);

// The watchdog's interval when the manager asks for keep-alives (WATCHDOG_USEC, and
// WATCHDOG_PID naming this process when set); nullopt otherwise.
std::optional<std::chrono::microseconds> service_watchdog_interval();

// Whether standard error is the journal's stream (JOURNAL_STREAM names its device and inode),
// so that each line may carry its priority.
bool stderr_is_journal();

}  // namespace platform
