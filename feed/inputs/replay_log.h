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

namespace feed::inputs {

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
// (telegram::parse_log_time) with times that never go back; without, every line is a sentence. A
// sentence starts with "$" or "!", holds printable ASCII only and, with CR LF, fits kMaxSentence
// (telegram::kLongestSentence when it has the composer's layout); it ends in "*HH" whose XOR
// matches. `keep_bad` lets a missing or wrong checksum and an overlong line through.
ReplayLog parse_replay_log(std::string_view content, bool keep_bad);

// Reads `name` ("-": standard input) whole, at most `limit` bytes, and parses it. The error names
// the file.
ReplayLog read_replay_log(const std::string& name, bool keep_bad, std::size_t limit = kReplayLimit);

}  // namespace feed::inputs
