// Starting without a display: the decision as a table, and the real program's answer.
#include "app/display_check.h"
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outlets/tcp_server.h"
#include "tests/support/e2e_harness.h"

namespace {

// One case of the display decision: the label shown by SCOPED_TRACE, the environment handed to
// missing_display_message, and whether a refusal message is expected. An unset value
// (std::nullopt) and an empty string are separate cases in the table.
struct Row {
    const char* name;
    app::DisplayEnvironment environment;
    bool refused;
};

// The rows require that an empty display value is refused just as an unset one is. A platform that
// needs no display ("offscreen", "minimal", or "vnc" with options after a colon) starts without
// one. The platform name is matched whole, so "offscreenish" still needs a display.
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
        // An engaged optional is the refusal; std::nullopt means the window may start.
        const auto message = app::missing_display_message(row.environment);
        EXPECT_EQ(message.has_value(), row.refused);
        if (message) {
            // The message is printed as one line, so no newline may appear anywhere in it; it must
            // also point to xvfb-run and to quarvel-feed as ways to go on.
            EXPECT_EQ(message->find('\n'), std::string::npos) << "one line";
            EXPECT_NE(message->find("xvfb-run"), std::string::npos);
            EXPECT_NE(message->find("quarvel-feed"), std::string::npos) << "the way without one";
        }
    }
}

TEST(DisplayCheck, TheProgramWithoutADisplayEndsWithOneLineAndStatusOne) {
    // sh sets "$0" to the first word after the script, here the binary's path. exec makes the
    // program replace the shell, so its exit status is the one reported, and 2>&1 folds standard
    // error into the captured output.
    const auto result = e2e::run_command(
        {"sh", "-c", "exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$0\" 2>&1",
         e2e::quarvel_binary()},
        {});
    EXPECT_EQ(result.code, 1) << result.out;
    // rfind with a start position of 0 can only match at the very beginning, so this is a prefix
    // check.
    EXPECT_EQ(result.out.rfind("quarvel: no display found", 0), 0u) << result.out;
    // On empty output find returns npos, and size() - 1 wraps to npos too, so the one-line check
    // below would pass; this assertion stops that.
    ASSERT_FALSE(result.out.empty());
    // The only newline must be the last character: "quarvel: no display found ...\n" passes, and a
    // second line fails.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "exactly one line: " << result.out;
}

// Gives a char* for each string, in order, as the argv-style input that answer_command_line takes.
// The pointers point into texts, so texts must outlive the result and stay unchanged. A non-const
// reference is needed because data() of a const string yields const char*.
std::vector<char*> arguments_of(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    return pointers;
}

// Rows fix that arguments other than the questions are ignored, including "help" without dashes.
// The first question given decides the answer. "--helpful" and "--versions" match nothing, so the
// window starts.
TEST(CommandLine, AnswersHelpAndVersionAndIgnoresTheRest) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        const char* answer_starts;  // nullptr: the window starts
    };
    const Row rows[] = {
        {"none", {}, nullptr},
        {"others ignored", {"-geometry", "10x10", "--verbose", "help"}, nullptr},
        {"--help", {"--help"}, "Usage: quarvel"},
        {"-h", {"-h"}, "Usage: quarvel"},
        {"--version", {"--version"}, "quarvel 9.8.7\n"},
        {"-V after another argument", {"x", "-V"}, "quarvel 9.8.7\n"},
        {"the first question wins", {"--version", "--help"}, "quarvel 9.8.7\n"},
        {"no prefix match", {"--helpful", "--versions"}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows are const, so each row's arguments are copied into a mutable vector that lives
        // through the call below.
        std::vector<std::string> texts = row.arguments;
        const auto answer = app::answer_command_line(arguments_of(texts), "9.8.7");
        // ASSERT rather than EXPECT, because the lines after it dereference the answer.
        ASSERT_EQ(answer.has_value(), row.answer_starts != nullptr);
        if (answer) {
            // An answer ends the program with status 0, and its text ends in a newline whatever it
            // starts with.
            EXPECT_EQ(answer->status, 0);
            EXPECT_TRUE(answer->text.starts_with(row.answer_starts)) << answer->text;
            EXPECT_TRUE(answer->text.ends_with("\n"));
        }
    }
}

// Without any display: the questions are answered on standard output and nothing else happens.
TEST(CommandLine, TheProgramAnswersWithoutADisplayAndEndsWithZero) {
    struct Row {
        const char* argument;
        std::vector<std::string> wanted;
    };
    // The help text must name the default TCP port taken from outlets::kDefaultTcpPort, so the
    // help must follow any change to that constant. QUARVEL_VERSION is joined to the literals
    // around it into one string.
    const Row rows[] = {
        {"--help",
         {"Usage: quarvel", "quarvel-feed", "--version",
          "TCP port " + std::to_string(outlets::kDefaultTcpPort) + ","}},
        {"--version", {"quarvel " QUARVEL_VERSION "\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        // Standard error joins standard output: a complaint about the display would show.
        const auto result = e2e::run_command(
            {"sh", "-c",
             "exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$0\" \"$1\" 2>&1",
             e2e::quarvel_binary(), row.argument},
            {});
        EXPECT_EQ(result.code, 0) << result.out;
        for (const std::string& wanted : row.wanted) {
            EXPECT_NE(result.out.find(wanted), std::string::npos) << wanted << " in " << result.out;
        }
        // Finding "no display" would mean the display check ran before the question was answered.
        EXPECT_EQ(result.out.find("no display"), std::string::npos) << result.out;
    }
}

}  // namespace
