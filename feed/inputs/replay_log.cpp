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

// What is wrong with one sentence, "" when nothing.
std::string sentence_problem(std::string_view sentence, bool keep_bad) {
    if (sentence.empty() || (sentence.front() != '$' && sentence.front() != '!')) {
        return "not a sentence (it must start with $ or !)";
    }
    if (const auto [longest, rule] = longest_allowed(sentence);
        !keep_bad && sentence.size() + 2 > longest) {
        return std::to_string(sentence.size() + 2) + " characters with CR LF, over " + rule + " " +
               std::to_string(longest);
    }
    for (const char c : sentence) {
        if (c < 0x20 || c > 0x7E) {
            return "a character that is not printable ASCII";
        }
    }
    if (keep_bad) {
        return {};
    }
    const std::size_t star = telegram::checksum_star(sentence);
    if (star == std::string_view::npos) {
        return "no checksum *HH at its end";
    }
    const auto stated = telegram::read_checksum_hex(sentence.substr(star + 1));
    const int sum = telegram::telegram_checksum(sentence, star);
    if (stated != sum) {
        // Printable and bounded: checked above.
        return "checksum " + std::string(sentence.substr(star + 1)) + " does not match " +
               telegram::checksum_hex(sum);
    }
    return {};
}

}  // namespace

ReplayLog parse_replay_log(std::string_view content, bool keep_bad) {
    ReplayLog log;
    std::optional<LogKind> kind;
    const std::string error = read_lines(content, [&](const InputLine& line) -> std::string {
        const std::size_t tab = line.text.find('\t');
        if (!kind) {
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
            if (!log.lines.empty() && *time < log.lines.back().time_ns) {
                return "the time goes back";
            }
            entry.time_ns = *time;
            sentence = line.text.substr(tab + 1);
        } else if (tab != std::string_view::npos) {
            return "a tab in a plain log (its first line has none)";
        }
        if (std::string problem = sentence_problem(sentence, keep_bad); !problem.empty()) {
            return problem;
        }
        entry.sentence = std::string(sentence);
        log.lines.push_back(std::move(entry));
        return {};
    });
    log.kind = kind.value_or(LogKind::Plain);
    if (!error.empty()) {
        log.lines.clear();
        log.error = error;
    } else if (log.lines.empty()) {
        log.error = "no lines to send";
    }
    return log;
}

ReplayLog read_replay_log(const std::string& name, bool keep_bad, std::size_t limit) {
    return parse_input_file("--replay", name, limit, [keep_bad](std::string_view content) {
        return parse_replay_log(content, keep_bad);
    });
}

}  // namespace feed::inputs
