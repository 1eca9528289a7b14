/*
 * Converts between instants in nanoseconds since the epoch and the time of day a sentence carries,
 * reads the start time "HHMMSS[.ss]" and log stamps in ISO 8601 or plain seconds, and finds the
 * next point of the aligned sending grid. The parsers share digits() and fraction_ns(), which read
 * fixed-width fields and fractions by hand, with no locale involved. Every time of day is reduced
 * with floor_mod, so instants before the epoch still fall within one day. Only wall_clock and
 * utc_offset_seconds consult Qt; the rest is arithmetic.
 */
#include "telegram/time_field.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>

#include "telegram/numbers.h"

namespace telegram {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

// Unlike %, the result lies in [0, modulus) for a negative value too: floor_mod(-1, kMillisPerDay)
// gives 86399999, which is 23:59:59.999.
std::int64_t floor_mod(std::int64_t value, std::int64_t modulus) {
    const std::int64_t rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

// Exactly `count` decimal digits at the start of `text`, as a number within [low, high].
std::optional<int> digits(std::string_view text, std::size_t count, int low, int high) {
    if (text.size() < count) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// A fraction in front of `rest` ("." and digits, those past the ninth ignored) as nanoseconds, 0
// when there is none; `rest` moves past it. nullopt for a "." without digits.
std::optional<std::int64_t> fraction_ns(std::string_view& rest) {
    // With no "." there is no fraction, and `rest` stays where it was.
    if (!rest.starts_with('.')) {
        return 0;
    }
    const std::string_view text = rest.substr(1);
    std::size_t n = 0;
    std::int64_t value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        if (n < 9) {
            value = value * 10 + (text[n] - '0');
        }
        ++n;
    }
    if (n == 0) {
        return std::nullopt;
    }
    // Scales the digits read to nanoseconds: ".25" reads 25 over two digits, and multiplying by 10
    // seven more times gives 250000000.
    for (std::size_t i = n; i < 9; ++i) {
        value *= 10;
    }
    rest = text.substr(n);
    return value;
}

std::optional<std::int64_t> zone_offset_seconds(std::string_view zone) {
    if (zone.empty() || zone == "Z") {
        return 0;
    }
    if (zone.front() != '+' && zone.front() != '-') {
        return std::nullopt;
    }
    const int sign = zone.front() == '-' ? -1 : 1;
    zone.remove_prefix(1);
    const auto hours = digits(zone, 2, 0, 23);
    if (!hours) {
        return std::nullopt;
    }
    zone.remove_prefix(2);
    // The ":" is optional, so "+01:30" and "+0130" both give 5400. The size check then rejects
    // anything after the minutes.
    if (zone.starts_with(':')) {
        zone.remove_prefix(1);
    }
    const auto minutes = digits(zone, 2, 0, 59);
    if (!minutes || zone.size() != 2) {
        return std::nullopt;
    }
    return sign * (*hours * 3600 + *minutes * 60);
}

std::optional<std::int64_t> parse_iso8601(std::string_view text) {
    using namespace std::chrono;
    // Each substr start is clipped to the size, because substr throws when its start is past the
    // end. The size check below guards the reads at positions 4 to 16.
    const auto y = digits(text, 4, 0, 9999);
    const auto mo = digits(text.substr(std::min<std::size_t>(5, text.size())), 2, 1, 12);
    const auto d = digits(text.substr(std::min<std::size_t>(8, text.size())), 2, 1, 31);
    if (!y || !mo || !d || text.size() < 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto h = digits(text.substr(11), 2, 0, 23);
    const auto mi = digits(text.substr(14), 2, 0, 59);
    const auto s = digits(text.substr(17), 2, 0, 60);
    // date.ok() rejects days the month lacks, such as February 30. A second of 60 passes and folds
    // into the next minute below.
    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                              day(static_cast<unsigned>(*d))};
    if (!h || !mi || !s || !date.ok()) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(19);
    const auto fraction = fraction_ns(rest);
    if (!fraction) {
        return std::nullopt;
    }
    const auto offset = zone_offset_seconds(rest);
    if (!offset) {
        return std::nullopt;
    }
    const std::int64_t days = sys_days(date).time_since_epoch().count();
    // The offset is subtracted to reach UTC: "2026-01-01T12:00:00+02:00" is 10:00 UTC.
    const std::int64_t seconds = days * 86400 + *h * 3600 + *mi * 60 + *s - *offset;
    return seconds * kNanosPerSecond + *fraction;
}

std::optional<std::int64_t> parse_seconds(std::string_view text) {
    // Without a ".", find gives npos, which min turns into the whole text.
    const std::size_t point = std::min(text.find('.'), text.size());
    const auto whole = read_unsigned_number(text.substr(0, point));
    // Beyond about 292 years the nanoseconds would overflow.
    if (!whole || *whole > 9000000000) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(point);
    const auto fraction = fraction_ns(rest);
    // Anything left after the fraction, such as a unit or a blank, makes the text malformed.
    if (!fraction || !rest.empty()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*whole) * kNanosPerSecond + *fraction;
}

}  // namespace

std::optional<std::int64_t> parse_start_time(std::string_view text) {
    const auto h = digits(text, 2, 0, 23);
    const auto m = digits(text.substr(std::min<std::size_t>(2, text.size())), 2, 0, 59);
    const auto s = digits(text.substr(std::min<std::size_t>(4, text.size())), 2, 0, 59);
    if (!h || !m || !s) {
        return std::nullopt;
    }
    std::int64_t ms = (*h * 3600 + *m * 60 + *s) * std::int64_t{1000};
    std::string_view rest = text.substr(6);
    if (rest.empty()) {
        return ms;
    }
    // Only ".s" or ".ss" may follow the six digits.
    if (rest.front() != '.' || rest.size() < 2 || rest.size() > 3) {
        return std::nullopt;
    }
    const auto hundredths = digits(rest.substr(1), rest.size() - 1, 0, 99);
    if (!hundredths) {
        return std::nullopt;
    }
    // One digit counts tenths and two count hundredths: ".5" adds 500 ms and ".25" adds 250 ms.
    return ms + *hundredths * (rest.size() == 2 ? 100 : 10);
}

telegram::LocalTime time_of_day_from_ms(std::int64_t ms) {
    ms = floor_mod(ms, kMillisPerDay);
    const auto seconds = static_cast<int>(ms / 1000);
    return telegram::LocalTime{seconds / 3600, seconds / 60 % 60, seconds % 60,
                               static_cast<int>(ms % 1000)};
}

telegram::LocalTime fixed_clock_time(std::int64_t start_ms, std::uint64_t n,
                                     std::chrono::milliseconds period) {
    // Modulo first, so that no count of sentences can overflow the product.
    const auto steps = static_cast<std::int64_t>(n % static_cast<std::uint64_t>(kMillisPerDay));
    // With both factors below one day in milliseconds, the product stays under about 7.5e15.
    // Example: a start of 235959000 with n = 1 and a 2000 ms period gives 86401000, which
    // time_of_day_from_ms wraps to 00:00:01.000.
    const std::int64_t step = period.count() % kMillisPerDay;
    return time_of_day_from_ms(start_ms + (steps * step) % kMillisPerDay);
}

std::int64_t utc_offset_seconds(std::int64_t utc_ns, TimeBase base) {
    if (base == TimeBase::Utc) {
        return 0;
    }
    // The offset is taken at that instant, so a daylight-saving change in between is applied.
    const qint64 ms = utc_ns / kNanosPerMilli;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc();
}

telegram::LocalTime time_of_day_at(std::int64_t utc_ns, TimeBase base) {
    const std::int64_t local_ns = utc_ns + utc_offset_seconds(utc_ns, base) * kNanosPerSecond;
    return time_of_day_from_ms(floor_mod(local_ns, kNanosPerDay) / kNanosPerMilli);
}

telegram::Clock wall_clock(TimeBase base) {
    if (base == TimeBase::Local) {
        return telegram::local_wall_clock;
    }
    return [] {
        const QTime now = QDateTime::currentDateTimeUtc().time();
        return telegram::LocalTime{now.hour(), now.minute(), now.second(), now.msec()};
    };
}

std::int64_t next_grid_point(std::int64_t after_ns, std::int64_t offset_seconds,
                             std::int64_t period_ns, std::int64_t phase_ns) {
    // Moves into the clock of day, finds that clock's midnight, then steps to the grid point after
    // it. Example: period 2 s, phase 0.5 s, 3.2 s into the day gives 0.5 + 2 * 2 = 4.5 s.
    const std::int64_t shifted = after_ns + offset_seconds * kNanosPerSecond;
    const std::int64_t into_day = floor_mod(shifted, kNanosPerDay);
    const std::int64_t midnight = shifted - into_day;
    std::int64_t point = phase_ns;
    if (into_day >= phase_ns) {
        point = phase_ns + ((into_day - phase_ns) / period_ns + 1) * period_ns;
    }
    // Past the day's end the grid starts again at the next midnight, so the point becomes the
    // phase of the following day.
    if (point >= kNanosPerDay) {
        point = kNanosPerDay + phase_ns;
    }
    // Returns from the shifted clock of day to UTC nanoseconds.
    return midnight + point - offset_seconds * kNanosPerSecond;
}

std::string iso8601_utc(std::int64_t utc_ns) {
    using namespace std::chrono;
    // Floors the day index, so an instant before the epoch falls on the day before it.
    const std::int64_t days = (utc_ns - floor_mod(utc_ns, kNanosPerDay)) / kNanosPerDay;
    const year_month_day date{sys_days(std::chrono::days(days))};
    const std::int64_t micros = floor_mod(utc_ns, kNanosPerDay) / 1000;
    const std::int64_t seconds = micros / 1000000;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<int>(micros % 1000000));
    return text;
}

std::optional<std::int64_t> parse_log_time(std::string_view text) {
    // A stamp of at least 19 characters with "-" after four digits is read as ISO 8601. Anything
    // else, such as "1702389909.25", is read as seconds.
    if (text.size() >= 19 && text[4] == '-') {
        return parse_iso8601(text);
    }
    return parse_seconds(text);
}

}  // namespace telegram
