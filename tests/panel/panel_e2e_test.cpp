// The panel as a user meets it: the real binary on a private X server, driven with xdotool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using e2e::PanelButton;
using test_support::wait_until;

TEST(PanelEndToEnd, CaptionIsQuarvelUntilActivatedThenTheBaseName) {
    // The same program under a dotted name: only its last extension goes.
    const std::filesystem::path copy_dir =
        std::filesystem::temp_directory_path() / ("quarvel-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(copy_dir);
    const std::filesystem::path copy = copy_dir / "probe.test.bin";
    std::filesystem::copy_file(e2e::quarvel_binary(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    struct Row {
        const char* name;
        std::string binary;
        std::vector<std::string> arguments;
        std::string title;
    };
    const Row rows[] = {
        {"as built", e2e::quarvel_binary(), {}, e2e::title_of()},
        {"dotted copy", copy.string(), {}, "probe.test"},
        // The program takes no options; the toolkit must not take its own from the command line.
        {"toolkit's title option ignored",
         e2e::quarvel_binary(),
         {"-qwindowtitle", "Intruder", "-title", "Intruder"},
         e2e::title_of()},
    };
    // Without a window manager nothing activates the window until we give it the focus, so the
    // caption it was mapped with stays visible for as long as we look.
    e2e::display().stop_window_manager();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        e2e::App app({}, row.binary, e2e::Network::own(), row.arguments);
        ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
        EXPECT_EQ(app.caption(), "Quarvel");
        e2e::display().focus(app.window());
        EXPECT_TRUE(app.wait_caption(row.title)) << app.caption();
    }
    std::filesystem::remove_all(copy_dir);
}

TEST(PanelEndToEnd, SingleTurnsTheMark) {
    e2e::display().start_window_manager();
    e2e::App app;
    ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
    ASSERT_TRUE(app.wait_caption(e2e::title_of())) << app.caption();
    app.press(PanelButton::Single);
    EXPECT_TRUE(app.wait_caption(e2e::title_of() + " /")) << app.caption();
    app.press(PanelButton::Single);
    EXPECT_TRUE(app.wait_caption(e2e::title_of() + " \\")) << app.caption();
}

TEST(PanelEndToEnd, SecondStartEndsAtOnceWithZeroAndOneWindowStays) {
    e2e::display().start_window_manager();
    e2e::App first;
    ASSERT_FALSE(first.wait_window().empty()) << first.no_window_reason();
    e2e::App second({}, e2e::quarvel_binary(), e2e::Network::same_as(first.process().pid()));
    const auto code = second.process().wait_exit(30s);
    ASSERT_TRUE(code.has_value()) << "the second instance is still running";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(first.process().running());
    EXPECT_EQ(e2e::display().windows_of_class("quarvel").size(), 1u);
}

// The operator who starts it again is looking for the window: another program's window is
// active, a second start ends at once with 0, and the running panel is the active window.
TEST(PanelEndToEnd, SecondStartBringsTheRunningWindowToTheFront) {
    auto& screen = e2e::display();
    screen.start_window_manager();
    e2e::App first;
    ASSERT_FALSE(first.wait_window().empty()) << first.no_window_reason();
    const std::vector<std::string> other_argv = {"xmessage", "another program"};
    e2e::Child other(other_argv, screen.env());
    std::string other_window;
    ASSERT_TRUE(wait_until([&] {
        const auto windows = screen.windows_of_class("Xmessage");
        if (windows.empty()) {
            return false;
        }
        other_window = windows.front();
        return true;
    }));
    screen.activate(other_window);
    ASSERT_TRUE(wait_until([&] { return screen.active_window() == other_window; }))
        << screen.active_window();

    e2e::App second({}, e2e::quarvel_binary(), e2e::Network::same_as(first.process().pid()));
    const auto code = second.process().wait_exit(30s);
    ASSERT_TRUE(code.has_value()) << "the second instance is still running";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(wait_until([&] { return screen.active_window() == first.window(); }))
        << "active: " << screen.active_window() << ", panel: " << first.window();
    EXPECT_EQ(screen.windows_of_class("quarvel").size(), 1u);
}

// INTERVAL 1100 ticks every 2200 ms. Both wrong readings tick sooner (1100 ms undoubled, 2000 ms
// ignored), so the second mark can be held to a lower bound only: a loaded machine makes marks
// late, never early, and a caption read late only finds them later.
TEST(PanelEndToEnd, StartTurnsTheMarkEveryTwiceIntervalUntilStop) {
    e2e::display().start_window_manager();
    e2e::App app(e2e::Env{{"INTERVAL", "1100"}});
    ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
    ASSERT_TRUE(app.wait_caption(e2e::title_of())) << app.caption();

    const auto pressed = std::chrono::steady_clock::now();
    app.press(PanelButton::Start);
    ASSERT_TRUE(app.wait_caption(e2e::title_of() + " /", 30s)) << app.caption();
    ASSERT_TRUE(app.wait_caption(e2e::title_of() + " \\", 30s)) << app.caption();
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, 4400ms);

    app.press(PanelButton::Stop);
    ASSERT_TRUE(app.wait_caption(e2e::title_of())) << app.caption();
    // Nothing to wait for once stopped: a mark within one more period would be a tick.
    EXPECT_FALSE(wait_until([&] { return app.caption() != e2e::title_of(); },
                            {.timeout = 2500ms, .poll = 50ms}))
        << app.caption();
}

TEST(PanelEndToEnd, WindowKeepsItsSizeStaysOnTopAndOffersNoMaximise) {
    e2e::display().start_window_manager();
    e2e::App app;
    ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
    const auto& screen = e2e::display();
    EXPECT_EQ(screen.window_size(app.window()), std::make_pair(183, 130));
    screen.resize_window(app.window(), 400, 300);
    // A refusal has no event to wait for: give the request a second to take effect.
    EXPECT_FALSE(
        wait_until([&] { return screen.window_size(app.window()) != std::make_pair(183, 130); },
                   {.timeout = 1s, .poll = 50ms}))
        << "the window took a new size";

    EXPECT_NE(screen.window_property(app.window(), "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"),
              std::string::npos);
    const std::string actions = screen.window_property(app.window(), "_NET_WM_ALLOWED_ACTIONS");
    ASSERT_NE(actions.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << actions;
    EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
    EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
}

// What is sent reaches standard error only when the logging category is turned on.
TEST(PanelEndToEnd, TelegramLogGoesToStandardErrorOnlyWhenAskedFor) {
    e2e::display().start_window_manager();
    struct Row {
        const char* name;
        e2e::Env env;
        bool logged;
    };
    const Row rows[] = {
        {"by default", {}, false},
        {"category on", {{"QT_LOGGING_RULES", "quarvel.telegram.debug=true"}}, true},
    };
    const std::filesystem::path log_file =
        std::filesystem::temp_directory_path() / ("quarvel-e2e-log-" + std::to_string(getpid()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The shell gives the program its standard error and then becomes it (exec).
            e2e::App app(row.env, "/bin/sh", e2e::Network::own(),
                         {"-c", "exec \"$0\" 2>\"$1\"", e2e::quarvel_binary(), log_file.string()});
            ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
            ASSERT_TRUE(app.wait_caption(e2e::title_of())) << app.caption();
            app.press(PanelButton::Single);
            ASSERT_TRUE(app.wait_caption(e2e::title_of() + " /")) << app.caption();
            e2e::display().close_window(app.window());
            ASSERT_TRUE(app.process().wait_exit(30s).has_value());
        }
        std::ifstream in(log_file);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (row.logged) {
            EXPECT_NE(text.find("$PXTQSSB,"), std::string::npos) << text;
            EXPECT_NE(text.find(" | serial: closed | tcp: 0 clients"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("$PXTQSSB"), std::string::npos) << text;
        }
    }
    std::filesystem::remove(log_file);
}

TEST(PanelEndToEnd, ClosingTheWindowEndsTheProcessWithZero) {
    e2e::display().start_window_manager();
    e2e::App app;
    ASSERT_FALSE(app.wait_window().empty()) << app.no_window_reason();
    e2e::display().close_window(app.window());
    const auto code = app.process().wait_exit(30s);
    ASSERT_TRUE(code.has_value()) << "still running after the close";
    EXPECT_EQ(*code, 0);
}

}  // namespace
