#include "outlets/stdout_outlet.h"

namespace outlets {

StdoutOutlet::StdoutOutlet(int fd, std::size_t queue_limit, QObject* parent)
    : QObject(parent), watch_(fd, platform::StreamWatch::Direction::Write), limit_(queue_limit) {
    connect(&watch_, &platform::StreamWatch::ready, this, &StdoutOutlet::write_queued);
}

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

StdoutReport StdoutOutlet::send(const std::string& sentence) {
    StdoutReport report;
    if (failed_.failed()) {
        report.error = failed_;
        return report;
    }
    if (!watch_.nonblocking()) {
        failed_ = write_all_blocking(sentence);
        report.error = failed_;
        report.written = !failed_.failed();
        return report;
    }
    if (queued() + sentence.size() > limit_) {
        ++dropped_;
        report.dropped = true;
        return report;
    }
    queue_ += sentence;
    write_queued();
    report.error = failed_;
    report.written = !failed_.failed();
    return report;
}

void StdoutOutlet::write_queued() {
    while (queued() > 0 && !failed_.failed()) {
        const platform::TransferResult result =
            watch_.write(queue_.data() + offset_, queue_.size() - offset_);
        if (result.would_block) {
            watch_.set_enabled(true);
            return;
        }
        if (result.moved < 0) {
            failed_ = result.error;
            break;
        }
        offset_ += static_cast<std::size_t>(result.moved);
    }
    watch_.set_enabled(false);
    queue_.clear();
    offset_ = 0;
    emit drained();
}

}  // namespace outlets
