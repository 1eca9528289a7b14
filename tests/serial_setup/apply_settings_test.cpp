#include "serial_setup/apply_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/port_map.h"
#include "platform/termios2_ioctl.h"
#include "serial_setup/port_scan.h"
#include "serial_setup/serial_settings.h"
#include "tests/support/lock_holder.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"
#include "ui/warning_box.h"
#include "zcomm/zcomm.h"

namespace {

using serial_setup::committedSettings;
using serial_setup::LineChanged;
using serial_setup::PortChanged;
using serial_setup::SerialSettings;
using serial_setup::SettingsChange;

struct Warning {
    QString text;
    QString detail;
    int connected_while_shown;
    int port_index_while_shown;
};

// Two pseudo-terminals offered as COM3 and COM7 through a link directory and handed to a real
// component as its map, and a recorder for the warnings.
class ApplySettings : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(com3.path().empty());
        ASSERT_FALSE(com7->path().empty());
        auto dir = tree.dir("ports");
        tree.link("ports/COM3", com3.path());
        tree.link("ports/com7", com7->path());
        map = platform::read_port_directory(dir.string());
        for (const auto& item : serial_setup::scan_ports(serial_setup::com_port_names(), map)) {
            avail << QString::fromStdString(item);
        }
        ASSERT_EQ(avail.size(), 3);  // "Fechar", "COM3", "COM7"
        comm.set_port_map(&map);

        committedSettings = serial_setup::kDefaultSettings;
        SettingsChange = 0;
    }

    // What the dialog leaves behind when the operator presses OK; `warn` is the recorder
    // unless a test asks for the real box.
    void outcome(std::uint32_t change, const SerialSettings& settings,
                 const serial_setup::WarnFunction& warn = {}) {
        committedSettings = settings;
        SettingsChange = change;
        serial_setup::apply_settings_outcome(comm, avail, SettingsChange, committedSettings,
                                             warn ? warn : record_warning);
    }

    // A telegram written now arrives on `pty` and nowhere else.
    void expect_link_to(const test_support::Pty& pty, const test_support::Pty* other) {
        const std::string text = "$PXTQSSB,probe*00\r\n";
        ASSERT_NE(comm.WriteComm(text.data(), static_cast<std::int32_t>(text.size())), 0);
        EXPECT_EQ(pty.read_line(), text);
        if (other != nullptr) {
            EXPECT_EQ(other->read_line(std::chrono::milliseconds(100)), "");
        }
    }

    // The line as the kernel holds it; termios2 gives the exact rate.
    static platform::TermiosImage line_of(const test_support::Pty& pty) {
        platform::TermiosImage image;
        EXPECT_FALSE(platform::read_termios2(pty.slave(), image).failed());
        return image;
    }
    static std::uint32_t speed_of(const test_support::Pty& pty) { return line_of(pty).speed; }

    test_support::TempTree tree;
    test_support::Pty com3;
    std::optional<test_support::Pty> com7{std::in_place};
    platform::PortMap map;
    QStringList avail;
    TZComm comm{nullptr};
    std::vector<Warning> warnings;
    serial_setup::WarnFunction record_warning = [this](const QString& text, const QString& detail) {
        warnings.push_back({text, detail, comm.Connected(), committedSettings.portIndex});
    };
};

TEST_F(ApplySettings, OpensSwitchesAndClosesThroughTheMap) {
    outcome(PortChanged | LineChanged, {1, 19200, 0, 4, 0});
    ASSERT_EQ(comm.Connected(), 1);
    EXPECT_EQ(comm.Port, "\\\\.\\COM3");
    EXPECT_EQ(speed_of(com3), 19200u);
    expect_link_to(com3, &*com7);

    outcome(PortChanged, {2, 19200, 0, 4, 0});
    ASSERT_EQ(comm.Connected(), 1);
    EXPECT_EQ(comm.Port, "\\\\.\\COM7");
    EXPECT_EQ(speed_of(*com7), 19200u);
    expect_link_to(*com7, &com3);
    // The first port was given back: another program may take it now.
    const int fd = ::open(com3.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);

    outcome(PortChanged, {0, 19200, 0, 4, 0});
    EXPECT_EQ(comm.Connected(), 0);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(committedSettings.portIndex, 0);
}

TEST_F(ApplySettings, LineChangeWhileOpenIsAppliedWithoutReopening) {
    outcome(PortChanged, {1, 9600, 0, 4, 0});
    ASSERT_EQ(comm.Connected(), 1);
    const auto* watcher = comm.comm_thread();

    outcome(LineChanged, {1, 115200, 0, 4, 2});
    EXPECT_EQ(comm.Connected(), 1);
    EXPECT_EQ(comm.comm_thread(), watcher);  // every opening starts a new watcher
    EXPECT_EQ(comm.Port, "\\\\.\\COM3");
    const auto line = line_of(com3);
    EXPECT_EQ(line.speed, 115200u);
    EXPECT_NE(line.cflag & CSTOPB, 0u);
    expect_link_to(com3, nullptr);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(ApplySettings, LineChangeWhileClosedWaitsForTheNextOpening) {
    outcome(LineChanged, {0, 2400, 0, 4, 0});
    EXPECT_EQ(comm.Connected(), 0);
    EXPECT_EQ(comm.comm_thread(), nullptr);

    outcome(PortChanged, {2, 2400, 0, 4, 0});
    ASSERT_EQ(comm.Connected(), 1);
    EXPECT_EQ(speed_of(*com7), 2400u);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(ApplySettings, MarkAndSpaceParityReachTheComponent) {
    outcome(PortChanged | LineChanged, {1, 9600, 3, 4, 0});
    EXPECT_EQ(comm.Parity, mark_parity);
    outcome(LineChanged, {1, 9600, 4, 3, 1});
    EXPECT_EQ(comm.Parity, space_parity);
    EXPECT_EQ(comm.DataBits, databits7);
    EXPECT_EQ(comm.StopBits, stop1x5);
}

TEST_F(ApplySettings, NoChangeLeavesThePortAlone) {
    outcome(PortChanged, {1, 9600, 0, 4, 0});
    const auto* watcher = comm.comm_thread();
    committedSettings.baudRate = 38400;  // not reported as a change: not applied
    SettingsChange = 0;
    serial_setup::apply_settings_outcome(comm, avail, SettingsChange, committedSettings,
                                         record_warning);
    EXPECT_EQ(comm.Connected(), 1);
    EXPECT_EQ(comm.comm_thread(), watcher);
    EXPECT_EQ(comm.BaudRate, 9600);
    EXPECT_EQ(speed_of(com3), 9600u);
}

struct FailureCase {
    const char* label;
    bool held_by_another;  // else: the device is gone since the scan
};

void PrintTo(const FailureCase& row, std::ostream* os) {
    *os << row.label;
}

class OpenFailure : public ApplySettings, public testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailure, WarnsWithThePortClosedThenForgetsThePort) {
    int holder = -1;
    if (GetParam().held_by_another) {
        holder = ::open(com7->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    } else {
        // As when socat ends: its link goes with the terminal. (The terminal's own number
        // may be handed to another process at once, so the link is what must be gone.)
        com7.reset();
        ::unlink((tree.root() / "ports" / "com7").c_str());
    }
    outcome(PortChanged, {1, 9600, 0, 4, 0});
    ASSERT_EQ(comm.Connected(), 1);

    outcome(PortChanged | LineChanged, {2, 4800, 2, 4, 0});
    EXPECT_EQ(comm.Connected(), 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, QString::fromUtf8("Não foi possível abrir conexão"));
    EXPECT_EQ(warnings[0].connected_while_shown, 0);
    EXPECT_EQ(warnings[0].port_index_while_shown, 2);  // reset only once dismissed
    EXPECT_EQ(committedSettings, (SerialSettings{0, 4800, 2, 4, 0}));
    if (!GetParam().held_by_another) {
        // The system's reason, in the operator's language.
        EXPECT_TRUE(warnings[0].detail.contains(
            QString::fromStdString(std::generic_category().message(ENOENT))))
            << warnings[0].detail.toStdString();
    }
    if (holder >= 0) {
        ::close(holder);
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, OpenFailure,
                         testing::Values(FailureCase{"held_by_another_program", true},
                                         FailureCase{"device_gone_since_the_scan", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ApplySettings, RefusedLineSettingsCloseThePortThenWarn) {
    outcome(PortChanged, {1, 9600, 0, 4, 0});
    ASSERT_EQ(comm.Connected(), 1);

    outcome(LineChanged, {1, 9600, 0, 0, 0});  // 4 data bits: no Linux line does them
    EXPECT_EQ(comm.Connected(), 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, QString::fromUtf8("Não foi possível setar parâmetros"));
    EXPECT_EQ(warnings[0].connected_while_shown, 0);
    EXPECT_EQ(warnings[0].port_index_while_shown, 1);
    EXPECT_EQ(committedSettings, (SerialSettings{0, 9600, 0, 0, 0}));
}

TEST_F(ApplySettings, RefusedSettingsAtOpeningLeaveThePortClosed) {
    outcome(PortChanged | LineChanged, {2, 9600, 0, 4, 1});  // 1½ stop bits with 8 data bits
    EXPECT_EQ(comm.Connected(), 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, QString::fromUtf8("Não foi possível abrir conexão"));
    EXPECT_EQ(committedSettings.portIndex, 0);
    // Nothing holds the device afterwards.
    const int fd = ::open(com7->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

// The real box, as the operator meets it: its detailed text says which hold or which setting
// refused the port, and why.
TEST_F(ApplySettings, TheWarningBoxSaysPreciselyWhy) {
    struct Shown {
        QString text;
        QString detail;
    };
    std::vector<Shown> shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown.push_back({box->text(), box->detailedText()});
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(5);

    struct Row {
        const char* name;
        std::uint32_t change;
        SerialSettings settings;
        const char* text;
        std::string detail;
    };
    // Another program holds COM7 as the component would; the box names the device behind the
    // port's name, and the holder by its program and process.
    const test_support::LockHolder holder(com7->path(), "porthold");
    ASSERT_TRUE(holder.locked());
    const std::string com3_device = (tree.root() / "ports" / "COM3").string();
    const std::string com7_device = (tree.root() / "ports" / "com7").string();
    const Row rows[] = {
        {"busy_port",
         PortChanged,
         {2, 9600, 0, 4, 0},
         "Não foi possível abrir conexão",
         "\\\\.\\COM7 (" + com7_device + "): another program holds the port: porthold (PID " +
             std::to_string(holder.pid()) + ") (flock: "},
        {"refused_at_opening",
         PortChanged | LineChanged,
         {1, 9600, 0, 4, 1},
         "Não foi possível abrir conexão",
         "\\\\.\\COM3 (" + com3_device +
             "): 1.5 stop bits: one and a half stop bits exist only with 5 data bits"},
        {"refused_while_open",
         LineChanged,
         {1, 9600, 0, 0, 0},
         "Não foi possível setar parâmetros",
         "\\\\.\\COM3 (" + com3_device + "): 4 data bits: no UART sends 4 data bits"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.change == LineChanged) {
            outcome(PortChanged, {1, 9600, 0, 4, 0});
            ASSERT_EQ(comm.Connected(), 1);
        }
        shown.clear();
        outcome(row.change, row.settings, ui::show_warning_box);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, QString::fromUtf8(row.text));
        EXPECT_TRUE(shown[0].detail.startsWith(QString::fromStdString(row.detail)))
            << shown[0].detail.toStdString();
    }
}

// The real box: found once it is the active modal window, checked, then dismissed.
TEST(WarningBox, IsAnOwnerlessWarningWithOneOkButton) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        seen = true;
        EXPECT_EQ(box->windowTitle(), "ERRO");
        EXPECT_EQ(box->text(), QString::fromUtf8("Não foi possível abrir conexão"));
        EXPECT_EQ(box->detailedText(), "why");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->parentWidget(), nullptr);
        ASSERT_EQ(box->buttons().size(), 2);  // OK and the details toggle
        EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    ui::show_warning_box(QString::fromUtf8("Não foi possível abrir conexão"), "why");
    EXPECT_TRUE(seen);
}

}  // namespace
