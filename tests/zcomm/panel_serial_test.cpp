// The main window's serial component: its design values on the line, "Single" delivering the
// telegram to the open port, and closing the window closing the port.
#include <gtest/gtest.h>
#include <termios.h>

#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "panel/form1.h"
#include "platform/termios2_ioctl.h"
#include "tests/support/pty.h"
#include "zcomm/zcomm.h"

namespace {

using namespace std::chrono_literals;
using test_support::Pty;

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
