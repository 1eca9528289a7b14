// Standard output tried afresh after a failure: a real pipe whose reader goes away, /dev/full.
#include "outlets/stdout_outlet.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/signal_watch.h"
#include "platform/unique_fd.h"

namespace {

// /dev/full never takes a byte; each sentence is tried and refused afresh, never skipped.
TEST(StdoutOutlet, EachSentenceIsTriedAgainAfterAFailure) {
    platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    outlets::StdoutOutlet outlet(full.get());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const outlets::Report report = outlet.send("$A*00\r\n");
        EXPECT_FALSE(report.went);
        EXPECT_EQ(report.error.number, ENOSPC);
    }
}

// A reader that goes away: EPIPE, not the signal; once a reader is back on a new descriptor
// the outlet is another one, so here the point is only that the process lives and is told.
TEST(StdoutOutlet, AReaderGoneIsEpipeNotADeadProcess) {
    ASSERT_FALSE(platform::ignore_broken_pipe().failed());
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    platform::UniqueFd reader(fds[0]);
    platform::UniqueFd writer(fds[1]);
    outlets::StdoutOutlet outlet(writer.get());
    EXPECT_TRUE(outlet.send("$A*00\r\n").went);
    reader.reset();
    const outlets::Report report = outlet.send("$B*00\r\n");
    EXPECT_FALSE(report.went);
    EXPECT_EQ(report.error.number, EPIPE);
}

}  // namespace
