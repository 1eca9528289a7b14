// A plain NMEA log has no recorded times, but its position and time sentences carry the time of
// their fix: the sentences of one fix (GGA, RMC, GSV... of the same second) make an epoch, and the
// epochs' times give the log its own rhythm.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "feed/inputs/replay_log.h"

namespace feed::core {

// The time of day a sentence's time field holds, in nanoseconds since midnight: the UTC field of
// the sentences --retime rewrites (kRetimedSentences) from any talker, and the time field of
// "$PXTQSSB". nullopt for other sentences and for a field that is empty or not HHMMSS[.fraction].
std::optional<std::int64_t> sentence_time_of_day(std::string_view sentence);

// Each line's time from the log's first epoch, in nanoseconds: lines sharing a time are one epoch
// and share its time; a line without a time goes with the epoch before it (or the first). A time
// more than half a day behind the one before has crossed midnight; one less behind stays with
// the epoch before it, since a log does not go back. Empty when no line carries a time.
std::vector<std::int64_t> epoch_offsets(const std::vector<inputs::LogLine>& lines);

}  // namespace feed::core
