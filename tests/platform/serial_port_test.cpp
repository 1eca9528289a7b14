// The serial device layer: a port closed while another reference to its file lives on (on a real
// pseudo-terminal, where the component above cannot show it), and the rule for a line that runs
// at another rate than asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/serial_port.h"
#include "platform/termios_translation.h"
#include "tests/support/pty.h"

namespace {

using test_support::Pty;

// The watcher's epoll_wait may hold the file a moment after close(); a second descriptor of the
// same file stands in for it here and makes that moment last.
TEST(SerialPortClose, ThePortIsFreeAtOnceWhileTheFileLivesOn) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    platform::SerialPort first;
    ASSERT_TRUE(first.open(pty.path(), {})) << platform::describe(first.last_error());
    const int lingering = dup(first.fd());
    ASSERT_GE(lingering, 0);
    first.close();

    platform::SerialPort second;
    EXPECT_TRUE(second.open(pty.path(), {})) << platform::describe(second.last_error());
    second.close();
    ::close(lingering);
}

// A driver may keep the old rate and report success; what a UART tolerates passes, more fails.
TEST(SpeedReadBack, ARateBeyondTheUartToleranceIsRefused) {
    struct Row {
        const char* name;
        std::uint32_t asked, actual;
        bool refused;
    };
    const Row rows[] = {
        {"exact", 128000, 128000, false},
        {"1 % slow", 100000, 99000, false},
        {"2 % fast, at the edge", 100000, 102000, false},
        {"just beyond 2 % slow", 100000, 97999, true},
        {"kept the old rate", 128000, 115200, true},
        {"hung up", 9600, 0, true},
        {"far too fast", 9600, 4000000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string why = platform::speed_mismatch(row.asked, row.actual);
        EXPECT_EQ(!why.empty(), row.refused) << why;
    }
    EXPECT_EQ(platform::speed_mismatch(128000, 115200),
              "the line runs at 115200 baud instead of the 128000 asked for");
}

}  // namespace
