// The one place where a device-control record becomes a termios image and back, as pure functions
// so that every setting and every refusal can be checked without a device.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial_dcb.h"

namespace platform {

// What the kernel's termios2 holds, without the kernel's header (it clashes with glibc's).
// Flag values are the same in both headers; cc indices are the kernel's (19 entries).
struct TermiosImage {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;
    std::uint32_t lflag = 0;
    std::array<std::uint8_t, 19> cc{};
    std::uint32_t speed = 0;  // bits per second, both directions
};

enum class Level : std::uint8_t { Keep, Raise, Lower };

struct Translation {
    TermiosImage image;
    Level rts = Level::Keep;  // modem lines that the record drives outside termios
    Level dtr = Level::Keep;
    std::string_view setting;  // the refused setting, e.g. "4 data bits"; empty when accepted
    std::string_view refused;  // empty when accepted; otherwise why the line cannot do it
};

// Why a UART cannot send `stop_bits` (the record's code: 0 one, 1 one and a half, 2 two) with
// `data_bits`, naming the setting; both empty when it can.
struct FrameRefusal {
    std::string_view setting;
    std::string_view reason;
};
FrameRefusal refuse_stop_bits(std::uint8_t data_bits, std::uint8_t stop_bits);

// Builds the image for `dcb` on top of `current` (bits we do not own are kept).
Translation translate(const Dcb& dcb, const TermiosImage& current);

// Reads back what an image says; members termios cannot hold come from `remembered`.
Dcb dcb_from_termios(const TermiosImage& image, const Dcb& remembered);

// Why a line asked for `asked` baud that runs at `actual` is no use, e.g. "the line runs at
// 115200 baud instead of the 128000 asked for"; empty while the two differ by at most 2 %, what
// the two ends of a UART link tolerate together.
std::string speed_mismatch(std::uint32_t asked, std::uint32_t actual);

}  // namespace platform
