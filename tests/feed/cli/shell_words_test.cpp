// An options-file line read as sh reads a command's words: what each quoting gives, which "$" sh
// would expand, and what sh would do that the reader refuses rather than read another way.
#include "feed/cli/shell_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using feed::cli::read_shell_words;

std::vector<std::string> texts(const feed::cli::ShellLine& line) {
    std::vector<std::string> out;
    for (const feed::cli::ShellWord& word : line.words) {
        out.push_back(word.text);
    }
    return out;
}

// Each row as `sh -c 'printf "[%s]" LINE'` prints it.
TEST(ShellWords, QuotesAndBackslashesAsShReadsThem) {
    struct Row {
        const char* line;
        std::vector<std::string> words;
    };
    const Row rows[] = {
        {"x 12.5", {"x", "12.5"}},
        {"x \"12.5\"", {"x", "12.5"}},
        {"x '12.5'", {"x", "12.5"}},
        {"x 12\\.5", {"x", "12.5"}},
        {"  x\t \t-3  ", {"x", "-3"}},
        {"x \"12.5 abc\"", {"x", "12.5 abc"}},
        {"x 12.5\\ abc", {"x", "12.5 abc"}},
        {"x 12.5 abc", {"x", "12.5", "abc"}},
        {"x 'it'\\''s'", {"x", "it's"}},
        {"x \"say \\\"hi\\\"\"", {"x", "say \"hi\""}},
        // Between double quotes a backslash keeps only $ ` " and itself.
        {"x \"a\\b\\\\c\\$d\"", {"x", "a\\b\\c$d"}},
        {"x 'a\\b\"c'", {"x", "a\\b\"c"}},
        {"x \"a'b\"", {"x", "a'b"}},
        {"x a\"b c\"'d e'f", {"x", "ab cd ef"}},
        {"pty-group \"\"", {"pty-group", ""}},
        {"pty-group ''", {"pty-group", ""}},
        {"interval=500", {"interval=500"}},
        {"x=\"12.5\"", {"x=12.5"}},
        // A comment starts a word; inside one "#" is itself.
        {"# a rig", {}},
        {"   # indented", {}},
        {"", {}},
        {" \t ", {}},
        {"x 5 # five", {"x", "5"}},
        {"x 5#five", {"x", "5#five"}},
        {"x \"\"#five", {"x", "#five"}},
        {"x '#5'", {"x", "#5"}},
        // What sh would match against file names, nothing matching, it leaves as written.
        {"tcp [::]:4099", {"tcp", "[::]:4099"}},
        {"x 5*?", {"x", "5*?"}},
        {"x a~b", {"x", "a~b"}},
        {"track '~/leg.csv'", {"track", "~/leg.csv"}},
        {"x caf\xC3\xA9", {"x", "caf\xC3\xA9"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const feed::cli::ShellLine read = read_shell_words(row.line);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(texts(read), row.words);
    }
}

// What sh would do beyond splitting and unquoting is refused, so that a line never means one
// thing in a shell and another to the feeder.
TEST(ShellWords, RefusedWithTheReasonAndTheWord) {
    constexpr const char* kSubstitution =
        "command substitution is not done; put the character in single quotes";
    struct Row {
        const char* line;
        const char* error;
        std::size_t at;  // where the word refused starts
    };
    const Row rows[] = {
        {"x \"12.5", "a double quote is not closed", 2},
        {"x a\"12.5\\\"", "a double quote is not closed", 2},
        {"x '12.5", "a single quote is not closed", 2},
        {"x 'it\\'s'", "a single quote is not closed", 2},
        {"x 12.5\\", "a backslash ends the line, and a line does not continue on the next", 2},
        {"x \\", "a backslash ends the line, and a line does not continue on the next", 2},
        {"x 1;2", "';' is an operator of sh; put it in quotes", 2},
        {"x 1 | 2", "'|' is an operator of sh; put it in quotes", 4},
        {"record run.log &", "'&' is an operator of sh; put it in quotes", 15},
        {"record >run.log", "'>' is an operator of sh; put it in quotes", 7},
        {"x (1)", "'(' is an operator of sh; put it in quotes", 2},
        {"x `id`", kSubstitution, 2},
        {"x $(id)", kSubstitution, 2},
        {"x \"$(id)\"", kSubstitution, 2},
        {"x a\"`id`\"", kSubstitution, 2},
        {"track ~/leg.csv", "'~' is not expanded to a home folder; give the path whole", 6},
        {"track=~/leg.csv", "'~' is not expanded to a home folder; give the path whole", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const feed::cli::ShellLine read = read_shell_words(row.line);
        EXPECT_EQ(read.error, row.error);
        EXPECT_EQ(read.error_at, row.at);
        EXPECT_TRUE(read.words.empty());
    }
    // Quoted, each is itself.
    EXPECT_EQ(texts(read_shell_words("x '1;2|3&(4)`5`$(6)'")),
              (std::vector<std::string>{"x", "1;2|3&(4)`5`$(6)"}));
    EXPECT_EQ(texts(read_shell_words("x \\;\\~")), (std::vector<std::string>{"x", ";~"}));
}

// A "$" keeps its place in the text; the reader says which ones sh would have expanded.
TEST(ShellWords, DollarsShWouldExpand) {
    const feed::cli::ShellLine read = read_shell_words("t $A/\"$B\"/'$C'/\\$D/\"\\$E\"");
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.words.size(), 2u);
    const feed::cli::ShellWord& word = read.words[1];
    EXPECT_EQ(word.text, "$A/$B/$C/$D/$E");
    EXPECT_EQ(word.dollars, (std::vector<std::size_t>{0, 3}));
    const feed::cli::ShellWord rest = word.from(3);
    EXPECT_EQ(rest.text, "$B/$C/$D/$E");
    EXPECT_EQ(rest.dollars, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(word.from(4).dollars.empty());
}

}  // namespace
