// The kernel's <asm/termbits.h> declares its own struct termios and flag macros, which clash with
// glibc's <termios.h>; termios2 (TCGETS2/TCSETS2 with BOTHER) exists only there, and it is the only
// way to set a rate such as 128000 or 256000 that has no B-constant. So this file stays alone and
// never includes <termios.h>.
#include "platform/termios2_ioctl.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace platform {
namespace {

// A rate with a B-constant is set with it, so that tools that read only c_cflag (stty, setserial,
// older programs) see it; BOTHER carries only the others. 0: no constant.
tcflag_t standard_rate(std::uint32_t speed) {
    static constexpr struct {
        std::uint32_t speed;
        tcflag_t flag;
    } kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& rate : kRates) {
        if (rate.speed == speed) {
            return rate.flag;
        }
    }
    return 0;
}

}  // namespace

SysError read_termios2(int fd, TermiosImage& out) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) {
        return {"ioctl(TCGETS2)", errno, errno == ENOTTY ? "not a serial device" : ""};
    }
    out.iflag = t.c_iflag;
    out.oflag = t.c_oflag;
    out.cflag = t.c_cflag;
    out.lflag = t.c_lflag;
    std::copy_n(t.c_cc, std::min<std::size_t>(NCCS, out.cc.size()), out.cc.begin());
    out.speed = t.c_ospeed;
    return {};
}

SysError write_termios2(int fd, const TermiosImage& image) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) {
        return {"ioctl(TCGETS2)", errno, "the line settings cannot be read"};
    }
    t.c_iflag = image.iflag;
    t.c_oflag = image.oflag;
    t.c_lflag = image.lflag;
    // The input rate follows the output rate when its field in c_cflag is zero.
    const tcflag_t rate = standard_rate(image.speed);
    t.c_cflag = (image.cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | (rate != 0 ? rate : BOTHER);
    t.c_ispeed = image.speed;
    t.c_ospeed = image.speed;
    std::copy_n(image.cc.begin(), std::min<std::size_t>(NCCS, image.cc.size()), t.c_cc);
    if (ioctl(fd, TCSETS2, &t) != 0) {
        return {"ioctl(TCSETS2)", errno, "the device refuses these line settings"};
    }
    // A driver whose chip cannot make the rate may keep the old one and still report success.
    struct termios2 now {};
    if (ioctl(fd, TCGETS2, &now) != 0) {
        return {"ioctl(TCGETS2)", errno, "the line settings cannot be read back"};
    }
    if (std::string why = speed_mismatch(image.speed, now.c_ospeed); !why.empty()) {
        return {"ioctl(TCSETS2)", 0, std::move(why)};
    }
    return {};
}

}  // namespace platform
