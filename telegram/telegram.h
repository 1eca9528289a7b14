// The position telegram: reading the operator's numbers, printing the fields and closing the
// line with its checksum. Nothing here depends on the process locale, so a decimal comma in the
// user's settings never reaches the wire.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telegram {

enum class ReferenceFrame : std::int32_t { Bow = 1, North = 2, East = 3 };

// How each frame is told: its letter in the sentence, its caption on the panel's button and the
// word a command line or a track row gives for it.
struct FrameNames {
    ReferenceFrame frame;
    char letter;
    std::string_view caption;
    std::string_view word;
};
inline constexpr std::array<FrameNames, 3> kFrames{{{ReferenceFrame::Bow, 'H', "Proa", "proa"},
                                                    {ReferenceFrame::North, 'N', "Norte", "norte"},
                                                    {ReferenceFrame::East, 'E', "Este", "este"}}};

// Whether the sentence gives Y before X in `frame`: Norte's first coordinate is the northing.
constexpr bool sends_y_first(ReferenceFrame frame) {
    return frame == ReferenceFrame::North;
}

// The names of `frame`; a value outside the enumeration gets Bow's, as the composer treats it.
const FrameNames& names_of(ReferenceFrame frame);

// "proa", "norte", "este" in any ASCII case to the frame; nullopt for anything else.
std::optional<ReferenceFrame> frame_from_word(std::string_view word);

// The words of kFrames for a message, the last two joined by `last_joint`: "proa, norte or este".
std::string frame_words(std::string_view last_joint);

// One sentence every this long unless told otherwise, on the panel and in the feeder alike.
inline constexpr std::chrono::milliseconds kDefaultPeriod{2000};
// The feeder's longest period, and its longest jitter: one day.
inline constexpr std::chrono::milliseconds kMaxPeriod = std::chrono::days{1};

// A local time of day, hour 0-23, minute 0-59, second 0-59 (60 on a leap second), ms 0-999.
struct LocalTime {
    int hour;
    int minute;
    int second;
    int millisecond;
};

// Where the composer takes its time from; tests give a fixed one.
using Clock = std::function<LocalTime()>;

// The local wall clock (time zone and daylight saving applied), to the millisecond.
LocalTime local_wall_clock();

// Reads one number the way "%lf" does, from at most the first 19 characters of `text`: white
// space skipped, then the longest prefix that forms a decimal number (optional sign, digits with
// at most one ".", at least one digit, optional exponent). No number gives 0. The words "inf" and
// "nan" and hexadecimal notation are not numbers here. A value beyond the double range gives
// +/-infinity, one below it the nearest subnormal or 0.
double read_number(std::string_view text);

// Prints `value` as "%.2lf" does in the C locale; with `width` > 0, as "%0<width>.2lf" does
// (zeros after the sign). Infinity and NaN print as "inf", "-inf", "nan", "-nan", blank-padded.
std::string format_fixed2(double value, int width = 0);

// The time field's value: hour * 10000 + minute * 100 + second + millisecond * 0.001.
double time_value(const LocalTime& time);

// XOR of the character codes of `text` from its second character to its end. An empty text or
// a null pointer gives 0 (there is no second character to start from).
int telegram_checksum(const char* text);
// The same over the first `end` characters of `text` (the checksum of a sentence stops at "*").
int telegram_checksum(std::string_view text, std::size_t end);
// "HH": the low byte of `value` in upper-case hexadecimal, as a sentence writes its checksum.
std::string checksum_hex(int value);
// Two hexadecimal digits, either case, to their value; nullopt for anything else.
std::optional<int> read_checksum_hex(std::string_view digits);

// A sentence's frame: "$" (or "!"), the body, "*", two checksum digits, CR LF or nothing.
// Where the "*" of `line` is when it ends so; npos when it does not.
std::size_t checksum_star(std::string_view line);
// Closes `body` ("$" to its last field) with "*" and its checksum, without CR LF.
void close_sentence(std::string& body);

// The layout of the sentence compose_telegram_text writes.
inline constexpr std::string_view kSentenceHead = "$PXTQSSB,";
inline constexpr std::size_t kTimeFieldWidth = 9;  // "HHMMSS.ss"
inline constexpr std::string_view kAfterTime = ",B31,A,ExD,C,";
inline constexpr std::string_view kAfterFrame = ",F,";
inline constexpr std::string_view kSentenceTail = ",8.42,N,,";

// Where the time field of a "$PXTQSSB" sentence sits: after its head, up to the next "," or "*"
// or the end. nullopt for any other sentence.
struct FieldSpan {
    std::size_t begin;
    std::size_t end;
};
std::optional<FieldSpan> time_field_span(std::string_view sentence);

// True when `sentence` (without CR LF) is laid out as compose_telegram_text writes it: the head, a
// time field of kTimeFieldWidth, the fixed fields, a frame letter, three numbers with two
// decimals, the tail and two checksum digits, whether or not they match.
bool has_composer_layout(std::string_view sentence);

// What a sentence of the composer's layout (with CR LF or without) says of its position: X and Y
// as the composer was given them (put back in order where the frame sends Y first), each as
// printed with two decimals; nullopt for any other sentence.
struct SentPosition {
    double x;
    double y;
    double z;
    ReferenceFrame frame;
};
std::optional<SentPosition> read_sent_position(std::string_view sentence);

// The feeder's coordinates stay within this either way: every number the panel's edit holds
// without an exponent (19 digits) is inside, and the sentence stays bounded (kLongestSentence).
inline constexpr double kMaxCoordinate = 1e19;
// "-10000000000000000000.00": the longest a coordinate within kMaxCoordinate prints.
inline constexpr std::size_t kLongestCoordinate = 24;
// The longest line compose_telegram_text writes, CR LF included, for coordinates within
// kMaxCoordinate: 123 characters, beyond NMEA 0183's 82.
inline constexpr std::size_t kLongestSentence =
    kSentenceHead.size() + kTimeFieldWidth + kAfterTime.size() + 1 + kAfterFrame.size() +
    3 * kLongestCoordinate + 2 + kSentenceTail.size() + 3 + 2;

// The whole telegram for the given time, coordinates and frame, ending "*HH\r\n". It is built
// whole, whatever its length (a coordinate of 1e300 prints with more than 300 digits), so a sent
// telegram is always complete. A frame value outside the enumeration is treated as Bow.
std::string compose_telegram_text(const LocalTime& time, double x, double y, double z,
                                  ReferenceFrame frame);

// One full composition as the panel does it: reads `clock`, reads the three input texts with
// read_number and composes the telegram.
std::string compose_telegram_from_inputs(const Clock& clock, std::string_view x_text,
                                         std::string_view y_text, std::string_view z_text,
                                         ReferenceFrame frame);

}  // namespace telegram
