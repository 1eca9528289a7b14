// Standard output as an outlet that never blocks the feed: a pipe, socket or terminal is written
// as far as it takes now and the rest waits in a bounded queue until it is writable again; a
// reader that stops reading loses whole sentences, never the rhythm of the other outlets. A
// regular file is written in full at once.
#pragma once

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <string>

#include "outlets/outlet.h"
#include "platform/stream_watch.h"
#include "platform/sys_error.h"

namespace outlets {

class StdoutOutlet : public QObject, public Outlet {
    Q_OBJECT
  public:
    // About a minute of sentences at 10 ms: enough to ride out a slow reader, small enough that
    // one that never reads costs nothing.
    static constexpr std::size_t kDefaultQueueLimit = 64 * 1024;

    explicit StdoutOutlet(int fd, std::size_t queue_limit = kDefaultQueueLimit,
                          QObject* parent = nullptr);

    // Why the descriptor could not be made non-blocking; it is then written as a file is.
    const platform::SysError& setup_error() const { return watch_.error(); }

    std::string name() const override { return "stdout"; }
    OutletKind kind() const override { return OutletKind::Stdout; }
    // Went and whole: written, or waiting whole in the queue. Dropped: the queue was full, this
    // sentence is lost for standard output. The error is why a write failed: this sentence's,
    // or one queued before that failed after its send returned. Each sentence is tried afresh,
    // so a full disk that is freed is written again.
    Report send(const std::string& sentence) override;
    // Bytes waiting for the reader.
    std::size_t queued() const { return queue_.size() - offset_; }
    bool backlogged() const override { return queued() > 0; }
    // Sentences lost to a full queue so far.
    std::uint64_t dropped() const { return dropped_; }

  signals:
    // The queue has just emptied (or a write failed, so it never will).
    void drained();
    // A queued write failed after its send returned (EPIPE: the reader went away); the queue is
    // discarded.
    void write_failed(const platform::SysError& error);

  private:
    void write_queued();
    platform::SysError write_all_blocking(const std::string& sentence);

    platform::StreamWatch watch_;
    std::size_t limit_;
    std::string queue_;       // whole sentences, the first partly written up to offset_
    std::size_t offset_ = 0;  // bytes of queue_ already written
    std::uint64_t dropped_ = 0;
    platform::SysError failed_;
};

}  // namespace outlets
