// Logs to replay: a recording ("TIME<TAB>SENTENCE", any such log), which keeps its gaps, or a
// plain NMEA log, one sentence a line, sent one line per period. Read whole and never trusted:
// every line is checked before anything is sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telegram/telegram.h"

namespace feed {

// NMEA 0183: a sentence is at most 82 characters, "$" to LF.
inline constexpr std::size_t kMaxSentence = 82;
// Larger logs are refused rather than read into memory.
inline constexpr std::size_t kReplayLimit = 64u * 1024u * 1024u;

enum class LogKind { Timed, Plain };

struct LogLine {
    std::int64_t time_ns = 0;  // Timed: the line's time; Plain: 0
    std::string sentence;      // without CR LF
    std::size_t line = 0;      // its line number in the log, from 1
};

struct ReplayLog {
    LogKind kind = LogKind::Plain;
    std::vector<LogLine> lines;
    std::string error;  // names the line and the problem; empty when good
};

// Parses a log. Blank lines and lines starting with "#" are skipped; lines end in LF or CR LF.
// The first line decides the kind: with a tab, every line must be TIME<TAB>SENTENCE
// (parse_log_time) with times that never go back; without, every line is a sentence. A sentence
// starts with "$" or "!", holds printable ASCII only and, with CR LF, fits kMaxSentence; it ends
// in "*HH" whose XOR matches, unless `keep_bad` lets a missing or wrong checksum through.
ReplayLog parse_replay_log(std::string_view content, bool keep_bad);

// Reads `name` ("-": standard input) whole, at most `limit` bytes, and parses it. The error names
// the file.
ReplayLog read_replay_log(const std::string& name, bool keep_bad, std::size_t limit = kReplayLimit);

// A "$PXTQSSB" sentence (without CR LF) with its time field set to `time` and its checksum made
// anew; any other sentence unchanged.
std::string retime_sentence(std::string_view sentence, const telegram::LocalTime& time);

// When each line of a log is due, counted from the start of the replay: a timed log keeps its
// gaps divided by `speed`, a plain one sends a line every `period` / `speed`. With `loop` the
// log starts again one such period after its last line.
class ReplaySchedule {
  public:
    ReplaySchedule(const ReplayLog& log, double speed, std::chrono::milliseconds period, bool loop);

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

}  // namespace feed
