// Starting without a display: the decision as a table, and the real program's answer.
#include "app/display_check.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e_harness.h"

namespace {

struct Row {
    const char* name;
    app::DisplayEnvironment environment;
    bool refused;
};

TEST(DisplayCheck, RefusesOnlyWhenNoDisplayCanTakeTheWindow) {
    const Row rows[] = {
        {"nothing set", {}, true},
        {"empty DISPLAY", {std::nullopt, "", std::nullopt}, true},
        {"X display", {std::nullopt, ":0", std::nullopt}, false},
        {"Wayland display", {std::nullopt, std::nullopt, "wayland-0"}, false},
        {"xcb chosen without DISPLAY", {"xcb", std::nullopt, std::nullopt}, true},
        {"offscreen needs no display", {"offscreen", std::nullopt, std::nullopt}, false},
        {"minimal needs no display", {"minimal", std::nullopt, std::nullopt}, false},
        {"vnc with options", {"vnc:size=800x600", std::nullopt, std::nullopt}, false},
        {"empty platform falls back to the display", {"", std::nullopt, std::nullopt}, true},
        {"offscreen prefix is not offscreen", {"offscreenish", std::nullopt, std::nullopt}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto message = app::missing_display_message(row.environment);
        EXPECT_EQ(message.has_value(), row.refused);
        if (message) {
            EXPECT_EQ(message->find('\n'), std::string::npos) << "one line";
            EXPECT_NE(message->find("xvfb-run"), std::string::npos);
            EXPECT_NE(message->find("QT_QPA_PLATFORM=offscreen"), std::string::npos);
        }
    }
}

TEST(DisplayCheck, TheProgramWithoutADisplayEndsWithOneLineAndStatusOne) {
    const auto result = e2e::run_command(
        {"sh", "-c", "exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$0\" 2>&1",
         e2e::quarvel_binary()},
        {});
    EXPECT_EQ(result.code, 1) << result.out;
    EXPECT_EQ(result.out.rfind("quarvel: no display found", 0), 0u) << result.out;
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "exactly one line: " << result.out;
}

}  // namespace
