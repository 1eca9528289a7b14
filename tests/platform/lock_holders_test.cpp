// Who holds a lock: /proc/locks read as the kernel writes it (a written copy where the kernel's
// own cannot show a case), and the real list with a real holder of a pseudo-terminal.
#include "platform/lock_holders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/lock_holder.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"

namespace {

using platform::LockHolder;

TEST(LockHolders, ReadsTheHoldersOfOneFileFromTheKernelsList) {
    test_support::TempTree tree;
    tree.file("proc/4321/comm", "socat\n");
    tree.file("proc/77/comm", "minicom\n");
    // Device 0x88:0x1f (136:31), inode 5; other files on the same device and the same inode on
    // another device must not count.
    const dev_t device = makedev(0x88, 0x1f);
    struct Row {
        const char* name;
        std::string locks;
        std::vector<LockHolder> holders;
    };
    const Row rows[] = {
        {"one flock", "1: FLOCK  ADVISORY  WRITE 4321 88:1f:5 0 EOF\n", {{4321, "socat"}}},
        {"program not readable", "1: FLOCK  ADVISORY  WRITE 999 88:1f:5 0 EOF\n", {{999, ""}}},
        {"waiter left out",
         "1: FLOCK  ADVISORY  WRITE 4321 88:1f:5 0 EOF\n"
         "1: -> FLOCK  ADVISORY  WRITE 77 88:1f:5 0 EOF\n",
         {{4321, "socat"}}},
        {"posix lock and a lease count too",
         "1: POSIX  ADVISORY  WRITE 77 88:1f:5 0 EOF\n2: LEASE  ACTIVE    READ  4321 88:1f:5 0 "
         "EOF\n",
         {{77, "minicom"}, {4321, "socat"}}},
        {"other inode, other device",
         "1: FLOCK  ADVISORY  WRITE 4321 88:1f:55 0 EOF\n"
         "2: FLOCK  ADVISORY  WRITE 77 88:20:5 0 EOF\n3: FLOCK  ADVISORY  WRITE 77 08:1f:5 0 EOF\n",
         {}},
        {"no process behind it",
         "1: OFDLCK ADVISORY  WRITE -1 88:1f:5 0 EOF\n2: FLOCK  ADVISORY  WRITE 0 88:1f:5 0 EOF\n",
         {}},
        {"garbled lines skipped",
         "1: FLOCK\n\nnonsense 88:1f:5\n1: FLOCK ADVISORY WRITE x 88:1f:5\n",
         {}},
        {"empty list", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tree.file("locks", row.locks);
        EXPECT_EQ(platform::lock_holders(device, 5, (tree.root() / "locks").string(),
                                         (tree.root() / "proc").string()),
                  row.holders);
    }
    EXPECT_TRUE(platform::lock_holders(device, 5, (tree.root() / "missing").string()).empty())
        << "an unreadable list names nobody";
}

TEST(LockHolders, TextNamesProgramAndProcess) {
    EXPECT_EQ(platform::holders_text({{4321, "socat"}}), "socat (PID 4321)");
    EXPECT_EQ(platform::holders_text({{4321, "socat"}, {77, ""}}), "socat (PID 4321), PID 77");
    EXPECT_EQ(platform::holders_text({}), "");
}

// The kernel's own list, with another process holding a pseudo-terminal.
TEST(LockHolders, NamesARealHolderOfAPseudoTerminal) {
    test_support::Pty line;
    ASSERT_TRUE(line.ok());
    struct stat st {};
    ASSERT_EQ(::stat(line.path().c_str(), &st), 0);
    EXPECT_TRUE(platform::lock_holders(st.st_dev, st.st_ino).empty()) << "nobody holds it yet";
    const test_support::LockHolder holder(line.path(), "portkeeper");
    ASSERT_TRUE(holder.locked());
    const std::vector<LockHolder> expected = {{holder.pid(), "portkeeper"}};
    EXPECT_EQ(platform::lock_holders(st.st_dev, st.st_ino), expected);
}

}  // namespace
