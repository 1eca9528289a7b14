// The one writer of the feeder's lines on standard error, "quarvel-feed: ..." each: the console's
// and the run's alike. Under the journal each line starts with sd-daemon's "<N>" priority, so that
// `journalctl -p warning` finds the failures and not the start lines.
#pragma once

#include <string_view>

namespace feed::core {

// The syslog levels the feeder's lines use.
enum class Priority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// Set once at start-up, when standard error is the journal.
void set_priority_prefixes(bool on);
bool priority_prefixes();

// "quarvel-feed: LINE", flushed.
void say(Priority priority, std::string_view line);
// Text that already holds whole lines (the summary), each line with the priority's prefix.
void say_lines(Priority priority, std::string_view text);

}  // namespace feed::core
