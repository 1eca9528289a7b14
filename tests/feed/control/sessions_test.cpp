// The cookie a page gets for the token: reading it from a Cookie header, the bounded sessions and
// their secrets, the run's id.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <optional>
#include <string>
#include <vector>

#include "feed/control/sessions.h"

namespace {

using feed::control::cookie_value;
using feed::control::Sessions;

// cookie_value splits the header on semicolons, trims blanks around each name and value, and needs
// the name to match exactly: a longer name or a prefixed one does not count. A piece without '='
// or an empty header gives nullopt, while a name with '=' and nothing after it gives an empty
// string.
TEST(Sessions, ACookieIsReadByItsNameOnly) {
    struct Row {
        const char* header;
        std::optional<std::string> value;
    };
    const Row rows[] = {
        {"quarvel_session_8099=abc", "abc"},
        {"a=1; quarvel_session_8099=abc; b=2", "abc"},
        {"  quarvel_session_8099 = abc  ", "abc"},
        {"quarvel_session_8099=", ""},
        {"quarvel_session_80990=abc", std::nullopt},
        {"xquarvel_session_8099=abc", std::nullopt},
        {"quarvel_session_8099", std::nullopt},
        {"", std::nullopt},
        {"a=1;;b", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        EXPECT_EQ(cookie_value(row.header, "quarvel_session_8099"), row.value);
    }
}

// Sessions(3) keeps at most three secrets, so the fourth open pushes out the first. Each secret is
// 32 lowercase hex characters and is held only on an exact match: a prefix or an extra character
// is not held.
TEST(Sessions, SecretsAreRandomAndTheOldestGoesBeyondTheCap) {
    Sessions sessions(3);
    std::vector<std::string> secrets;
    for (int i = 0; i < 4; ++i) {
        secrets.push_back(sessions.open());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                        .match(QString::fromStdString(secrets.back()))
                        .hasMatch())
            << secrets.back();
    }
    EXPECT_EQ(sessions.size(), 3U);
    EXPECT_FALSE(sessions.holds(secrets[0]));
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(sessions.holds(secrets[static_cast<std::size_t>(i)]));
        // Consecutive secrets must differ; with the hex check, this is all the test holds of their
        // randomness.
        EXPECT_NE(secrets[static_cast<std::size_t>(i)], secrets[static_cast<std::size_t>(i - 1)]);
    }
    EXPECT_FALSE(sessions.holds(""));
    EXPECT_FALSE(sessions.holds(secrets[3].substr(0, 31)));
    EXPECT_FALSE(sessions.holds(secrets[3] + "0"));
    // A Sessions with room for none holds nothing, not even the empty string.
    EXPECT_FALSE(Sessions(0).holds(""));
}

// In both cases the cookie carries Path=/, HttpOnly and SameSite=Strict; a true third argument
// appends Secure at the end.
TEST(Sessions, TheCookieSaysHowTheBrowserKeepsIt) {
    EXPECT_EQ(feed::control::session_cookie("quarvel_session_1", "ab", false),
              "quarvel_session_1=ab; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(feed::control::session_cookie("quarvel_session_1", "ab", true),
              "quarvel_session_1=ab; Path=/; HttpOnly; SameSite=Strict; Secure");
    // The name is a fixed prefix followed by the decimal number given.
    EXPECT_EQ(feed::control::session_cookie_name(8099), "quarvel_session_8099");
}

// run_id is 32 characters and gives the same text on every call in the process, while a fresh
// random_hex(16) differs from it.
TEST(Sessions, TheRunIdIsMadeOnceForTheProcess) {
    const std::string id = feed::control::run_id();
    EXPECT_EQ(id.size(), 32U);
    EXPECT_EQ(feed::control::run_id(), id);
    EXPECT_NE(feed::control::random_hex(16), id);
}

}  // namespace
