/*
 * Checks and gathers the lines of a replay log. parse_replay_log runs the content through
 * read_lines. The first line that reaches the handler fixes the log's kind: timed when it holds a
 * tab, plain otherwise. Each sentence is judged by sentence_problem, and the BadLines policy
 * decides whether the problem refuses the log, leaves the line out and counts it, or lets it
 * through. read_replay_log adds only the file reading and "--replay" in front of errors.
 */
#include "feed/inputs/replay_log.h"

#include "feed/inputs/input_file.h"
#include "feed/inputs/line_reader.h"
#include "telegram/quote_text.h"
#include "telegram/time_field.h"

namespace feed::inputs {
namespace {

// The longest `sentence` may be with CR LF, and the rule that says so.
std::pair<std::size_t, std::string> longest_allowed(std::string_view sentence) {
    // The feeder's own sentences may be longer than NMEA allows: it replays what it records.
    if (telegram::has_composer_layout(sentence)) {
        return {telegram::kLongestSentence, "the feeder's longest sentence"};
    }
    return {kMaxSentence, "NMEA 0183's"};
}

struct Problem {
    BadKind kind;
    std::string why;
};

// What is wrong with one sentence; nullopt when nothing.
std::optional<Problem> sentence_problem(std::string_view sentence) {
    // Checks run in the order framing, junk, length, checksum. A line is reported under the first
    // kind it breaks.
    if (sentence.empty() || (sentence.front() != '$' && sentence.front() != '!')) {
        return Problem{BadKind::Framing, "not a sentence (it must start with $ or !)"};
    }
    for (const char c : sentence) {
        if (c < 0x20 || c > 0x7E) {
            return Problem{BadKind::Junk, "a character that is not printable ASCII"};
        }
    }
    // The +2 counts the CR LF. An 81-character sentence is 83 with them, which is over NMEA's 82.
    if (const auto [longest, rule] = longest_allowed(sentence); sentence.size() + 2 > longest) {
        return Problem{BadKind::Length, std::to_string(sentence.size() + 2) +
                                            " characters with CR LF, over " + rule + " " +
                                            std::to_string(longest)};
    }
    const std::size_t star = telegram::checksum_star(sentence);
    const auto stated = star == std::string_view::npos
                            ? std::nullopt
                            : telegram::read_checksum_hex(sentence.substr(star + 1));
    if (!stated) {
        // With no stated checksum, any "*" in the sentence marks it as a framing fault rather than
        // a missing checksum.
        if (sentence.find('*') != std::string_view::npos) {
            return Problem{BadKind::Framing, "a \"*\" not followed by two hex digits at its end"};
        }
        return Problem{BadKind::Checksum, "no checksum *HH at its end"};
    }
    const int sum = telegram::telegram_checksum(sentence, star);
    if (stated != sum) {
        // Printable and bounded: checked above.
        return Problem{BadKind::Checksum, "checksum " + std::string(sentence.substr(star + 1)) +
                                              " does not match " + telegram::checksum_hex(sum)};
    }
    return std::nullopt;
}

}  // namespace

std::string_view bad_kind_name(BadKind kind) {
    switch (kind) {
        case BadKind::Checksum:
            return "checksum";
        case BadKind::Length:
            return "length";
        case BadKind::Framing:
            return "framing";
        case BadKind::Junk:
            return "junk";
    }
    // Reached only when kind holds a value that none of the cases name.
    return "junk";
}

ReplayLog parse_replay_log(std::string_view content, BadLines bad) {
    ReplayLog log;
    std::optional<LogKind> kind;
    const std::string error = read_lines(content, [&](const InputLine& line) -> std::string {
        const std::size_t tab = line.text.find('\t');
        if (!kind) {
            // Only the first line that reaches the handler decides the kind. Blank and comment
            // lines never reach it.
            kind = tab == std::string_view::npos ? LogKind::Plain : LogKind::Timed;
        }
        LogLine entry;
        entry.line = line.number;
        std::string_view sentence = line.text;
        if (*kind == LogKind::Timed) {
            if (tab == std::string_view::npos) {
                return "no tab: the log's first line made it TIME<TAB>SENTENCE";
            }
            const std::string_view stamp = line.text.substr(0, tab);
            const auto time = telegram::parse_log_time(stamp);
            if (!time) {
                return "the time " + telegram::quote_text(stamp) +
                       " is neither ISO 8601 nor a number of seconds";
            }
            // Equal times pass. The time is compared with the last kept line, so a line skipped as
            // bad is never the reference.
            if (!log.lines.empty() && *time < log.lines.back().time_ns) {
                return "the time goes back";
            }
            entry.time_ns = *time;
            sentence = line.text.substr(tab + 1);
        }
        std::optional<Problem> problem;
        // A tab in a plain log is a bad line like any other: it is refused, skipped or, under
        // Keep, sent with its tab.
        if (*kind == LogKind::Plain && tab != std::string_view::npos) {
            problem = Problem{BadKind::Junk, "a tab in a plain log (its first line has none)"};
        } else if (bad != BadLines::Keep) {
            problem = sentence_problem(sentence);
        }
        if (problem && bad == BadLines::Refuse) {
            return problem->why;
        }
        if (problem && bad == BadLines::Skip) {
            // The post-increment tests the old count, so only the first line of each kind is
            // recorded. first_skipped therefore holds at most four entries, in the order the kinds
            // first appear.
            if (log.skipped[static_cast<std::size_t>(problem->kind)]++ == 0) {
                log.first_skipped.push_back(SkippedLine{problem->kind, line.number,
                                                        std::move(problem->why),
                                                        telegram::quote_text(sentence)});
            }
            return {};
        }
        entry.sentence = std::string(sentence);
        log.lines.push_back(std::move(entry));
        return {};
    });
    log.kind = kind.value_or(LogKind::Plain);
    if (!error.empty()) {
        // The lines gathered before a refusal are dropped, so no part of a refused log is sent.
        log.lines.clear();
        log.error = error;
    } else if (log.lines.empty()) {
        // A log in which every line was skipped also ends here. Its skipped counts are set but
        // lines is empty.
        log.error = "no lines to send";
    }
    return log;
}

ReplayLog read_replay_log(const std::string& name, BadLines bad, std::size_t limit) {
    return parse_input_file("--replay", name, limit, [bad](std::string_view content) {
        return parse_replay_log(content, bad);
    });
}

}  // namespace feed::inputs
