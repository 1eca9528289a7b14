// The real binary under Xvfb: ended by a signal with its serial port (a pseudo-terminal offered
// through QUARVEL_SERIALCOMM) open and clients on its port 4099; its icon and class, its first
// focus, and the report of a taken port 4099.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QSvgRenderer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/e2e_io.h"
#include "tests/support/e2e_network.h"
#include "tests/support/loopback_client.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// Whether another process holds the exclusive mark on the line (TIOCEXCL).
bool marked_exclusive(const test_support::Pty& pty) {
    int held = 0;
    ::ioctl(pty.slave(), TIOCGEXCL, &held);
    return held != 0;
}

// Reads the far end of the line until a whole telegram came (or 10 s passed).
std::string telegram_from(const test_support::Pty& pty) {
    std::string got;
    test_support::wait_until(
        [&] {
            got += pty.receive(1, 20ms);
            return got.ends_with("\r\n");
        },
        {.events = test_support::Events::Hold});
    return got;
}

// The port stays marked exclusive while the test holds the line open, as socat would: only an
// orderly close takes the mark away, so that the next start can open the port.
TEST(AppEndToEnd, EndSignalClosesThePortThenTheClientsAndEndsWithZero) {
    e2e::display().start_window_manager();
    const std::pair<const char*, int> rows[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& [name, number] : rows) {
        SCOPED_TRACE(name);
        test_support::Pty line;
        ASSERT_TRUE(line.ok());
        test_support::TempTree tree;
        const auto map = tree.dir("ports");
        // COM200: above the machine's own ports, so it is the last item of the list.
        std::filesystem::create_symlink(line.path(), map / "COM200");
        const auto keeper = e2e::network_keeper();
        e2e::App app(e2e::Env{{"QUARVEL_SERIALCOMM", map.string()}}, e2e::quarvel_binary(),
                     e2e::network_of(keeper));
        ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
        ASSERT_TRUE(e2e::pick_last_port(app));
        ASSERT_TRUE(test_support::wait_until([&] { return marked_exclusive(line); },
                                             {.events = test_support::Events::Hold}))
            << "the port did not open";

        std::vector<std::unique_ptr<test_support::LoopbackClient>> clients;
        {
            e2e::InNetworkOf in_program_network(keeper ? keeper->pid() : 0);
            for (int i = 0; i < 3; ++i) {
                clients.push_back(std::make_unique<test_support::LoopbackClient>(e2e::kPanelPort));
                ASSERT_TRUE(clients.back()->ok());
            }
        }
        // Connected and accepted: each gets the telegram that the line gets.
        app.press(e2e::PanelButton::Single);
        const std::string telegram = telegram_from(line);
        ASSERT_TRUE(telegram.starts_with("$PXTQSSB,")) << telegram;
        for (auto& client : clients) {
            ASSERT_TRUE(client->wait_for_bytes(telegram.size()));
            EXPECT_EQ(client->received(), telegram);
        }

        ASSERT_EQ(::kill(app.process().pid(), number), 0);
        const auto code = app.process().wait_exit(30s);
        ASSERT_TRUE(code.has_value()) << "still running after the signal";
        EXPECT_EQ(*code, 0);
        EXPECT_FALSE(marked_exclusive(line)) << "the port was left marked exclusive";
        for (auto& client : clients) {
            EXPECT_TRUE(client->wait_for_close()) << "a client was not closed";
        }
    }
}

}  // namespace

namespace {

// The icon a window manager shows: the first image of _NET_WM_ICON (width, height, then
// non-premultiplied ARGB pixels), as xprop prints the numbers.
QImage first_window_icon(const std::string& window) {
    const e2e::CommandResult printed = e2e::run_command(
        {"xprop", "-notype", "-f", "_NET_WM_ICON", "32c", "-id", window, "_NET_WM_ICON"},
        e2e::display().env());
    const std::size_t equals = printed.out.find('=');
    if (equals == std::string::npos) {
        return {};
    }
    std::istringstream numbers(printed.out.substr(equals + 1));
    std::vector<unsigned long> values;
    for (std::string field; std::getline(numbers, field, ',');) {
        values.push_back(std::stoul(field));
    }
    if (values.size() < 2 || values.size() < 2 + values[0] * values[1]) {
        return {};
    }
    const int width = static_cast<int>(values[0]);
    const int height = static_cast<int>(values[1]);
    QImage image(width, height, QImage::Format_ARGB32);
    for (int i = 0; i < width * height; ++i) {
        image.setPixel(i % width, i / width, static_cast<QRgb>(values[2 + i]));
    }
    return image;
}

// Taskbars find the panel's desktop entry by its window class and show the packaged icon.
TEST(AppEndToEnd, WindowCarriesThePackagedIconAndTheDesktopEntrysClass) {
    e2e::display().start_window_manager();
    e2e::App app;
    ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();

    const QSettings entry(QUARVEL_SOURCE_DIR "/packaging/io.github.quarvel.quarvel.desktop",
                          QSettings::IniFormat);
    const std::string wm_class =
        entry.value("Desktop Entry/StartupWMClass").toString().toStdString();
    ASSERT_FALSE(wm_class.empty());
    EXPECT_NE(e2e::display().window_property(app.window(), "WM_CLASS").find("\"" + wm_class + "\""),
              std::string::npos)
        << e2e::display().window_property(app.window(), "WM_CLASS");

    // Without an icon of its own the window manager puts its generic one there.
    const QImage shown = first_window_icon(app.window());
    ASSERT_FALSE(shown.isNull()) << "no _NET_WM_ICON";
    QImage drawn(shown.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    QSvgRenderer svg(QStringLiteral(QUARVEL_SOURCE_DIR "/packaging/io.github.quarvel.quarvel.svg"));
    ASSERT_TRUE(svg.isValid());
    QPainter painter(&drawn);
    svg.render(&painter);
    painter.end();
    int compared = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QColor a = shown.pixelColor(x, y);
            const QColor b = drawn.pixelColor(x, y);
            if (a.alpha() != 255 || b.alpha() != 255) {
                continue;
            }
            ++compared;
            ASSERT_LE(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                          std::abs(a.blue() - b.blue()),
                      12)
                << "pixel " << x << "," << y << " of " << shown.width() << "x" << shown.height();
        }
    }
    EXPECT_GT(compared, shown.width() * shown.height() / 2) << "the icon is mostly transparent";
}

// The operator types the position first: digits typed right after the start land in X.
TEST(AppEndToEnd, XHasTheKeyboardAtStart) {
    e2e::display().start_window_manager();
    const auto keeper = e2e::network_keeper();
    e2e::App app({}, e2e::quarvel_binary(), e2e::network_of(keeper));
    ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
    ASSERT_TRUE(app.wait_caption(e2e::title_of())) << "never activated: " << app.caption();
    std::unique_ptr<test_support::LoopbackClient> client;
    {
        e2e::InNetworkOf in_program_network(keeper ? keeper->pid() : 0);
        client = e2e::connect_to_panel();
    }
    ASSERT_TRUE(client) << "no server on 4099";
    ASSERT_TRUE(e2e::press_keys({"BackSpace", "4", "2"}));
    app.press(e2e::PanelButton::Single);
    const std::vector<std::string> lines = e2e::read_lines(client->fd(), 1, 10s);
    ASSERT_EQ(lines.size(), 1u);
    // Field 8 is X in "Proa".
    std::istringstream fields(lines[0]);
    std::string field;
    for (int n = 0; n <= 8; ++n) {
        std::getline(fields, field, ',');
    }
    EXPECT_EQ(field, "42.00") << lines[0];
}

// The server's error as the design words it, and behind "Show Details..." which port and what
// to do.
TEST(AppEndToEnd, TakenPortDetailsNameThePortAndTheRemedy) {
    e2e::display().start_window_manager();
    const auto keeper = e2e::network_keeper();
    std::optional<test_support::PortHolder> other_program;
    {
        e2e::InNetworkOf in_program_network(keeper ? keeper->pid() : 0);
        other_program.emplace(e2e::kPanelPort);
        ASSERT_TRUE(other_program->ok());
    }
    e2e::App app({}, e2e::quarvel_binary(), e2e::network_of(keeper));
    const std::string box = app.wait_window();
    ASSERT_FALSE(box.empty()) << "no error box";
    std::string text;
    test_support::wait_until(
        [&] {
            text = e2e::message_box_text(box, "bind");
            return text.find("bind") != std::string::npos;
        },
        {.timeout = 15s, .poll = 100ms});
    EXPECT_EQ(text.rfind("Windows socket error: ", 0), 0u) << text;
    EXPECT_EQ(text.find("ss -ltnp"), std::string::npos) << "the details stay behind the button";

    // OK has the focus; the details button comes before it.
    ASSERT_TRUE(e2e::press_keys({"shift+Tab", "space"}, box));
    const std::string wanted =
        "TCP port 4099 is taken by another program; close it (see: ss -ltnp 'sport = :4099') "
        "and start Quarvel again";
    test_support::wait_until(
        [&] {
            text = e2e::message_box_text(box, "ss -ltnp");
            return text.find(wanted) != std::string::npos;
        },
        {.timeout = 15s, .poll = 100ms});
    EXPECT_NE(text.find(wanted), std::string::npos) << text;

    e2e::press_keys({"Escape"}, box);
    const auto code = app.process().wait_exit(30s);
    ASSERT_TRUE(code.has_value()) << "still running after the error box";
    EXPECT_EQ(*code, 0);
}

}  // namespace
