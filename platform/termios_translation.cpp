// Translation of the device-control record into a termios image and back. Pure, so every setting
// and every refusal is checked without a device.
#include "platform/termios_translation.h"

#include <termios.h>

namespace platform {
namespace {}  // namespace

// Codes above 2 are refused first. Code 1 is valid only with 5 data bits. Code 2 is refused with 5
// data bits, because CSTOPB gives one and a half there. Example: 8 data bits with code 1 gives the
// "1.5 stop bits" refusal.
FrameRefusal refuse_stop_bits(std::uint8_t data_bits, std::uint8_t stop_bits) {
    if (stop_bits > 2) {
        return {"stop bits", "unknown stop bits code"};
    }
    if (stop_bits == 1 && data_bits != 5) {
        return {"1.5 stop bits", "one and a half stop bits exist only with 5 data bits"};
    }
    if (stop_bits == 2 && data_bits == 5) {
        return {"2 stop bits with 5 data bits",
                "with 5 data bits the line sends one and a half stop bits, not two"};
    }
    return {};
}

namespace {

// Both views point at string literals, and an empty reason means the setting is accepted.
struct Refusal {
    std::string_view setting;
    std::string_view reason;
};

// The character frame: rate, data bits, parity and stop bits.
Refusal refuse_frame(const Dcb& dcb) {
    // The checks run in order and only the first match is reported. So 4 data bits gets its own
    // message before the general 5-to-8 range check.
    if (dcb.BaudRate == 0) {
        return {"baud rate 0", "a rate of 0 hangs the line up"};
    }
    if (dcb.ByteSize == 4) {
        return {"4 data bits", "no UART sends 4 data bits"};
    }
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) {
        return {"data bits", "the line carries 5 to 8 data bits"};
    }
    if (dcb.Parity > 4) {
        return {"parity", "unknown parity code"};
    }
    const FrameRefusal stop = refuse_stop_bits(dcb.ByteSize, dcb.StopBits);
    return {stop.setting, stop.reason};
}

// Transfer mode and the modem lines' handshakes.
Refusal refuse_handshake(const Dcb& dcb) {
    if (dcb.fBinary == 0) {
        return {"text mode", "only binary transfers are supported"};
    }
    // An fDtrControl code of 2 is refused together with DSR output flow, as DSR/DTR flow control.
    if (dcb.fOutxDsrFlow != 0 || dcb.fDtrControl == 2) {
        return {"DSR/DTR flow control", "Linux has no DSR/DTR flow control"};
    }
    if (dcb.fDsrSensitivity != 0) {
        return {"DSR sensitivity", "Linux cannot drop received bytes by the DSR line"};
    }
    if (dcb.fRtsControl == 3) {
        return {"RTS toggle", "Linux has no RTS toggle control"};
    }
    // One CRTSCTS flag drives both directions, so CTS output flow and fRtsControl 2 must be on
    // together or off together. Example: fOutxCtsFlow 1 with fRtsControl 1 is refused.
    if ((dcb.fOutxCtsFlow != 0) != (dcb.fRtsControl == 2)) {
        return {"CTS/RTS flow control", "Linux ties CTS output flow and RTS input flow together"};
    }
    return {};
}

// Empty reason when the line can do what the record asks.
Refusal refusal(const Dcb& dcb) {
    // A frame refusal takes precedence, and the handshake is checked only when the frame passes.
    const Refusal frame = refuse_frame(dcb);
    return frame.reason.empty() ? refuse_handshake(dcb) : frame;
}

// By the time translate calls this, refusal has limited ByteSize to 5 to 8, so the default case
// covers only 8.
std::uint32_t size_flag(std::uint8_t byte_size) {
    switch (byte_size) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

// Code 1 is odd, 2 even, 3 mark (CMSPAR with PARODD) and 4 space (CMSPAR alone). Any other code
// means no parity.
std::uint32_t parity_flags(std::uint8_t parity) {
    switch (parity) {
        case 1:
            return PARENB | PARODD;
        case 2:
            return PARENB;
        case 3:
            return PARENB | PARODD | CMSPAR;
        case 4:
            return PARENB | CMSPAR;
        default:
            return 0;
    }
}

// No line editing, echo, signals or CR/NL translation in either direction.
void make_raw(TermiosImage& im) {
    // Every flag that set_flow_control and set_receive_checks may set is cleared here first.
    // translate must therefore call make_raw before them, so only the flags the record asks for
    // end up set.
    im.iflag &= ~std::uint32_t{IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                               IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL};
    im.oflag &= ~std::uint32_t{OPOST};
    im.lflag &= ~std::uint32_t{ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN};
    // With VMIN and VTIME both 0, a read returns at once with whatever is buffered, possibly
    // nothing.
    im.cc[VMIN] = 0;
    im.cc[VTIME] = 0;
}

void set_frame(const Dcb& dcb, TermiosImage& im) {
    // The frame bits taken over from `current` are cleared before new ones are ORed in. Otherwise,
    // for example, CS7 left over from `current` together with a new CS5 would read back as CS7.
    im.cflag &= ~std::uint32_t{CSIZE | PARENB | PARODD | CMSPAR | CSTOPB};
    im.cflag |= CREAD | CLOCAL | size_flag(dcb.ByteSize) | parity_flags(dcb.Parity);
    if (dcb.StopBits != 0) {
        im.cflag |= CSTOPB;  // with 5 data bits the UART sends one and a half
    }
    // One speed serves both directions; write_termios2 copies it into the input and output rates.
    im.speed = dcb.BaudRate;
}

void set_flow_control(const Dcb& dcb, TermiosImage& im) {
    // Only CRTSCTS is cleared here, because make_raw has already cleared IXON and IXOFF.
    im.cflag &= ~std::uint32_t{CRTSCTS};
    if (dcb.fOutxCtsFlow != 0) {
        im.cflag |= CRTSCTS;
    }
    if (dcb.fOutX != 0) {
        im.iflag |= IXON;
    }
    if (dcb.fInX != 0) {
        im.iflag |= IXOFF;
    }
    // The XON and XOFF characters are stored even when software flow control is off, so they read
    // back unchanged.
    im.cc[VSTART] = static_cast<std::uint8_t>(dcb.XonChar);
    im.cc[VSTOP] = static_cast<std::uint8_t>(dcb.XoffChar);
}

// Parity checking and error marks; the receive filter turns the marks into ErrorChar.
void set_receive_checks(const Dcb& dcb, TermiosImage& im) {
    if (dcb.fParity != 0) {
        im.iflag |= INPCK;
    }
    if (dcb.fErrorChar != 0) {
        im.iflag |= PARMRK;
    }
}

// This is the inverse of size_flag, and any size other than CS5 to CS7 reads as 8.
std::uint8_t byte_size_of(std::uint32_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

// This is the inverse of parity_flags. Example: PARENB|PARODD|CMSPAR gives 3, and PARENB alone
// gives 2.
std::uint8_t parity_of(std::uint32_t cflag) {
    if ((cflag & PARENB) == 0) {
        return 0;
    }
    const bool odd = (cflag & PARODD) != 0;
    if ((cflag & CMSPAR) != 0) {
        return odd ? 3 : 4;
    }
    return odd ? 1 : 2;
}

void read_frame(const TermiosImage& image, Dcb& dcb) {
    dcb.BaudRate = image.speed;
    dcb.ByteSize = byte_size_of(image.cflag);
    dcb.Parity = parity_of(image.cflag);
    // CSTOPB reads back as code 1 with 5 data bits and as code 2 otherwise, mirroring set_frame.
    dcb.StopBits = (image.cflag & CSTOPB) == 0 ? 0 : dcb.ByteSize == 5 ? 1 : 2;
    dcb.fBinary = (image.lflag & ICANON) == 0 && (image.oflag & OPOST) == 0 ? 1 : 0;
}

void read_flow_control(const TermiosImage& image, Dcb& dcb) {
    const bool hardware = (image.cflag & CRTSCTS) != 0;
    dcb.fOutxCtsFlow = hardware ? 1 : 0;
    // Without CRTSCTS, a remembered RTS handshake code of 2 becomes 1, so the record does not
    // claim a handshake the line lacks. Codes 0 and 3 are kept.
    if (hardware) {
        dcb.fRtsControl = 2;
    } else if (dcb.fRtsControl == 2) {
        dcb.fRtsControl = 1;
    }
    dcb.fOutX = (image.iflag & IXON) != 0 ? 1 : 0;
    dcb.fInX = (image.iflag & IXOFF) != 0 ? 1 : 0;
    dcb.XonChar = static_cast<char>(image.cc[VSTART]);
    dcb.XoffChar = static_cast<char>(image.cc[VSTOP]);
}

}  // namespace

// On a refusal, only setting and refused are filled: the image stays default and both modem lines
// stay Keep. On acceptance, make_raw must run before the set_ steps, which only add flags.
Translation translate(const Dcb& dcb, const TermiosImage& current) {
    Translation t;
    const Refusal refused = refusal(dcb);
    if (!refused.reason.empty()) {
        t.setting = refused.setting;
        t.refused = refused.reason;
        return t;
    }
    t.image = current;
    make_raw(t.image);
    set_frame(dcb, t.image);
    set_flow_control(dcb, t.image);
    set_receive_checks(dcb, t.image);
    // fRtsControl 1 raises RTS, 0 lowers it, and 2 keeps it for CRTSCTS to drive; code 3 never
    // gets this far. For DTR, only code 1 raises the line, and any other code lowers it.
    t.rts = dcb.fRtsControl == 1 ? Level::Raise : dcb.fRtsControl == 0 ? Level::Lower : Level::Keep;
    t.dtr = dcb.fDtrControl == 1 ? Level::Raise : Level::Lower;
    return t;
}

// Members that termios cannot hold keep their remembered values, but DCBlength is always set to
// 28.
Dcb dcb_from_termios(const TermiosImage& image, const Dcb& remembered) {
    Dcb dcb = remembered;
    dcb.DCBlength = 28;
    read_frame(image, dcb);
    read_flow_control(image, dcb);
    dcb.fParity = (image.iflag & INPCK) != 0 ? 1 : 0;
    dcb.fErrorChar = (image.iflag & PARMRK) != 0 ? 1 : 0;
    return dcb;
}

// The difference is computed in 64 bits, so multiplying it by 50 cannot overflow. Example: asked
// 128000, actual 115200 gives off 12800, and 640000 > 128000 reports a mismatch. Asked 115200,
// actual 117000 gives off 1800, and 90000 <= 115200 passes.
std::string speed_mismatch(std::uint32_t asked, std::uint32_t actual) {
    const std::uint64_t off = asked > actual ? asked - actual : actual - asked;
    if (off * 50 <= asked) {
        return {};
    }
    return "the line runs at " + std::to_string(actual) + " baud instead of the " +
           std::to_string(asked) + " asked for";
}

}  // namespace platform
