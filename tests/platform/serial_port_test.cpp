// The serial device layer on a real pseudo-terminal, where the component above it cannot show
// the fault: a port closed while another reference to its file lives on.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/serial_port.h"
#include "tests/support/pty.h"

namespace {

using zcomm_test::Pty;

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

}  // namespace
