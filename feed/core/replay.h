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

#include "feed/inputs/replay_log.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"
#include "telegram/telegram.h"

namespace feed::core {

using inputs::LogKind;
using inputs::LogLine;
using inputs::ReplayLog;

// A "$PXTQSSB" sentence (without CR LF) with its time field set to `time` and its checksum made
// anew; any other sentence unchanged.
std::string retime_sentence(std::string_view sentence, const telegram::LocalTime& time);

// When each line of a log is due, counted from the start of the replay: a timed log keeps its
// gaps divided by `speed`, a plain one sends a line every `period` / `speed`. With `loop` the
// log starts again one such period after its last line.
class ReplaySchedule {
  public:
    ReplaySchedule(const inputs::ReplayLog& log, double speed, std::chrono::milliseconds period,
                   bool loop);

    struct Due {
        std::chrono::nanoseconds offset;
        std::size_t index;  // into the log's lines
    };
    // The next line and its time; nullopt at the end of a log that does not loop.
    std::optional<Due> next();

  private:
    std::chrono::nanoseconds offset_of(std::size_t index) const;

    std::vector<std::int64_t> times_;  // each line's time from the first, before scaling
    double speed_;
    std::int64_t gap_ns_;  // a plain log's gap, and the gap before a timed log starts again
    bool loop_;
    std::size_t index_ = 0;
    std::uint64_t pass_ = 0;
};

class Replayer : public QObject {
    Q_OBJECT
  public:
    // `send` gets each line's sentence (without CR LF) when it is due and answers whether to go
    // on; `done` is called once the log is used up or the timer failed (with the reason then).
    Replayer(inputs::ReplayLog log, ReplaySchedule schedule,
             std::function<bool(const std::string&)> send,
             std::function<void(const platform::SysError&)> done, QObject* parent = nullptr);

    // Starts the clock and arms the timer for the first line. Fails naming the timerfd call.
    platform::SysError start();
    // Nothing is sent after this.
    void halt();

  private:
    void on_ready();
    void arm_next();

    inputs::ReplayLog log_;
    ReplaySchedule schedule_;
    std::function<bool(const std::string&)> send_;
    std::function<void(const platform::SysError&)> done_;
    platform::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::int64_t start_ns_ = 0;
    std::optional<ReplaySchedule::Due> next_;
    bool halted_ = false;
};

}  // namespace feed::core
