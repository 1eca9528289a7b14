#include "feed/inputs/replay_log.h"

#include "feed/inputs/input_file.h"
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
    const auto fail = [&log](std::size_t at, const std::string& problem) {
        log.lines.clear();
        log.error = "line " + std::to_string(at) + ": " + problem;
        return log;
    };
    for (const auto& [number, line] : content_lines(content)) {
        const std::size_t tab = line.find('\t');
        if (!kind) {
            kind = tab == std::string_view::npos ? LogKind::Plain : LogKind::Timed;
        }
        LogLine entry;
        entry.line = number;
        std::string_view sentence = line;
        if (*kind == LogKind::Timed) {
            if (tab == std::string_view::npos) {
                return fail(number, "no tab: the log's first line made it TIME<TAB>SENTENCE");
            }
            const std::string_view stamp = line.substr(0, tab);
            const auto time = telegram::parse_log_time(stamp);
            if (!time) {
                return fail(number, "the time " + telegram::quote_text(stamp) +
                                        " is neither ISO 8601 nor a number of seconds");
            }
            if (!log.lines.empty() && *time < log.lines.back().time_ns) {
                return fail(number, "the time goes back");
            }
            entry.time_ns = *time;
            sentence = line.substr(tab + 1);
        } else if (tab != std::string_view::npos) {
            return fail(number, "a tab in a plain log (its first line has none)");
        }
        if (const std::string problem = sentence_problem(sentence, keep_bad); !problem.empty()) {
            return fail(number, problem);
        }
        entry.sentence = std::string(sentence);
        log.lines.push_back(std::move(entry));
    }
    log.kind = kind.value_or(LogKind::Plain);
    if (log.lines.empty()) {
        log.error = "no lines to send";
    }
    return log;
}

ReplayLog read_replay_log(const std::string& name, bool keep_bad, std::size_t limit) {
    const InputFile file = read_input_file("--replay", name, limit);
    if (!file.error.empty()) {
        ReplayLog log;
        log.error = file.error;
        return log;
    }
    ReplayLog log = parse_replay_log(file.content, keep_bad);
    if (!log.error.empty()) {
        log.error = "--replay " + telegram::quote_text(name) + ": " + log.error;
    }
    return log;
}

}  // namespace feed::inputs
