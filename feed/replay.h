// Sends a log's lines on their schedule. Due times are absolute on the monotonic clock, counted
// from the start: a late wake-up sends what is due at once and never shifts the lines after it,
// and a setting of the wall clock stretches no gap.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "feed/replay_log.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace feed {

class Replayer : public QObject {
    Q_OBJECT
  public:
    // `send` gets each line's sentence (without CR LF) when it is due and answers whether to go
    // on; `done` is called once the log is used up or the timer failed (with the reason then).
    Replayer(ReplayLog log, ReplaySchedule schedule, std::function<bool(const std::string&)> send,
             std::function<void(const platform::SysError&)> done, QObject* parent = nullptr);

    // Starts the clock and arms the timer for the first line. Fails naming the timerfd call.
    platform::SysError start();
    // Nothing is sent after this.
    void halt();

  private:
    void on_ready();
    void arm_next();

    ReplayLog log_;
    ReplaySchedule schedule_;
    std::function<bool(const std::string&)> send_;
    std::function<void(const platform::SysError&)> done_;
    platform::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::int64_t start_ns_ = 0;
    std::optional<ReplaySchedule::Due> next_;
    bool halted_ = false;
};

}  // namespace feed
