// The component's properties, the device-control record built from them, and its translation to
// termios, all without a device.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/termios_translation.h"
#include "zcomm/device_control.h"
#include "zcomm/zcomm.h"
#include "zcomm/zcomm1_design.h"

namespace {

// One expected value per field, widened to std::int64_t so bit-fields, bytes, booleans and counts
// of any width compare through a single EXPECT_EQ.
struct Field {
    const char* name;
    std::int64_t actual;
    std::int64_t expected;
};

// Checks every field even after one fails, because EXPECT_EQ does not stop the test. The
// SCOPED_TRACE label names the failing field in the report.
void expect_fields(const std::vector<Field>& fields) {
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.actual, f.expected);
    }
}

// What a new component reports before any open; what its defaults do to a line is checked on a
// pseudo-terminal (zcomm.PortTest.ANewComponentOpensTheLineAsItsDefaultsSay).
TEST(ZCommProperties, NewComponentBeforeAnyOpen) {
    // A bare component with a null constructor argument and no design loaded, so every value seen
    // here is a constructor default.
    TZComm c(nullptr);
    EXPECT_EQ(c.Port, "");
    EXPECT_EQ(c.Version(), "1.0.8");
    // The ErrorChar default of 126 is '~', the same replacement character the receive-filter rows
    // below use.
    expect_fields({
        {"State", c.State(), 2},
        {"Connected", c.Connected(), 0},
        {"TimeoutReadInterval is 65535, not -1", c.TimeoutReadInterval, 65535},
        {"ErrorChar", c.ErrorChar, 126},
        {"GetQCountIn before any open", c.GetQCountIn(), 0},
        {"GetQCountOut before any open", c.GetQCountOut(), 0},
    });
    // No comm thread exists until a connection is opened.
    EXPECT_EQ(c.comm_thread(), nullptr);
    EXPECT_EQ(c.LastErrorText(), "");
}

// SetVersion is accepted but has no effect: Version() keeps returning the built-in string.
TEST(ZCommProperties, VersionReadsTheSameWhateverIsWritten) {
    TZComm c(nullptr);
    c.SetVersion("2.0");
    EXPECT_EQ(c.Version(), "1.0.8");
}

// Each operation below returns 0 on a component that was never opened. CloseConnection is the
// exception: closing a line that is not open counts as success and returns 1.
TEST(ZCommProperties, OperationsOnAClosedComponentFailWithoutActing) {
    TZComm c(nullptr);
    char buf[4];
    expect_fields({
        {"SetConnection", c.SetConnection(), 0},
        {"SetTimeouts", c.SetTimeouts(), 0},
        {"GetTimeouts", c.GetTimeouts(), 0},
        {"SetFlowCtl", c.SetFlowCtl(1), 0},
        {"ReadComm", c.ReadComm(buf, 4), 0},
        {"SetDTR", c.SetDTR(), 0},
        {"PurgeCommPort", c.PurgeCommPort(15), 0},
        {"GetTransmissionStatus", c.GetTransmissionStatus(), 0},
        {"CloseConnection", c.CloseConnection(), 1},
        {"Connected after close", c.Connected(), 0},
    });
    // GetTimeouts fails before reading anything, so the constructor's 65535 survives.
    EXPECT_EQ(c.TimeoutReadInterval, 65535) << "GetTimeouts must leave the properties alone";
}

// What the device receives for the main window's instance after 9600 8N1.
TEST(DeviceControl, MainWindowInstanceAt9600_8N1) {
    // The design loader sets the main window's property values; the four assignments after it pin
    // the line to 9600 8N1 whatever the design holds.
    TZComm c(nullptr);
    zcomm::load_zcomm1_design(c);
    c.BaudRate = 9600;
    c.Parity = no_parity;
    c.DataBits = databits8;
    c.StopBits = stop1;
    // A prior record with EofChar and EvtChar already set shows that device_control copies over
    // the fields the component does not own rather than zeroing them.
    platform::Dcb before;
    before.EofChar = 26;
    before.EvtChar = 10;
    const platform::Dcb d = zcomm::device_control(c, before);
    // Parity 0 means no parity and StopBits 0 means one stop bit. The later rows show 1 for 1.5
    // stop bits and 2 for two. fRtsControl 1 and fDtrControl 1 raise the lines, as
    // ModemLinesFollowTheRecord checks.
    expect_fields({
        {"DCBlength", d.DCBlength, 28},
        {"BaudRate", d.BaudRate, 9600},
        {"ByteSize", d.ByteSize, 8},
        {"Parity", d.Parity, 0},
        {"StopBits", d.StopBits, 0},
        {"fBinary", d.fBinary, 1},
        {"fParity", d.fParity, 0},
        {"fOutxCtsFlow", d.fOutxCtsFlow, 0},
        {"fRtsControl", d.fRtsControl, 1},
        {"fOutxDsrFlow", d.fOutxDsrFlow, 0},
        {"fDtrControl", d.fDtrControl, 1},
        {"fDsrSensitivity", d.fDsrSensitivity, 0},
        {"fTXContinueOnXoff", d.fTXContinueOnXoff, 0},
        {"fOutX", d.fOutX, 0},
        {"fInX", d.fInX, 0},
        {"fErrorChar", d.fErrorChar, 1},
        {"fNull", d.fNull, 0},
        {"fAbortOnError", d.fAbortOnError, 0},
        {"XonLim", d.XonLim, 150},
        {"XoffLim", d.XoffLim, 150},
        {"XonChar", d.XonChar, 17},
        {"XoffChar", d.XoffChar, 19},
        {"ErrorChar", d.ErrorChar, 126},
        {"EofChar kept from the device", d.EofChar, 26},
        {"EvtChar kept from the device", d.EvtChar, 10},
    });
    // The timeouts come from the component alone, not from any prior record. Queue sizes are read
    // straight from the properties because the timeouts record does not carry them.
    const platform::CommTimeouts t = zcomm::comm_timeouts(c);
    expect_fields({
        {"ReadIntervalTimeout", t.ReadIntervalTimeout, 65535},
        {"ReadTotalTimeoutMultiplier", t.ReadTotalTimeoutMultiplier, 1},
        {"ReadTotalTimeoutConstant", t.ReadTotalTimeoutConstant, 5000},
        {"WriteTotalTimeoutMultiplier", t.WriteTotalTimeoutMultiplier, 1},
        {"WriteTotalTimeoutConstant", t.WriteTotalTimeoutConstant, 5000},
        {"InputQueueSize", c.InputQueueSize, 1024},
        {"OutputQueueSize", c.OutputQueueSize, 1024},
    });
    // An all-default termios image is enough for translate to accept this record; an empty refused
    // string means accepted.
    const platform::Translation tr = platform::translate(d, platform::TermiosImage{});
    EXPECT_TRUE(tr.refused.empty()) << tr.refused;
}

// A termios image as a fresh terminal has it: line editing, echo and translations on.
platform::TermiosImage cooked() {
    // The image starts with parity, 7 data bits, canonical input and output processing all on. A
    // row only passes if translate actively clears or replaces each of these, and HUPCL is here to
    // show that untouched bits survive.
    platform::TermiosImage im;
    im.iflag = ICRNL | IXON | IXANY | IMAXBEL | BRKINT;
    im.oflag = OPOST | ONLCR;
    im.lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    im.cflag = CS7 | PARENB | HUPCL;
    return im;
}

// The set lambda runs after the design loads and record checks the resulting Dcb. Every bit in
// cflag_on and iflag_on must end up set and every bit in the _off masks must end up clear. speed
// is the plain numeric rate.
struct AcceptedRow {
    const char* name;
    std::function<void(TZComm&)> set;
    std::function<void(const platform::Dcb&)> record;
    std::uint32_t cflag_on;
    std::uint32_t cflag_off;
    std::uint32_t iflag_on;
    std::uint32_t iflag_off;
    std::uint32_t speed;
};

TEST(DeviceControl, AcceptedSettingsTranslateToTermios) {
    // The rows show INPCK follows EnableParity, not the parity code. For example, odd parity with
    // checking gives PARENB|PARODD plus INPCK, while even parity alone gives PARENB and leaves
    // INPCK clear. The default ErrorReplace puts PARMRK in iflag.
    const std::vector<AcceptedRow> rows = {
        {"main window 9600 8N1", [](TZComm&) {}, [](const platform::Dcb&) {}, CS8,
         PARENB | CSTOPB | CRTSCTS | CMSPAR, PARMRK, IXON | IXOFF | INPCK, 9600},
        {"CTS flow control", [](TZComm& c) { c.CTSFlowCtl = true; },
         [](const platform::Dcb& d) {
             EXPECT_EQ(d.fOutxCtsFlow, 1);
             // A record value of 2 is the RTS handshake that pairs with CTS output flow, which
             // termios expresses as CRTSCTS.
             EXPECT_EQ(d.fRtsControl, 2);
         },
         CRTSCTS, 0, 0, 0, 9600},
        {"odd parity checked", [](TZComm& c) { c.Parity = odd_parity, c.EnableParity = true; },
         [](const platform::Dcb& d) { EXPECT_EQ(d.Parity, 1); }, PARENB | PARODD, CMSPAR, INPCK, 0,
         9600},
        {"even parity", [](TZComm& c) { c.Parity = even_parity; },
         [](const platform::Dcb& d) { EXPECT_EQ(d.Parity, 2); }, PARENB, PARODD | CMSPAR, 0, INPCK,
         9600},
        {"mark parity", [](TZComm& c) { c.Parity = mark_parity; },
         [](const platform::Dcb& d) { EXPECT_EQ(d.Parity, 3); }, PARENB | PARODD | CMSPAR, 0, 0, 0,
         9600},
        {"space parity", [](TZComm& c) { c.Parity = space_parity; },
         [](const platform::Dcb& d) { EXPECT_EQ(d.Parity, 4); }, PARENB | CMSPAR, PARODD, 0, 0,
         9600},
        {"7 data bits, 2 stop bits", [](TZComm& c) { c.DataBits = databits7, c.StopBits = stop2; },
         [](const platform::Dcb& d) {
             EXPECT_EQ(d.ByteSize, 7);
             EXPECT_EQ(d.StopBits, 2);
         },
         CS7 | CSTOPB, 0, 0, 0, 9600},
        {"5 data bits, 1.5 stop bits",
         [](TZComm& c) { c.DataBits = databits5, c.StopBits = stop1x5; },
         [](const platform::Dcb& d) { EXPECT_EQ(d.StopBits, 1); }, CS5 | CSTOPB, 0, 0, 0, 9600},
        {"128000 has no B-constant", [](TZComm& c) { c.BaudRate = 128000; },
         [](const platform::Dcb& d) { EXPECT_EQ(d.BaudRate, 128000u); }, CS8, 0, 0, 0, 128000},
        {"256000 has no B-constant", [](TZComm& c) { c.BaudRate = 256000; },
         [](const platform::Dcb& d) { EXPECT_EQ(d.BaudRate, 256000u); }, CS8, 0, 0, 0, 256000},
        {"software flow control both ways",
         [](TZComm& c) { c.XOuputFlowCtl = true, c.XInputFlowCtl = true; },
         [](const platform::Dcb& d) {
             EXPECT_EQ(d.fOutX, 1);
             EXPECT_EQ(d.fInX, 1);
         },
         0, 0, IXON | IXOFF, IXANY, 9600},
        {"XOnLimit and XOffLimit keep their low 16 bits",
         [](TZComm& c) { c.XOnLimit = 65536 + 7, c.XOffLimit = 65536 * 3 + 9; },
         [](const platform::Dcb& d) {
             EXPECT_EQ(d.XonLim, 7);
             EXPECT_EQ(d.XoffLim, 9);
         },
         CS8, 0, 0, 0, 9600},
        {"error replacement off", [](TZComm& c) { c.ErrorReplace = false; },
         [](const platform::Dcb& d) { EXPECT_EQ(d.fErrorChar, 0); }, 0, 0, 0, PARMRK, 9600},
    };
    for (const AcceptedRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row uses a fresh component, so no setting leaks from one row into the next.
        TZComm c(nullptr);
        zcomm::load_zcomm1_design(c);
        row.set(c);
        const platform::Dcb d = zcomm::device_control(c, platform::Dcb{});
        row.record(d);
        const platform::Translation tr = platform::translate(d, cooked());
        // ASSERT rather than EXPECT: a refused translation leaves no meaningful image to inspect.
        ASSERT_TRUE(tr.refused.empty()) << tr.refused;
        const platform::TermiosImage& im = tr.image;
        EXPECT_EQ(im.cflag & row.cflag_on, row.cflag_on);
        EXPECT_EQ(im.cflag & row.cflag_off, 0u);
        EXPECT_EQ(im.iflag & row.iflag_on, row.iflag_on);
        EXPECT_EQ(im.iflag & row.iflag_off, 0u);
        EXPECT_EQ(im.speed, row.speed);
        // The receiver stays enabled and modem-status lines are ignored for every accepted row.
        EXPECT_EQ(im.cflag & (CREAD | CLOCAL), std::uint32_t{CREAD | CLOCAL});
        // Raw: nothing edits, echoes or translates the bytes.
        EXPECT_EQ(im.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(im.oflag & OPOST, 0u);
        EXPECT_EQ(im.iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(im.cflag & HUPCL, std::uint32_t{HUPCL}) << "bits we do not own are kept";
        // 17 and 19 are the XON and XOFF characters the design row above also shows in the record.
        // VMIN 0 means a read does not wait for a minimum byte count.
        EXPECT_EQ(im.cc[VSTART], 17);
        EXPECT_EQ(im.cc[VSTOP], 19);
        EXPECT_EQ(im.cc[VMIN], 0);

        // Reading the line back gives the same record for what termios holds.
        const platform::Dcb back = platform::dcb_from_termios(im, d);
        EXPECT_EQ(back.BaudRate, d.BaudRate);
        EXPECT_EQ(back.ByteSize, d.ByteSize);
        EXPECT_EQ(back.Parity, d.Parity);
        EXPECT_EQ(back.StopBits, d.StopBits);
        // Termios has no text mode, so reading a line back always reports binary.
        EXPECT_EQ(back.fBinary, 1);
        EXPECT_EQ(back.fParity, d.fParity);
        EXPECT_EQ(back.fOutxCtsFlow, d.fOutxCtsFlow);
        EXPECT_EQ(back.fRtsControl, d.fRtsControl);
        EXPECT_EQ(back.fOutX, d.fOutX);
        EXPECT_EQ(back.fInX, d.fInX);
        EXPECT_EQ(back.fErrorChar, d.fErrorChar);
    }
}

TEST(DeviceControl, XonAndXoffCharactersReachTheControlCharacters) {
    TZComm c(nullptr);
    // No design is loaded, so these assignments alone decide VSTART and VSTOP.
    c.XOnChar = 'Q';
    c.XOffChar = 'S';
    const auto tr = platform::translate(zcomm::device_control(c, {}), {});
    ASSERT_TRUE(tr.refused.empty());
    EXPECT_EQ(tr.image.cc[VSTART], 'Q');
    EXPECT_EQ(tr.image.cc[VSTOP], 'S');
}

TEST(DeviceControl, ModemLinesFollowTheRecord) {
    TZComm c(nullptr);
    // Translate reports the desired modem-line levels separately from the termios image.
    auto tr = platform::translate(zcomm::device_control(c, {}), {});
    EXPECT_EQ(tr.rts, platform::Level::Raise);
    EXPECT_EQ(tr.dtr, platform::Level::Raise);
    c.CTSFlowCtl = true;
    tr = platform::translate(zcomm::device_control(c, {}), {});
    EXPECT_EQ(tr.rts, platform::Level::Keep) << "the driver drives RTS under CTS/RTS handshake";
}

// Each refusal names the setting and says why, in words the operator will read.
TEST(DeviceControl, RefusedSettingsSayWhichAndWhy) {
    // setting and why are compared as exact strings with the translation's setting and refused
    // outputs.
    struct Row {
        const char* name;
        std::function<void(TZComm&)> set;
        const char* setting;
        const char* why;
    };
    // For example, stop2 with databits5 is refused even though the same record codes are accepted
    // for 7 data bits. The last row casts 5 into TParity to reach the unknown-code branch.
    const std::vector<Row> rows = {
        {"4 data bits", [](TZComm& c) { c.DataBits = databits4; }, "4 data bits",
         "no UART sends 4 data bits"},
        {"1.5 stop bits with 8 data bits", [](TZComm& c) { c.StopBits = stop1x5; }, "1.5 stop bits",
         "one and a half stop bits exist only with 5 data bits"},
        {"1.5 stop bits with 6 data bits",
         [](TZComm& c) { c.StopBits = stop1x5, c.DataBits = databits6; }, "1.5 stop bits",
         "one and a half stop bits exist only with 5 data bits"},
        {"2 stop bits with 5 data bits (the line would send 1.5)",
         [](TZComm& c) { c.StopBits = stop2, c.DataBits = databits5; },
         "2 stop bits with 5 data bits",
         "with 5 data bits the line sends one and a half stop bits, not two"},
        {"DSR flow control (DTR handshake)", [](TZComm& c) { c.DSRFlowCtl = true; },
         "DSR/DTR flow control", "Linux has no DSR/DTR flow control"},
        {"DSR sensitivity", [](TZComm& c) { c.DSRSensitive = true; }, "DSR sensitivity",
         "Linux cannot drop received bytes by the DSR line"},
        {"a rate of 0", [](TZComm& c) { c.BaudRate = 0; }, "baud rate 0",
         "a rate of 0 hangs the line up"},
        {"an unknown parity code", [](TZComm& c) { c.Parity = static_cast<TParity>(5); }, "parity",
         "unknown parity code"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TZComm c(nullptr);
        zcomm::load_zcomm1_design(c);
        row.set(c);
        const auto tr = platform::translate(zcomm::device_control(c, {}), {});
        EXPECT_EQ(tr.setting, row.setting);
        EXPECT_EQ(tr.refused, row.why);
    }
    // device_control itself refuses nothing; it writes 4 data bits into the record, and only
    // translate rejects it.
    TZComm c(nullptr);
    c.DataBits = databits4;
    EXPECT_EQ(zcomm::device_control(c, {}).ByteSize, 4) << "the record itself carries code + 4";
}

// These records are built by editing a record directly, since component properties cannot produce
// them. This shows that translate checks the record and not just the component.
TEST(DeviceControl, RecordsTheComponentNeverWritesAreRefusedToo) {
    struct Row {
        const char* name;
        std::function<void(platform::Dcb&)> set;
    };
    const std::vector<Row> rows = {
        {"text mode", [](platform::Dcb& d) { d.fBinary = 0; }},
        {"RTS toggle", [](platform::Dcb& d) { d.fRtsControl = 3; }},
        {"CTS output flow without RTS handshake", [](platform::Dcb& d) { d.fOutxCtsFlow = 1; }},
        {"RTS handshake without CTS output flow", [](platform::Dcb& d) { d.fRtsControl = 2; }},
        {"9 data bits", [](platform::Dcb& d) { d.ByteSize = 9; }},
        {"stop bits code 3", [](platform::Dcb& d) { d.StopBits = 3; }},
    };
    TZComm c(nullptr);
    const platform::Dcb good = zcomm::device_control(c, {});
    // The base record must be accepted first, so each row's refusal can come only from its one
    // edited field.
    ASSERT_TRUE(platform::translate(good, {}).refused.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::Dcb d = good;
        row.set(d);
        EXPECT_FALSE(platform::translate(d, {}).refused.empty());
    }
}

TEST(ReceiveFilter, ErrorMarksAndNulBytes) {
    // marks turns on parsing of 0xFF-prefixed error marks, and discard_nul drops NUL bytes. reads
    // are consecutive chunks passed to apply, and expected is their concatenated output.
    struct Row {
        const char* name;
        bool marks;
        char error_char;
        bool discard_nul;
        std::vector<std::string> reads;
        std::string expected;
    };
    using namespace std::string_literals;
    // The s suffix keeps embedded NULs that a C-string literal would cut off. The split literals
    // stop a \xff escape from swallowing a following hex digit such as b. A mark is 0xFF 0x00 plus
    // the byte in error; 0xFF 0xFF is an escaped 0xFF.
    const std::vector<Row> rows = {
        {"without marks everything passes", false, '~', false, {"a\xff\0b"s}, "a\xff\0b"s},
        {"a doubled 0xFF is one data byte",
         true,
         '~',
         false,
         {"a\xff\xff"s
          "b"},
         "a\xff"
         "b"s},
        {"a byte in error becomes the error character",
         true,
         '~',
         false,
         {"a\xff\0x"
          "b"s},
         "a~b"},
        {"a mark split over three reads", true, '~', false, {"a\xff"s, "\0"s, "xb"s}, "a~b"},
        {"0xFF 0xFF split over two reads", true, '~', false, {"\xff"s, "\xff"s}, "\xff"s},
        {"a stray 0xFF passes with its follower",
         true,
         '~',
         false,
         {"\xff"
          "a"s},
         "\xff"
         "a"s},
        {"NUL bytes dropped", false, '~', true, {"a\0\0b\0"s}, "ab"},
        {"a NUL in error is replaced, not dropped", true, '~', true, {"\xff\0\0"s}, "~"},
        {"a zero error character is dropped with NULs", true, '\0', true, {"x\xff\0q"s}, "x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new filter per row, because the split-read rows show it carries a partial mark from
        // one apply call to the next.
        platform::ReceiveFilter f;
        f.configure(row.marks, row.error_char, row.discard_nul);
        std::string out;
        // Each chunk is taken by copy because apply rewrites the bytes in place.
        for (std::string chunk : row.reads) {
            // apply returns how many leading bytes are kept after filtering. For example,
            // "a\xff\0xb" with marks on has 5 bytes, returns 3 and leaves "a~b" at the front.
            const std::size_t n =
                f.apply(reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size());
            out.append(chunk.data(), n);
        }
        EXPECT_EQ(out, row.expected);
    }
}

}  // namespace
