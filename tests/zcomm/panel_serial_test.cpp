// The main window's serial component: its design values on the line, "Single" delivering the
// telegram to the open port, a stalled port holding the window for one wait per stall, and
// closing the window closing the port.
#include <gtest/gtest.h>
#include <termios.h>

#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "panel/form1.h"
#include "platform/open_files_limit.h"
#include "platform/termios2_ioctl.h"
#include "tests/support/loopback_client.h"
#include "tests/support/pty.h"
#include "tests/support/telegram_check.h"
#include "zcomm/zcomm.h"

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackClient;
using test_support::Pty;
using test_support::wait_until;

class PanelSerialTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        telegramBuffer.clear();
        // 4099 belongs to the end-to-end test named for it
        form = std::make_unique<TForm1>(panel::PanelSetup{.server_port = 0});
    }
    void TearDown() override { form.reset(); }

    Pty pty;
    std::unique_ptr<TForm1> form;
};

// The window's design as the line sees it once ZComm1 is open: 9600 8N1 without software flow
// control (unlike a new component), bytes in error still marked for ErrorReplace.
TEST_F(PanelSerialTest, ZComm1OpensTheLineAsTheWindowDesignSays) {
    TZComm& c = *form->ZComm1;
    EXPECT_EQ(c.Connected(), 0);
    EXPECT_TRUE(c.Port.empty());
    c.Port = pty.path();
    ASSERT_NE(c.OpenConnection(), 0) << c.LastErrorText();
    platform::TermiosImage im;
    ASSERT_FALSE(platform::read_termios2(pty.slave(), im).failed());
    EXPECT_EQ(im.speed, 9600u);
    EXPECT_EQ(im.cflag & CSIZE, std::uint32_t{CS8});
    EXPECT_EQ(im.cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(im.iflag & (IXON | IXOFF | INPCK), 0u);
    EXPECT_NE(im.iflag & PARMRK, 0u);
    // A received 0xFF comes back once (the driver doubles it for the error marks).
    ASSERT_TRUE(pty.send("\xff"));
    ASSERT_TRUE(
        test_support::wait_until([&] { return c.GetQCountIn() >= 2; }, test_support::Events::Hold));
    char got[4] = {};
    EXPECT_EQ(c.ReadComm(got, sizeof got), 1);
    EXPECT_EQ(static_cast<unsigned char>(got[0]), 0xFF);
    EXPECT_EQ(c.Version(), "1.0.8");
}

TEST_F(PanelSerialTest, SingleDeliversTheTelegramToTheOpenPort) {
    form->ZComm1->Port = pty.path();
    ASSERT_NE(form->ZComm1->OpenConnection(), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        ASSERT_GE(telegramBuffer.size(), 2u);
        EXPECT_EQ(telegramBuffer.substr(telegramBuffer.size() - 2), "\r\n");
        EXPECT_EQ(pty.receive(telegramBuffer.size()), telegramBuffer);
    }
}

// The far side of the port has stopped reading. The stall holds the window for one write wait
// in all, never one per sentence or per byte, and the TCP clients still get every sentence.
class StalledPortTest : public PanelSerialTest {
  protected:
    void open_stalled_port() {
        form->ZComm1->set_write_wait(50ms);
        form->ZComm1->Port = pty.path();
        ASSERT_NE(form->ZComm1->OpenConnection(), 0);
        pty.stall();
        ASSERT_FALSE(pty.has_room());
        client = std::make_unique<LoopbackClient>(form->ServerSocket->bound_port());
        ASSERT_TRUE(wait_until([&] { return form->ServerSocket->active_connections() == 1; }));
    }
    std::size_t sentences() const {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = client->received().find("\r\n", at)) != std::string::npos;
             at += 2) {
            ++n;
        }
        return n;
    }
    std::unique_ptr<LoopbackClient> client;
};

TEST_F(StalledPortTest, OnlyTheFirstSingleWaitsAndTheClientGetsEverySentence) {
    open_stalled_port();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const std::uint64_t before = form->ZComm1->expired_write_waits();
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        EXPECT_EQ(form->ZComm1->expired_write_waits() - before, round == 1 ? 1u : 0u);
        ASSERT_TRUE(
            client->wait_for_bytes(telegramBuffer.size() * static_cast<std::size_t>(round)));
        EXPECT_EQ(client->received().substr(client->received().size() - telegramBuffer.size()),
                  telegramBuffer);
    }
}

TEST_F(StalledPortTest, TimerTicksWaitOnceInAllAndTheClientGetsEverySentence) {
    setenv("INTERVAL", "25", 1);  // a tick every 50 ms
    form = std::make_unique<TForm1>(panel::PanelSetup{.server_port = 0});
    unsetenv("INTERVAL");
    open_stalled_port();
    const std::uint64_t before = form->ZComm1->expired_write_waits();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] {
        client->drain();
        return sentences() >= 3;
    }));
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    // Every tick sent its sentence before Stop returned; collect the last one whole.
    ASSERT_TRUE(wait_until([&] {
        client->drain();
        const std::string& got = client->received();
        return got.size() >= 2 && got.compare(got.size() - 2, 2, "\r\n") == 0;
    }));
    EXPECT_GE(sentences(), 3u);
    EXPECT_EQ(form->ZComm1->expired_write_waits() - before, 1u);
}

// A burst of clients arrives while the timer runs against a line stalled at the full write wait:
// every client is admitted and fed within a bound (a timeout, not a speed figure), because the
// stall is waited on once and a wake-up of the listener admits everyone waiting.
TEST_F(StalledPortTest, BurstOfClientsIsFedWhileTheLineStaysStalled) {
    ASSERT_FALSE(platform::raise_open_files_limit().failed());
    setenv("INTERVAL", "25", 1);  // a tick every 50 ms
    form = std::make_unique<TForm1>(panel::PanelSetup{.server_port = 0});
    unsetenv("INTERVAL");
    form->ZComm1->Port = pty.path();
    ASSERT_NE(form->ZComm1->OpenConnection(), 0);
    pty.stall();
    ASSERT_FALSE(pty.has_room());
    const std::uint64_t before = form->ZComm1->expired_write_waits();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return form->ZComm1->write_stalled(); }));

    constexpr int kBurst = 500;
    std::vector<std::unique_ptr<LoopbackClient>> burst;
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(std::make_unique<LoopbackClient>(form->ServerSocket->bound_port(),
                                                         test_support::Connect::NoWait));
        ASSERT_TRUE(burst.back()->ok());
    }
    const bool fed = wait_until(
        [&] {
            return std::ranges::all_of(burst, [](const auto& client) {
                client->drain();
                return client->received().find("\r\n") != std::string::npos;
            });
        },
        {.timeout = 10s});
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_TRUE(fed) << std::ranges::count_if(burst,
                                              [](const auto& client) {
                                                  return client->received().find("\r\n") ==
                                                         std::string::npos;
                                              })
                     << " of " << kBurst << " clients got no sentence";
    for (const auto& client : burst) {
        const std::string& got = client->received();
        const std::string first = got.substr(0, got.find("\r\n") + 2);
        EXPECT_TRUE(test_support::check_telegram(first).ok) << first;
    }
    EXPECT_EQ(form->ZComm1->expired_write_waits() - before, 1u) << "the stall was waited on again";
}

TEST_F(PanelSerialTest, SingleWithTheSerialPortClosedWritesNothing) {
    form->ZComm1->Port = pty.path();
    ASSERT_NE(form->ZComm1->OpenConnection(), 0);
    form->ZComm1->CloseConnection();
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    EXPECT_FALSE(telegramBuffer.empty());
    EXPECT_EQ(pty.receive(1, 100ms), "");
}

TEST_F(PanelSerialTest, ClosingTheWindowClosesThePort) {
    form->ZComm1->Port = pty.path();
    ASSERT_NE(form->ZComm1->OpenConnection(), 0);
    form->close();
    EXPECT_EQ(form->ZComm1->Connected(), 0);
    TZComm other(nullptr);
    other.Port = pty.path();
    EXPECT_NE(other.OpenConnection(), 0) << "the port is free again";
}

}  // namespace
