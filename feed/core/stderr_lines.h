// The one writer of the feeder's lines on standard error, "quarvel-feed: ..." each: the console's
// and the run's alike. Under the journal each line starts with sd-daemon's "<N>" priority, so that
// `journalctl -p warning` finds the failures and not the start lines.
#pragma once

#include <QObject>
#include <chrono>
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

// While one lives (the event loop's run), a reader of standard error that stops reading holds
// nothing: what it cannot take at once waits in a bounded queue, lines beyond it are left out and
// counted, and the count is told when it reads again. At its end the rest waits up to `end_wait`.
// Before and without one, lines are written as they come, waiting for the reader.
class StderrQueue : public QObject {
    Q_OBJECT
  public:
    explicit StderrQueue(std::chrono::milliseconds end_wait = std::chrono::seconds(2));
    ~StderrQueue() override;
    StderrQueue(const StderrQueue&) = delete;
    StderrQueue& operator=(const StderrQueue&) = delete;

  private:
    std::chrono::milliseconds end_wait_;
};

}  // namespace feed::core
