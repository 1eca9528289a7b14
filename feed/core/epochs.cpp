#include "feed/core/epochs.h"

#include <array>
#include <utility>

#include "feed/core/replay.h"
#include "telegram/time_field.h"

namespace feed::core {
namespace {

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The `index`th comma-separated field (0: the address), up to the checksum.
std::optional<std::string_view> field(std::string_view sentence, int index) {
    const std::size_t star = sentence.rfind('*');
    std::string_view rest = sentence.substr(0, star);
    for (int i = 0; i < index; ++i) {
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(comma + 1);
    }
    return rest.substr(0, rest.find(','));
}

// HHMMSS[.fraction] to nanoseconds since midnight; a leap second's 60 is taken.
std::optional<std::int64_t> read_hhmmss(std::string_view text) {
    if (text.size() < 6) {
        return std::nullopt;
    }
    std::array<int, 3> parts{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!is_digit(text[2 * i]) || !is_digit(text[2 * i + 1])) {
            return std::nullopt;
        }
        parts[i] = (text[2 * i] - '0') * 10 + (text[2 * i + 1] - '0');
    }
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 60) {
        return std::nullopt;
    }
    std::int64_t ns = ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000000000LL;
    std::string_view fraction = text.substr(6);
    if (!fraction.empty()) {
        if (fraction.front() != '.') {
            return std::nullopt;
        }
        fraction.remove_prefix(1);
        std::int64_t scale = 100000000;
        for (const char c : fraction) {
            if (!is_digit(c)) {
                return std::nullopt;
            }
            ns += (c - '0') * scale;
            scale /= 10;
        }
    }
    return ns;
}

}  // namespace

std::optional<std::int64_t> sentence_time_of_day(std::string_view sentence) {
    if (const auto span = telegram::time_field_span(sentence)) {
        return read_hhmmss(sentence.substr(span->begin, span->end - span->begin));
    }
    const std::optional<std::string_view> address = field(sentence, 0);
    // "$" or "!", a talker of two letters, the type of three.
    if (!address || address->size() != 6) {
        return std::nullopt;
    }
    // The sentences whose time --retime rewrites mark the epochs, so that a retimed log keeps
    // them.
    for (const RetimedSentence& type : kRetimedSentences) {
        if (address->substr(3) == type.formatter) {
            const std::optional<std::string_view> time =
                field(sentence, static_cast<int>(type.time_field));
            return time ? read_hhmmss(*time) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<std::int64_t> epoch_offsets(const std::vector<inputs::LogLine>& lines) {
    std::vector<std::int64_t> offsets;
    offsets.reserve(lines.size());
    std::optional<std::int64_t> last;  // the time of day of the epoch going out
    std::int64_t offset = 0;
    for (const inputs::LogLine& line : lines) {
        if (const std::optional<std::int64_t> time = sentence_time_of_day(line.sentence)) {
            if (last) {
                std::int64_t step = *time - *last;
                if (step < -telegram::kNanosPerDay / 2) {
                    step += telegram::kNanosPerDay;
                }
                if (step > 0) {
                    offset += step;
                    last = time;
                }
            } else {
                last = time;
            }
        }
        offsets.push_back(offset);
    }
    if (!last) {
        offsets.clear();
    }
    return offsets;
}

}  // namespace feed::core
