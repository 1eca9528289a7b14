// Who may use the control port: the token file as read, an Authorization header against the
// token, and the comparison that must not tell by its time how much matched.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "feed/control/authorization.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// The token is the first line with blanks, tabs and CR trimmed from both ends. Blanks inside it
// are kept, and later lines are ignored. A blank first line is refused even when a later line
// holds a token.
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
    // One tree serves every row, and the token file is rewritten in place each time.
    test_support::TempTree tree;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tree.file("token", row.content);
        // The mode is set to 0600 before each read because the reader refuses files that group or
        // others may use. This test is about content only.
        std::filesystem::permissions(tree.root() / "token",
                                     fs::perms::owner_read | fs::perms::owner_write);
        const std::string path = (tree.root() / "token").string();
        std::string error;
        EXPECT_EQ(feed::control::read_token_file(path, error), row.token);
        // A refusal is reported as the option, then the path in single quotes, then the reason. An
        // accepted file leaves the error empty.
        EXPECT_EQ(error, row.error.empty() ? "" : "--control-token '" + path + "': " + row.error);
    }
    const std::string missing = (tree.root() / "missing").string();
    std::string error;
    EXPECT_EQ(feed::control::read_token_file(missing, error), "");
    // For a missing file, the reason is the system's text for the failed open.
    EXPECT_EQ(error, "--control-token '" + missing + "': No such file or directory");
    const std::string dir = tree.dir("folder").string();
    error.clear();
    EXPECT_EQ(feed::control::read_token_file(dir, error), "");
    // For a folder, only the prefix is checked here. The next test pins the reason.
    EXPECT_TRUE(error.starts_with("--control-token '" + dir + "': ")) << error;
}

// The token is a secret on disk: only a regular file its owner alone may use, bounded, never
// waited on, as ssh takes a key. Real files, modes and kinds.
TEST(Authorization, TokenFileMustBeTheOwnersAloneBoundedAndRegular) {
    test_support::TempTree tree;
    const fs::path root = tree.root();
    // make() writes the file, then sets its mode, and returns its path for the row.
    const auto make = [&](const std::string& name, const std::string& content, fs::perms mode) {
        tree.file(name, content);
        fs::permissions(root / name, mode);
        return (root / name).string();
    };
    // These modes are 0600, 0640, 0644 and 0666, each built from the one before.
    const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms group_read = owner | fs::perms::group_read;
    const fs::perms world_read = group_read | fs::perms::others_read;
    const fs::perms everyone = world_read | fs::perms::group_write | fs::perms::others_write;
    const std::string fifo = (root / "fifo").string();
    // The FIFO has no writer. The row expects "not a regular file", so it also checks that the
    // reader returns instead of blocking on an open or a read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = make("good", "s3cret\n", owner);
    // The links are made before the rows, and the rows judge the files they point to rather than
    // the links themselves.
    tree.link("link-to-good", root / "good");
    make("open", "s3cret\n", world_read);
    tree.link("link-to-open", root / "open");
    struct Row {
        const char* name;
        std::string path;
        std::string token;  // "" when refused
        std::string error;  // what follows "--control-token 'PATH': "
    };
    // The 4096-byte row is 4095 't' plus a newline, which is exactly at the bound and accepted.
    // The 5000-byte row is refused whole instead of being cut to the bound.
    const Row rows[] = {
        {"0600", good, "s3cret", ""},
        {"0400, as a systemd credential", make("credential", "cred\n", fs::perms::owner_read),
         "cred", ""},
        {"0640", make("m640", "s3cret\n", group_read), "",
         "mode 0640 lets group or others in; a secret must be the owner's alone (chmod 600, or "
         "install -m 600)"},
        {"0644", make("m644", "s3cret\n", world_read), "", "mode 0644 lets group or others in"},
        {"0666", make("m666", "s3cret\n", everyone), "", "mode 0666 lets group or others in"},
        {"0602, others may write", make("m602", "s3cret\n", owner | fs::perms::others_write), "",
         "mode 0602"},
        {"a FIFO, never waited on", fifo, "", "not a regular file"},
        {"/dev/zero", "/dev/zero", "", "not a regular file"},
        {"a folder", tree.dir("folder").string(), "", "not a regular file"},
        // A link is followed, and what it leads to is judged.
        {"a link to a good file", (root / "link-to-good").string(), "s3cret", ""},
        {"a link to an open file", (root / "link-to-open").string(), "", "mode 0644"},
        {"4096 bytes", make("full", std::string(4095, 't') + "\n", owner), std::string(4095, 't'),
         ""},
        {"5000 bytes, never cut", make("over", std::string(5000, 't'), owner), "",
         "larger than 4096 bytes"},
        {"a NUL", make("nul", std::string("s3c\0ret\n", 8), owner), "",
         "the file holds a NUL byte"},
        {"empty", make("empty", "", owner), "", "the file holds no token"},
        {"a trailing newline", make("newline", "s3cret\r\n", owner), "s3cret", ""},
        {"missing", (root / "missing").string(), "", "No such file or directory"},
    };
    // Errors are matched by prefix. The 0640 row pins the full advice, while the rows that follow
    // pin only the mode part.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_EQ(feed::control::read_token_file(row.path, error), row.token);
        if (row.error.empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_TRUE(error.starts_with("--control-token '" + row.path + "': " + row.error))
                << error;
        }
    }
}

// Only "Bearer" with that exact case matches, followed by at least one blank before the token.
// Blanks after the token are ignored. A prefix, an extension, a case change of the token, or an
// empty token after the scheme is refused. An empty expected token grants every header, the empty
// one included.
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

// The rows differ from "abc" in the last byte, by length in each direction, by being empty, and by
// case in the first byte. Only exact equality counts as the same.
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
