/*
 * Gives each sentence its position from one of three sources that the constructors choose: a fixed
 * start moved by summed steps, a vector of track rows handed out in turn, or rows pushed in while
 * the run goes on. next() asks ended() first, so a used-up Stop track or closed, drained input
 * gives nullopt before any other branch runs. make_position_source picks the source from the
 * options.
 */
#include "feed/core/position.h"

#include <algorithm>
#include <limits>

namespace feed::core {
namespace {

// Sums saturate: a position that far out has long stopped meaning anything, but it must not
// wrap round to the other side.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // __builtin_add_overflow reports the wrap instead of doing it, and the sign of `b` says which
    // end was passed: a = max - 1 and b = 5 give max.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

}  // namespace

PositionSource::PositionSource(Position start, std::optional<Step> step)
    : start_(start), step_(step) {}

PositionSource::PositionSource(std::vector<inputs::TrackRow> rows, telegram::ReferenceFrame frame,
                               TrackEnd end)
    : rows_(std::move(rows)), end_(end) {
    start_.frame = frame;
}

PositionSource::PositionSource(telegram::ReferenceFrame frame) : arriving_(true) {
    start_.frame = frame;
}

bool PositionSource::ended() const {
    if (arriving_) {
        return input_closed_ && waiting_.empty();
    }
    // A fixed or stepped source has no rows and never ends, and neither does a Loop track.
    return !rows_.empty() && end_ == TrackEnd::Stop && row_ >= rows_.size();
}

std::optional<Position> PositionSource::next() {
    if (ended()) {
        return std::nullopt;
    }
    if (arriving_) {
        if (!waiting_.empty()) {
            const inputs::TrackRow row = waiting_.front();
            waiting_.pop_front();
            // A waiting row replaces last_; with none waiting, last_ is given again, and it stays
            // nullopt until the first row arrives.
            last_ = Position{row.x, row.y, row.z, row.frame.value_or(start_.frame)};
        }
        return last_;
    }
    if (!rows_.empty()) {
        // Only a Loop track gets here past its end, because ended() already stopped a Stop track.
        if (row_ >= rows_.size()) {
            row_ = 0;
        }
        const inputs::TrackRow& row = rows_[row_++];
        return Position{row.x, row.y, row.z, row.frame.value_or(start_.frame)};
    }
    // A step stops at the end of the coordinates the feeder sends, where a typed one would be
    // refused: what it sends stays what it accepts.
    const auto stepped = [](double from, std::int64_t hundredths) {
        // Example: x starting at 10.0 with 250 hundredths moved gives 12.5, held within
        // ±kMaxCoordinate.
        return std::clamp(from + static_cast<double>(hundredths) / 100.0, -telegram::kMaxCoordinate,
                          telegram::kMaxCoordinate);
    };
    // The position is built from the moves summed before this call, so the first call gives the
    // start unchanged.
    Position now = start_;
    now.x = stepped(start_.x, moved_.dx);
    now.y = stepped(start_.y, moved_.dy);
    now.z = stepped(start_.z, moved_.dz);
    if (step_) {
        moved_.dx = saturating_add(moved_.dx, step_->dx);
        moved_.dy = saturating_add(moved_.dy, step_->dy);
        moved_.dz = saturating_add(moved_.dz, step_->dz);
    }
    return now;
}

PositionSource make_position_source(const Options& options, std::vector<inputs::TrackRow> rows) {
    if (options.track) {
        // Rows from standard input arrive through push(), so the rows passed in go unused.
        if (*options.track == "-") {
            return PositionSource(options.frame);
        }
        return PositionSource(std::move(rows), options.frame, TrackEnd::Loop);
    }
    const Position start{telegram::read_number(options.x_text),
                         telegram::read_number(options.y_text),
                         telegram::read_number(options.z_text), options.frame};
    return PositionSource(start, options.step);
}

}  // namespace feed::core
