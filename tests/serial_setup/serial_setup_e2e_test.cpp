// "Config." as a user meets it: the real binary on a private X server, a socat pair
// offered through QUARVEL_SERIALCOMM, the dialog driven with the keyboard through xdotool,
// and a TCP client of its server on 4099 beside the serial line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFont>
#include <QFontMetrics>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/e2e_io.h"
#include "tests/support/e2e_network.h"
#include "tests/support/telegram_check.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using e2e::PanelButton;
using e2e::read_lines;
using test_support::wait_until;

void expect_telegram(const std::string& line) {
    const auto check = test_support::check_telegram(line);
    EXPECT_TRUE(check.ok) << check.why << ": " << line;
}

TEST(ConfigEndToEnd, PickedPortAndPort4099ClientReceiveTheSameTelegrams) {
    e2e::display().start_window_manager();
    test_support::TempTree tree;
    const auto map = tree.dir("ports");
    const auto far_end = tree.root() / "far";
    // COM200: above the machine's own ports, so it is the last item of the list.
    e2e::Child socat({"socat", "-d", "-d", "pty,raw,echo=0,link=" + (map / "COM200").string(),
                      "pty,raw,echo=0,link=" + far_end.string()},
                     {});
    ASSERT_TRUE(wait_until([&] {
        return std::filesystem::exists(map / "COM200") && std::filesystem::exists(far_end);
    })) << "socat made no pair";
    const int far = ::open(far_end.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(far, 0);

    // The machine's own network, so that this test's client reaches the program's port 4099.
    e2e::App app(e2e::Env{{"QUARVEL_SERIALCOMM", map.string()}, {"INTERVAL", "100"}},
                 e2e::quarvel_binary(), e2e::Network::machine());
    ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
    const auto client = e2e::connect_to_panel();
    ASSERT_TRUE(client) << "no server on 4099";
    const int tcp = client->fd();

    ASSERT_TRUE(e2e::pick_last_port(app));

    app.press(PanelButton::Single);
    auto lines = read_lines(far, 1, 10s);
    ASSERT_EQ(lines.size(), 1u) << "nothing arrived on the serial line";
    expect_telegram(lines[0]);
    EXPECT_TRUE(lines[0].starts_with("$PXTQSSB,")) << lines[0];
    EXPECT_EQ(read_lines(tcp, 1, 10s), lines) << "the TCP client got other bytes";

    app.press(PanelButton::Start);
    lines = read_lines(far, 3, 20s);
    const auto tcp_lines = read_lines(tcp, 3, 20s);
    app.press(PanelButton::Stop);
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        expect_telegram(line);
    }
    EXPECT_EQ(tcp_lines, lines);

    e2e::display().close_window(app.window());
    const auto code = app.process().wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    ::close(far);
}

}  // namespace

namespace {

// openbox draws the caption in its own font (its default: Sans, bold, 8 point at the server's
// resolution), centred on the whole title bar, whose right end holds three buttons no wider than
// the bar is tall: the frame must hold the caption and that room on both sides, or it reads
// "Confi...ração".
TEST(ConfigEndToEnd, DialogFrameHoldsItsWholeCaptionUnderOpenbox) {
    e2e::display().start_window_manager();
    e2e::App app;
    ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
    app.press(PanelButton::Config);
    std::string dialog;
    ASSERT_TRUE(
        wait_until([&] { return !(dialog = e2e::window_named(app, "Configuração")).empty(); },
                   {.timeout = 20s, .poll = 50ms}))
        << "no dialog";
    std::string extents;
    ASSERT_TRUE(wait_until(
        [&] {
            extents = e2e::display().window_property(dialog, "_NET_FRAME_EXTENTS");
            return !extents.empty();
        },
        {.timeout = 10s, .poll = 50ms}));
    int left = 0;
    int right = 0;
    int top = 0;
    ASSERT_EQ(std::sscanf(extents.substr(extents.find('=') + 1).c_str(), " %d, %d, %d", &left,
                          &right, &top),
              3)
        << extents;
    const std::string screen = e2e::run_command({"xdpyinfo"}, e2e::display().env()).out;
    int dpi = 0;
    const std::size_t at = screen.find("resolution:");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(screen.c_str() + at, "resolution: %dx", &dpi), 1);

    QFont title_font(QStringLiteral("Sans"));
    title_font.setBold(true);
    title_font.setPixelSize(qRound(8.0 * dpi / 72.0));
    const int caption =
        QFontMetrics(title_font).horizontalAdvance(QString::fromUtf8("Configuração"));
    const int frame = e2e::display().window_size(dialog).first + left + right;
    EXPECT_GE(frame, caption + 2 * 3 * top)
        << "caption " << caption << " px, title bar " << top << " px high";

    e2e::display().close_window(dialog);
}

}  // namespace
