// A pseudo-terminal the feeder makes for a serial reader, and the link that gives its far end a
// fixed name. Made through /dev/ptmx directly rather than the serial device layer: that layer's
// flock would land on the one /dev/ptmx every pair shares, and a second feeder's pair would read
// as busy.
#pragma once

#include <string>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

struct [[nodiscard]] PseudoTerminal {
    UniqueFd master;      // non-blocking; invalid on failure
    std::string far_end;  // "/dev/pts/N"
    SysError error;
};

// A new pair, unlocked. Its far end has been opened and closed once, so that from the start the
// master reports a hang-up while no reader holds the far end (a pair never opened does not).
PseudoTerminal open_pseudo_terminal();

// True while some process holds the far end open.
bool far_end_held(int master);

// Throws away what a reader that left did not read, so that the next one starts on fresh lines.
SysError discard_far_end_input(const std::string& far_end);

// Lets the members of `group` read and write the far end (mode 0660); the caller must be one.
SysError give_far_end_to_group(const std::string& far_end, const std::string& group);

// What placing a link found: a failure that is the path's (someone else's file: `foreign`) or
// the system's.
struct [[nodiscard]] LinkResult {
    SysError error;
    bool foreign = false;
};

// Makes `path` a symbolic link to `far_end`. An existing link to a /dev/pts/N that is gone, or
// that belongs to another user now, is a pair of ours left by a run that could not clean up, and
// is replaced; anything else at `path` (a file, a directory, a link elsewhere, a pair still held
// by this user: another feeder's) is left alone and refused as foreign.
LinkResult place_far_end_link(const std::string& path, const std::string& far_end);

// Removes `path` if it is still the link to `far_end`; a path someone changed meanwhile is left.
void remove_far_end_link(const std::string& path, const std::string& far_end);

}  // namespace platform
