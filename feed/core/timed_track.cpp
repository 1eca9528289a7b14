/*
 * Plays a timed track: at first asks ended_at whether the track has run out, then wraps the time
 * for a Loop track, finds the surrounding rows by binary search and interpolates linearly between
 * them.
 */
#include "feed/core/timed_track.h"

#include <algorithm>
#include <cmath>

namespace feed::core {

TimedTrack::TimedTrack(std::vector<inputs::TimedRow> rows, telegram::ReferenceFrame frame,
                       TrackEnd end)
    : rows_(std::move(rows)), frame_(frame), end_(end) {}

bool TimedTrack::ended_at(std::chrono::nanoseconds elapsed) const {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return rows_.empty() || (end_ == TrackEnd::Stop && seconds > rows_.back().t);
}

std::optional<Position> TimedTrack::at(std::chrono::nanoseconds elapsed) const {
    if (ended_at(elapsed)) {
        return std::nullopt;
    }
    double t = std::chrono::duration<double>(elapsed).count();
    const double last = rows_.back().t;
    // A last time of 0 would make fmod divide by zero, so such a track is not wrapped and its rows
    // are searched with the plain time.
    if (end_ == TrackEnd::Loop && last > 0) {
        t = std::fmod(t, last);
    }
    // The first row whose time is above t; the row before it is at or before t.
    const auto after =
        std::upper_bound(rows_.begin(), rows_.end(), t,
                         [](double value, const inputs::TimedRow& row) { return value < row.t; });
    if (after == rows_.begin()) {
        const inputs::TimedRow& first = rows_.front();
        return Position{first.x, first.y, first.z, first.frame.value_or(frame_)};
    }
    const inputs::TimedRow& from = *(after - 1);
    Position position{from.x, from.y, from.z, from.frame.value_or(frame_)};
    if (after != rows_.end()) {
        const inputs::TimedRow& to = *after;
        // to.t is above t and from.t is at or below it, so the divisor is never zero. Example:
        // rows at 1 s and 3 s with x 10 and 20, t = 2 gives share 0.5 and x 15.
        const double share = (t - from.t) / (to.t - from.t);
        position.x = from.x + share * (to.x - from.x);
        position.y = from.y + share * (to.y - from.y);
        position.z = from.z + share * (to.z - from.z);
    }
    return position;
}

}  // namespace feed::core
