/*
 * Sets replayed sentences to the time they are sent, and schedules a log's lines. retime_sentence
 * rewrites the span that telegram::time_field_span finds. When there is none, it rewrites a
 * standard sentence whose formatter appears in kRetimedSentences, setting its time field and,
 * where the shape allows, its date. ReplaySchedule works out every line's offset from the first
 * line when it is built. Each call to next() then gives the wait before one line and that line's
 * index, starting again at the end when looping.
 */
#include "feed/core/replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "feed/core/epochs.h"

namespace feed::core {

namespace {

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// "HHMMSS" with as many decimals as `field` had, truncated so that it never runs into the next
// second (and day) that the date does not show; `field` when it is not HHMMSS[.d...].
std::string time_text(std::string_view field, std::int64_t ns_of_day) {
    // Example: field "123456.78" with ns_of_day 3661.5 s gives "010101.50". The decimals are the
    // leading digits of the nanoseconds, cut and not rounded, so 23:59:59.999 never shows as the
    // next second; decimals past nine are zeros.
    const std::size_t dot = field.find('.');
    const std::string_view whole = field.substr(0, dot);
    const std::string_view decimals =
        dot == std::string_view::npos ? std::string_view{} : field.substr(dot + 1);
    // An empty field or one not in HHMMSS[.d...] shape comes back unchanged.
    if (whole.size() != 6 || !all_digits(whole) ||
        (dot != std::string_view::npos && !all_digits(decimals))) {
        return std::string(field);
    }
    const std::int64_t seconds = ns_of_day / 1000000000;
    // Sixteen bytes hold the six-digit time or the nine-digit nanoseconds with their terminator;
    // ns_of_day below one day keeps the hours within two digits.
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    std::string out(text);
    if (dot != std::string_view::npos) {
        std::snprintf(text, sizeof text, "%09lld", static_cast<long long>(ns_of_day % 1000000000));
        out += '.';
        for (std::size_t i = 0; i < decimals.size(); ++i) {
            out += i < 9 ? text[i] : '0';
        }
    }
    return out;
}

// Keeps the last two decimal digits: 2024 gives "24", and 2024 / 100 gives "20".
std::string two_digits(unsigned value) {
    const char text[] = {static_cast<char>('0' + value / 10 % 10),
                         static_cast<char>('0' + value % 10), '\0'};
    return text;
}

// The fields of a standard sentence's body, "$" and "*HH" left out: the address first.
std::vector<std::string> split_fields(std::string_view body) {
    // Splits at every comma and keeps empty fields, and the vector always holds at least one
    // field, so front() is always valid. With no comma left, comma - from is huge and substr takes
    // the rest.
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = body.find(',', from);
        fields.emplace_back(body.substr(from, comma - from));
        if (comma == std::string_view::npos) {
            return fields;
        }
        from = comma + 1;
    }
}

// The address must be five characters: an uppercase letter, then an uppercase letter or a digit,
// then the three-character formatter, which is looked up in kRetimedSentences.
const RetimedSentence* retimed_kind(std::string_view address) {
    if (address.size() != 5 || !is_upper(address[0]) ||
        !(is_upper(address[1]) || is_digit(address[1]))) {
        return nullptr;
    }
    for (const RetimedSentence& kind : kRetimedSentences) {
        if (address.substr(2) == kind.formatter) {
            return &kind;
        }
    }
    return nullptr;
}

std::string retime_standard(std::string_view sentence, std::int64_t utc_ns) {
    // A line that does not start with '$' comes back unchanged.
    if (sentence.empty() || sentence.front() != '$') {
        return std::string(sentence);
    }
    // A line whose frame is broken (kept by --keep-bad) is sent as it is.
    const std::size_t star = telegram::checksum_star(sentence);
    // A '*' that checksum_star does not accept marks a broken frame. When there is no '*' at all,
    // star is npos and the body runs to the end of the line.
    if (star == std::string_view::npos && sentence.find('*') != std::string_view::npos) {
        return std::string(sentence);
    }
    std::vector<std::string> fields = split_fields(sentence.substr(1, star - 1));
    const RetimedSentence* kind = retimed_kind(fields.front());
    // A known sentence with too few fields to reach its time field is sent as it is.
    if (kind == nullptr || fields.size() <= kind->time_field) {
        return std::string(sentence);
    }
    // One reading of the clock for both, so that a sentence sent at midnight is one instant.
    const std::int64_t day =
        utc_ns >= 0 ? utc_ns / telegram::kNanosPerDay : (utc_ns + 1) / telegram::kNanosPerDay - 1;
    const std::int64_t ns_of_day = utc_ns - day * telegram::kNanosPerDay;
    // Counts days from the epoch and converts them to a civil year, month and day.
    const std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::days{static_cast<int>(day)}}};
    const unsigned year = static_cast<unsigned>(static_cast<int>(date.year()));
    const unsigned month = static_cast<unsigned>(date.month());
    const unsigned day_of_month = static_cast<unsigned>(date.day());

    // A copy taken before any rewrite: when rewriting changes no field, the original line is
    // returned byte for byte, checksum included.
    const std::vector<std::string> before = fields;
    std::string& time = fields[kind->time_field];
    time = time_text(time, ns_of_day);
    // Each date field is rewritten only when the whole date is there in its shape.
    const auto digits_at = [&fields](std::size_t field, std::size_t count) {
        return fields.size() > field && fields[field].size() == count && all_digits(fields[field]);
    };
    const std::size_t at = kind->date_field;
    // Example: 5 March 2024 gives "050324" in Ddmmyy, or "05", "03", "2024" across three fields in
    // DdMmYyyy.
    if (kind->date == DateLayout::Ddmmyy && digits_at(at, 6)) {
        fields[at] = two_digits(day_of_month) + two_digits(month) + two_digits(year);
    } else if (kind->date == DateLayout::DdMmYyyy && digits_at(at, 2) && digits_at(at + 1, 2) &&
               digits_at(at + 2, 4)) {
        fields[at] = two_digits(day_of_month);
        fields[at + 1] = two_digits(month);
        fields[at + 2] = two_digits(year / 100) + two_digits(year);
    }
    if (fields == before) {
        return std::string(sentence);
    }
    std::string body = "$";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        body += (i == 0 ? "" : ",") + fields[i];
    }
    // A sentence that came without a checksum goes out without one; only one that had a star is
    // closed again.
    if (star == std::string_view::npos) {
        return body;
    }
    telegram::close_sentence(body);
    return body;
}

}  // namespace

// The time span is replaced by the time of day at utc_ns on `base`. The rest up to '*' is kept,
// and everything from '*' on is dropped before close_sentence.
std::string retime_sentence(std::string_view sentence, std::int64_t utc_ns,
                            telegram::TimeBase base) {
    const auto field = telegram::time_field_span(sentence);
    if (!field) {
        return retime_standard(sentence, utc_ns);
    }
    std::string body(sentence.substr(0, field->begin));
    body += telegram::format_fixed2(telegram::time_value(telegram::time_of_day_at(utc_ns, base)),
                                    static_cast<int>(telegram::kTimeFieldWidth));
    // When there is no '*', find gives npos and the subtraction makes substr take the rest of the
    // line.
    body += sentence.substr(field->end, sentence.find('*', field->end) - field->end);
    telegram::close_sentence(body);
    return body;
}

// A log counts as timed when it is a Timed log or when `epochs` is set. A Plain log with epochs
// takes its offsets from epoch_offsets. The other logs measure each line from the first line's
// time, or use all zeros when untimed.
ReplaySchedule::ReplaySchedule(const inputs::ReplayLog& log, double speed, bool loop, bool epochs)
    : speed_(speed), timed_(log.kind == inputs::LogKind::Timed || epochs), loop_(loop) {
    if (epochs && log.kind == inputs::LogKind::Plain) {
        times_ = epoch_offsets(log.lines);
        return;
    }
    for (const inputs::LogLine& line : log.lines) {
        times_.push_back(timed_ ? line.time_ns - log.lines.front().time_ns : 0);
    }
}

// Example: 1000 ms at speed 2 gives 500000000 ns.
std::chrono::nanoseconds ReplaySchedule::period_gap(std::chrono::milliseconds period) const {
    return std::chrono::nanoseconds(
        std::llround(static_cast<double>(period.count()) * 1e6 / speed_));
}

// Example: offsets 0, 1 s and 2 s at speed 3 give 0, 333333333 and 666666667. The gaps are
// 333333333 and 333333334, and they add up to the scaled total.
std::int64_t ReplaySchedule::scaled(std::size_t index) const {
    // From the first line, not from the one before, so that rounding never adds up.
    return static_cast<std::int64_t>(std::llround(static_cast<double>(times_[index]) / speed_));
}

std::optional<ReplaySchedule::Due> ReplaySchedule::next(std::chrono::milliseconds period) {
    if (times_.empty()) {
        return std::nullopt;
    }
    std::chrono::nanoseconds gap{0};
    if (index_ >= times_.size()) {
        if (!loop_) {
            return std::nullopt;
        }
        index_ = 0;
        gap = period_gap(period);
    } else if (begun_) {
        gap = timed_ ? std::chrono::nanoseconds(scaled(index_) - scaled(index_ - 1))
                     : period_gap(period);
    }
    begun_ = true;
    return Due{gap, index_++};
}

}  // namespace feed::core
