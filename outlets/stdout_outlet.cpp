/*
 * Writes sentences to a descriptor through a StreamWatch. When the watch is not non-blocking, each
 * send writes its sentence whole in place. Otherwise send appends to `queue_`, and `write_queued`
 * writes as far as the descriptor takes, arming the watch on would-block so that its ready signal
 * resumes the rest. A failure met by a queued write stays in `failed_` and is told with the next
 * send.
 */
#include "outlets/stdout_outlet.h"

#include <utility>

namespace outlets {

StdoutOutlet::StdoutOutlet(int fd, std::size_t queue_limit, QObject* parent)
    : QObject(parent), watch_(fd, platform::StreamWatch::Direction::Write), limit_(queue_limit) {
    connect(&watch_, &platform::StreamWatch::ready, this, &StdoutOutlet::write_queued);
}

// Loops over partial writes. A negative count without an error becomes "no progress", so the loop
// cannot spin.
platform::SysError StdoutOutlet::write_all_blocking(const std::string& sentence) {
    std::size_t done = 0;
    while (done < sentence.size()) {
        const platform::TransferResult result =
            watch_.write(sentence.data() + done, sentence.size() - done);
        if (result.moved < 0) {
            return result.error.failed() ? result.error
                                         : platform::SysError{"write", 0, "no progress"};
        }
        done += static_cast<std::size_t>(result.moved);
    }
    return {};
}

Report StdoutOutlet::send(const std::string& sentence) {
    Report report;
    report.offered = true;
    report.bytes_offered = sentence.size();
    // A failure of the queue since the last sentence is told with this one.
    const platform::SysError earlier = std::exchange(failed_, {});
    if (!watch_.nonblocking()) {
        failed_ = write_all_blocking(sentence);
    } else if (queued() + sentence.size() > limit_) {
        ++dropped_;
        report.dropped = true;
        report.whole = false;
        report.error = earlier;
        return report;
    } else {
        queue_ += sentence;
        write_queued();
    }
    report.went = !failed_.failed();
    report.whole = report.went;
    report.bytes_taken = report.went ? sentence.size() : 0;
    report.error = failed_.failed() ? failed_ : earlier;
    // Cleared once told, so the same failure is not reported twice.
    failed_ = {};
    return report;
}

void StdoutOutlet::write_queued() {
    // Returns early only on would-block, with the queue kept. Otherwise the queue is written out
    // or a failure stops it.
    while (queued() > 0 && !failed_.failed()) {
        const platform::TransferResult result =
            watch_.write(queue_.data() + offset_, queue_.size() - offset_);
        if (result.would_block) {
            watch_.set_enabled(true);
            return;
        }
        if (result.moved < 0) {
            failed_ = result.error;
            if (!failed_.failed()) {
                failed_ = {"write", 0, "no progress"};
            }
            break;
        }
        offset_ += static_cast<std::size_t>(result.moved);
    }
    // Reached when all is written or a write failed; on failure the unwritten rest is discarded.
    // `drained` is emitted in both cases.
    watch_.set_enabled(false);
    queue_.clear();
    offset_ = 0;
    if (failed_.failed()) {
        emit write_failed(failed_);
    }
    emit drained();
}

}  // namespace outlets
