// Who may use the control port: the token file as read, an Authorization header against the
// token, and the comparison that must not tell by its time how much matched.
#include <gtest/gtest.h>

#include "feed/control/authorization.h"
#include "tests/support/temp_tree.h"

namespace {

TEST(Authorization, TokenFileGivesItsFirstLineTrimmed) {
    struct Row {
        const char* name;
        std::string content;
        std::string token;  // "" when refused
        std::string error;  // what follows "--control-token PATH: "
    };
    const Row rows[] = {
        {"a line", "s3cret\n", "s3cret", ""},
        {"without a newline", "s3cret", "s3cret", ""},
        {"CR LF and blanks around", " \ts3cret \r\n", "s3cret", ""},
        {"blanks inside kept", "s3 cret\n", "s3 cret", ""},
        {"only the first line", "s3cret\nother\n", "s3cret", ""},
        {"empty", "", "", "the file holds no token"},
        {"blanks only", "  \t\r\n", "", "the file holds no token"},
        {"a blank first line", "\ns3cret\n", "", "the file holds no token"},
    };
    test_support::TempTree tree;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tree.file("token", row.content);
        const std::string path = (tree.root() / "token").string();
        std::string error;
        EXPECT_EQ(feed::control::read_token_file(path, error), row.token);
        EXPECT_EQ(error, row.error.empty() ? "" : "--control-token '" + path + "': " + row.error);
    }
    const std::string missing = (tree.root() / "missing").string();
    std::string error;
    EXPECT_EQ(feed::control::read_token_file(missing, error), "");
    EXPECT_EQ(error, "--control-token '" + missing + "': No such file or directory");
    const std::string dir = tree.dir("folder").string();
    error.clear();
    EXPECT_EQ(feed::control::read_token_file(dir, error), "");
    EXPECT_TRUE(error.starts_with("--control-token '" + dir + "': ")) << error;
}

TEST(Authorization, BearerHeaderAgainstTheToken) {
    struct Row {
        const char* header;
        const char* token;
        bool granted;
    };
    const Row rows[] = {
        {"Bearer s3cret", "s3cret", true},
        {"Bearer  s3cret \t", "s3cret", true},
        {"Bearer s3cre", "s3cret", false},
        {"Bearer s3cret2", "s3cret", false},
        {"Bearer S3cret", "s3cret", false},
        {"bearer s3cret", "s3cret", false},
        {"Basic s3cret", "s3cret", false},
        {"Bearers3cret", "s3cret", false},
        {"s3cret", "s3cret", false},
        {"Bearer ", "s3cret", false},
        {"", "s3cret", false},
        // No token asked for: whatever comes, or nothing.
        {"", "", true},
        {"Basic abc", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("'") + row.header + "' for '" + row.token + "'");
        EXPECT_EQ(feed::control::bearer_grants(row.header, row.token), row.granted);
    }
}

TEST(Authorization, SameSecret) {
    struct Row {
        const char* given;
        const char* expected;
        bool same;
    };
    const Row rows[] = {{"abc", "abc", true},   {"abd", "abc", false}, {"ab", "abc", false},
                        {"abcd", "abc", false}, {"", "abc", false},    {"Abc", "abc", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.given) + " / " + row.expected);
        EXPECT_EQ(feed::control::same_secret(row.given, row.expected), row.same);
    }
}

}  // namespace
