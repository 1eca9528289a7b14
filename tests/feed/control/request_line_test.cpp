// The first line of a request, judged as it comes: whole, in pieces, or byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "feed/control/request_line.h"

namespace {

using feed::control::RequestLineCheck;
using Verdict = RequestLineCheck::Verdict;

// One case of the table: the bytes fed, the verdict expected once all of them are in, and facts
// checked only for that verdict; status matters only for Refused rows and http10 only for Http
// rows, so other rows put 0 and false there.
struct Row {
    const char* what;
    std::string bytes;
    Verdict verdict;
    // The rows expect 400 for a malformed line, 501 for a method refused or a run of letters too
    // long to be one, and 505 for HTTP/2.0 and HTTP/1.2.
    int status;   // with Refused
    bool http10;  // with Http
};

// Undecided rows stop before a line ends with nothing yet wrong. The 100-letter row has no line
// end at all and is still refused, so length alone can settle a verdict before any CR or LF
// arrives.
const Row kRows[] = {
    {"HTTP/1.1", "GET /api/v1/state HTTP/1.1\r\nHost: x\r\n\r\n", Verdict::Http, 0, false},
    {"HTTP/1.0", "POST /api/v1/single HTTP/1.0\r\n", Verdict::Http, 0, true},
    {"a bare LF", "PATCH /api/v1/state HTTP/1.1\n", Verdict::Http, 0, false},
    {"empty lines first", "\r\n\r\nGET / HTTP/1.1\r\n", Verdict::Http, 0, false},
    {"a query and a high byte", "GET /?a=1&b=\xc3\xa9 HTTP/1.1\r\n", Verdict::Http, 0, false},
    {"a method we do not route", "DELETE /api/v1/state HTTP/1.1\r\n", Verdict::Http, 0, false},
    {"half a line", "GET /api/v1/sta", Verdict::Undecided, 0, false},
    {"up to the version", "GET / HTTP/1.", Verdict::Undecided, 0, false},
    {"a word without a line", "HELLO\r\n", Verdict::Refused, 400, false},
    {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), Verdict::Refused,
     400, false},
    {"a NUL in the method", std::string("GE\0T / HTTP/1.1\r\n", 17), Verdict::Refused, 400, false},
    {"HTTP/0.9", "GET /\r\n", Verdict::Refused, 400, false},
    {"no target", "GET  HTTP/1.1\r\n", Verdict::Refused, 400, false},
    {"a control byte in the target", "GET /a\x01 HTTP/1.1\r\n", Verdict::Refused, 400, false},
    {"a lower-case version", "GET / http/1.1\r\n", Verdict::Refused, 400, false},
    {"text after the version", "GET / HTTP/1.1 x\r\n", Verdict::Refused, 400, false},
    {"CR without LF", "GET / HTTP/1.1\rX", Verdict::Refused, 400, false},
    {"an unknown method", "BREW /pot HTTP/1.1\r\n", Verdict::Refused, 501, false},
    {"a tunnel", "CONNECT example.org:443 HTTP/1.1\r\n", Verdict::Refused, 501, false},
    {"a method too long to be one", std::string(100, 'A'), Verdict::Refused, 501, false},
    {"HTTP/2.0", "GET / HTTP/2.0\r\n", Verdict::Refused, 505, false},
    {"HTTP/1.2", "GET / HTTP/1.2\r\n", Verdict::Refused, 505, false},
};

// Each row is fed once whole and once a byte at a time, and both must reach the same verdict and
// status, so no verdict may depend on where the input is cut.
TEST(RequestLine, JudgedTheSameWholeOrByteByByte) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        RequestLineCheck whole;
        // feed returns the verdict reached after all bytes given so far; the whole checker is
        // judged by that return value.
        EXPECT_EQ(whole.feed(row.bytes), row.verdict);
        RequestLineCheck bytewise;
        for (const char c : row.bytes) {
            // Return values are dropped here; only the final verdict() is compared. Rows like the
            // first go on feeding bytes after the verdict is reached.
            bytewise.feed(std::string_view(&c, 1));
        }
        EXPECT_EQ(bytewise.verdict(), row.verdict);
        if (row.verdict == Verdict::Refused) {
            EXPECT_EQ(whole.status(), row.status);
            EXPECT_EQ(bytewise.status(), row.status);
            // The reason text is not pinned; it only has to be there when a line is refused.
            EXPECT_FALSE(whole.reason().empty());
        }
        if (row.verdict == Verdict::Http) {
            EXPECT_EQ(whole.http10(), row.http10);
        }
    }
}

// Once reached, a verdict is final: control bytes after an Http line, or a valid line after a
// refusal, change nothing.
TEST(RequestLine, AVerdictStaysWhateverFollows) {
    RequestLineCheck http;
    ASSERT_EQ(http.feed("GET / HTTP/1.1\r\n"), Verdict::Http);
    EXPECT_EQ(http.feed("\x01\x02 garbage"), Verdict::Http);
    RequestLineCheck refused;
    // A word ended by a space is already judged as an unknown method, 501, unlike the table's
    // HELLO ended by a line end, which is 400.
    ASSERT_EQ(refused.feed("HELLO "), Verdict::Refused);
    EXPECT_EQ(refused.feed("GET / HTTP/1.1\r\n"), Verdict::Refused);
    // The status stays the one from the first verdict, not one for the valid line fed after it.
    EXPECT_EQ(refused.status(), 501);
}

}  // namespace
