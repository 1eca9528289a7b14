// The watcher thread and the component's notifications: one at a time, on the UI thread, none
// after closing, and no spinning on input that nobody reads.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/receive_watch.h"
#include "tests/support/pty.h"
#include "zcomm/comm_thread.h"
#include "zcomm/zcomm.h"

namespace {

using test_support::Events;
using test_support::Pty;
using test_support::wait_until;
using Phase = TCommThread::Phase;

// Fixture that opens the component on a pseudo-terminal's path and records each call of the data
// handler with the thread it ran on.
class WatcherTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        comm.Port = pty.path();
        comm.XOuputFlowCtl = comm.XInputFlowCtl = false;
    }

    // Installs the counting handler before opening, since the watcher may post as soon as the
    // connection exists; a failed opening or a missing watcher ends the test at once.
    void open_counting() {
        comm.OnDataAvailable = [this](TZComm* sender) {
            senders.push_back(sender);
            threads.push_back(std::this_thread::get_id());
        };
        ASSERT_NE(comm.OpenConnection(), 0);
        watcher = comm.comm_thread();
        ASSERT_NE(watcher, nullptr);
    }

    // Waits, without handling the notification, until the watcher has posted `n`.
    bool posted(std::uint64_t n) {
        // Events::Hold keeps the UI thread from dispatching the posted notification, so the
        // handler does not run and the acknowledgement is not signalled again.
        return wait_until([&] { return watcher->posts() >= n; }, Events::Hold);
    }

    Pty pty;
    TZComm comm{nullptr};
    const TCommThread* watcher = nullptr;
    std::vector<TZComm*> senders;
    std::vector<std::thread::id> threads;
};

TEST_F(WatcherTest, EachArrivalCallsTheHandlerOnceOnTheUiThread) {
    open_counting();
    const auto ui = std::this_thread::get_id();
    for (std::size_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(pty.send("x"));
        ASSERT_TRUE(wait_until([&] { return senders.size() == i; }));
        // Waiting until the watcher is back in its wait keeps each byte a separate arrival, so
        // three sends give exactly three posts.
        ASSERT_TRUE(wait_until([&] { return watcher->phase() == Phase::WaitingForEvent; }));
    }
    EXPECT_EQ(watcher->posts(), 3u);
    for (std::size_t i = 0; i < senders.size(); ++i) {
        EXPECT_EQ(senders[i], &comm);
        EXPECT_EQ(threads[i], ui);
    }
}

TEST_F(WatcherTest, NoFurtherPostWhileOneIsOutstanding) {
    open_counting();
    ASSERT_TRUE(pty.send("a"));
    // The first post uses the acknowledgement that the opening left signalled; with events held,
    // no handler has run to signal it again.
    ASSERT_TRUE(posted(1));
    ASSERT_TRUE(pty.send("b"));
    // The watcher sees the arrival and must wait for the acknowledgement before posting.
    ASSERT_TRUE(wait_until([&] { return watcher->phase() == Phase::WaitingForAck; }, Events::Hold));
    EXPECT_EQ(watcher->posts(), 1u);
    EXPECT_TRUE(senders.empty());

    // Processing events now delivers the first notification; its acknowledgement releases the
    // waiting watcher, which then posts for "b".
    ASSERT_TRUE(wait_until([&] { return !senders.empty(); }));
    EXPECT_TRUE(wait_until([&] { return watcher->posts() == 2; }))
        << "the next post follows the acknowledgement";
    EXPECT_TRUE(wait_until([&] { return senders.size() == 2; }));
}

TEST_F(WatcherTest, WithoutAHandlerNotificationsAreStillAcknowledged) {
    // No OnDataAvailable is set, so MessageCOMM must still signal the acknowledgement, or the
    // second post below would never come.
    ASSERT_NE(comm.OpenConnection(), 0);
    watcher = comm.comm_thread();
    ASSERT_TRUE(pty.send("a"));
    ASSERT_TRUE(wait_until([&] { return watcher->posts() == 1; }));
    ASSERT_TRUE(wait_until([&] { return watcher->phase() == Phase::WaitingForEvent; }));
    ASSERT_TRUE(pty.send("b"));
    EXPECT_TRUE(wait_until([&] { return watcher->posts() == 2; }));
}

TEST_F(WatcherTest, NothingIsHandledAfterCloseConnection) {
    open_counting();
    ASSERT_TRUE(pty.send("a"));
    ASSERT_TRUE(posted(1));
    // CloseConnection consumes the notification still pending on the hidden window, so processing
    // events afterwards dispatches nothing.
    EXPECT_EQ(comm.CloseConnection(), 1);
    EXPECT_TRUE(wait_until([&] { return watcher->Finished(); }));
    QCoreApplication::processEvents();
    QTest::qWait(20);
    EXPECT_TRUE(senders.empty());
    TMessage m;
    m.Msg = WM_USER;
    // A direct WM_USER after closing returns 0 and skips the handler, since FConnected is 0.
    EXPECT_EQ(comm.MessageCOMM(m), 0);
    EXPECT_TRUE(senders.empty());
}

TEST_F(WatcherTest, ClosingWhileANotificationIsOutstandingEndsTheWatcher) {
    open_counting();
    ASSERT_TRUE(pty.send("a"));
    ASSERT_TRUE(posted(1));
    ASSERT_TRUE(pty.send("b"));
    ASSERT_TRUE(wait_until([&] { return watcher->phase() == Phase::WaitingForAck; }, Events::Hold));
    // The watcher is blocked on an acknowledgement that will never come, and closing must still
    // make it end.
    comm.CloseConnection();
    EXPECT_TRUE(wait_until([&] { return watcher->Finished(); }, Events::Hold));
}

TEST_F(WatcherTest, UnreadInputDoesNotMakeItSpin) {
    ASSERT_NE(comm.OpenConnection(), 0);
    watcher = comm.comm_thread();
    // No handler reads the input, so the 100 bytes stay queued and the port stays readable the
    // whole time.
    ASSERT_TRUE(pty.send(std::string(100, 'u')));
    ASSERT_TRUE(wait_until([&] { return comm.GetQCountIn() == 100; }));
    ASSERT_TRUE(wait_until(
        [&] { return watcher->phase() == Phase::WaitingForEvent && watcher->posts() >= 1; }));
    // If a readable but unread port woke the watcher again and again, this count would grow during
    // the 100 ms wait.
    const auto wakeups = watcher->wakeups();
    QTest::qWait(100);
    EXPECT_EQ(watcher->wakeups(), wakeups);
    EXPECT_EQ(comm.GetQCountIn(), 100u) << "the input is still unread";
}

TEST_F(WatcherTest, MessageComDispatchesOnlyWhileConnected) {
    open_counting();
    TMessage m;
    m.Msg = WM_USER;
    EXPECT_EQ(comm.MessageCOMM(m), 1);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], &comm);
    comm.CloseConnection();
    EXPECT_EQ(comm.MessageCOMM(m), 0);
    EXPECT_EQ(senders.size(), 1u);
}

TEST(Watcher, WithoutAWaitSetItEndsAtOnceAndPostsNothing) {
    struct Row {
        const char* name;
        int port;
        bool with_stop_event;
        std::string_view failed_call;  // what setup_error() names, so the opening can say why
    };
    // The first row fails in missing_event, which finds the null stop before any wait set is made;
    // the second reaches ReceiveWatch, whose registration of descriptor -1 fails.
    const Row rows[] = {
        {"no stop event", 0, false, "TCommThread"},
        {"a port descriptor that epoll refuses", -1, true, "epoll_ctl"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto window = std::make_shared<platform::EventFd>();
        auto ack = std::make_shared<platform::EventFd>(true);
        auto stop = row.with_stop_event ? std::make_shared<platform::EventFd>() : nullptr;
        TCommThread watcher(row.port, window, ack, stop);
        EXPECT_TRUE(watcher.setup_error().failed());
        EXPECT_EQ(watcher.setup_error().call, row.failed_call);
        // Resume still starts the thread; Execute finds no valid wait set, terminates itself
        // before its loop and goes straight to Ended.
        ASSERT_TRUE(watcher.Resume(false));
        EXPECT_TRUE(wait_until([&] { return watcher.Finished(); }, Events::Hold));
        EXPECT_EQ(watcher.posts(), 0u);
        // consume() returning false shows that the window event was never signalled.
        EXPECT_FALSE(window->consume());
    }
}

TEST(HiddenWindow, ConsentsToEndingTheSessionAndAnswersZeroOtherwise) {
    struct Row {
        const char* name;
        std::uint32_t msg;
        std::intptr_t answer;
    };
    // Only the two session messages set Result to 1; WM_USER goes to MessageCOMM, which returns 0
    // on an unconnected component, and other messages are ignored.
    const Row rows[] = {
        {"WM_QUERYENDSESSION", WM_QUERYENDSESSION, 1},
        {"WM_ENDSESSION", WM_ENDSESSION, 1},
        {"WM_USER", WM_USER, 0},
        {"WM_CLOSE", 0x0010, 0},
        {"message 0", 0, 0},
    };
    TZComm comm(nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TMessage m;
        m.Msg = row.msg;
        comm.WindowMessageProc(m);
        EXPECT_EQ(m.Result, row.answer);
    }
}

}  // namespace
