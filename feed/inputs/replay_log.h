// Logs to replay: a recording ("TIME<TAB>SENTENCE", any such log), which keeps its gaps, or a
// plain NMEA log, one sentence a line, sent one line per period. Read whole and never trusted:
// every line is checked before anything is sent.
#pragma once

#include <array>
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

// What makes a sentence line bad, and what is done with one.
enum class BadKind {
    Checksum,  // wrong or missing
    Length,    // over the longest allowed
    Framing,   // no "$" or "!" first, or a "*" not followed by two hex digits at the end
    Junk,      // a byte that is not printable ASCII
};
inline constexpr std::size_t kBadKinds = 4;
// "checksum", "length", "framing", "junk": as the summary and the state name them.
std::string_view bad_kind_name(BadKind kind);
using BadLineCounts = std::array<std::uint64_t, kBadKinds>;

enum class BadLines {
    Refuse,  // the log is refused at its first bad line
    Skip,    // --skip-bad: left out, counted
    Keep,    // --keep-bad: sent as they are
};

// The first bad line of a kind that was skipped, for the one word said about that kind.
struct SkippedLine {
    BadKind kind;
    std::size_t line;  // from 1
    std::string why;
    std::string quoted;  // the line as telegram::quote_text shows it
};

struct LogLine {
    std::int64_t time_ns = 0;  // Timed: the line's time; Plain: 0
    std::string sentence;      // without CR LF
    std::size_t line = 0;      // its line number in the log, from 1
};

struct ReplayLog {
    LogKind kind = LogKind::Plain;
    std::vector<LogLine> lines;
    std::string error;  // names the line and the problem; empty when good
    // With BadLines::Skip: how many of each kind were left out, and the first of each, in order.
    BadLineCounts skipped{};
    std::vector<SkippedLine> first_skipped;
};

// Parses a log. Blank lines and lines starting with "#" are skipped; lines end in LF or CR LF.
// The first line decides the kind: with a tab, every line must be TIME<TAB>SENTENCE
// (telegram::parse_log_time) with times that never go back; without, every line is a sentence. A
// sentence starts with "$" or "!", holds printable ASCII only and, with CR LF, fits kMaxSentence
// (telegram::kLongestSentence when it has the composer's layout); it ends in "*HH" whose XOR
// matches. A sentence that breaks these rules is a bad line (BadKind), dealt with as `bad` says;
// a timed log's own layout (its tabs and times) is never let through.
ReplayLog parse_replay_log(std::string_view content, BadLines bad);

// Reads `name` ("-": standard input) whole, at most `limit` bytes, and parses it. The error names
// the file.
ReplayLog read_replay_log(const std::string& name, BadLines bad, std::size_t limit = kReplayLimit);

}  // namespace feed::inputs
