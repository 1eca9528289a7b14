// Where each request to the control port goes, and in which order what is wrong with it is told:
// the path, the token, the method, the body, a WebSocket asked of a route that has none.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "feed/control/routes.h"
#include "feed/control/state_json.h"

namespace {

using feed::control::Route;
using Method = QHttpServerRequest::Method;

TEST(Routes, EachRequestGoesToItsRouteOrIsRefused) {
    constexpr qsizetype kSmall = 10;
    constexpr qsizetype kLimit = feed::control::kMaxBodyBytes;
    struct Row {
        Method method;
        const char* path;
        bool authorized;
        qsizetype body;
        std::optional<Route> route;
        int status;            // of the refusal, without a route
        const char* reason;    // of the refusal
        const char* header;    // the refusal's one extra header, "Name: value"; "" for none
        bool upgrade = false;  // a WebSocket upgrade is asked
    };
    const Row rows[] = {
        // Every route, with a token, and the page without one.
        {Method::Get, "/", false, kSmall, Route::Page, 0, "", ""},
        {Method::Head, "/", false, kSmall, Route::Page, 0, "", ""},
        {Method::Get, "/index.html", false, kSmall, Route::Page, 0, "", ""},
        {Method::Head, "/index.html", false, kSmall, Route::Page, 0, "", ""},
        {Method::Get, "/api/v1/state", true, kSmall, Route::GetState, 0, "", ""},
        {Method::Patch, "/api/v1/state", true, kSmall, Route::PatchState, 0, "", ""},
        {Method::Post, "/api/v1/single", true, kSmall, Route::Single, 0, "", ""},
        {Method::Get, "/api/v1/stream", true, kSmall, Route::Stream, 0, "", ""},
        {Method::Get, "/metrics", true, kSmall, Route::Metrics, 0, "", ""},
        {Method::Post, "/api/v1/session", true, kSmall, Route::Session, 0, "", ""},
        // The page reads no body, so none is too large for it.
        {Method::Get, "/", false, kLimit + 1, Route::Page, 0, "", ""},
        // An unknown path, whatever else is wrong.
        {Method::Get,
         "/api/v1",
         false,
         kLimit + 1,
         {},
         404,
         "no such path; the API is under /api/v1/",
         ""},
        {Method::Get,
         "/api/v1/state/",
         true,
         kSmall,
         {},
         404,
         "no such path; the API is under /api/v1/",
         ""},
        {Method::Get,
         "/API/v1/state",
         true,
         kSmall,
         {},
         404,
         "no such path; the API is under /api/v1/",
         ""},
        {Method::Post,
         "/favicon.ico",
         true,
         kSmall,
         {},
         404,
         "no such path; the API is under /api/v1/",
         ""},
        // No token: before the method and the body are looked at.
        {Method::Get,
         "/api/v1/state",
         false,
         kSmall,
         {},
         401,
         "Authorization: Bearer TOKEN needed",
         "WWW-Authenticate: Bearer"},
        {Method::Delete,
         "/api/v1/state",
         false,
         kLimit + 1,
         {},
         401,
         "Authorization: Bearer TOKEN needed",
         "WWW-Authenticate: Bearer"},
        {Method::Get,
         "/api/v1/stream",
         false,
         kSmall,
         {},
         401,
         "Authorization: Bearer TOKEN needed",
         "WWW-Authenticate: Bearer"},
        // A scrape holds the counters: the same token as the API.
        {Method::Get,
         "/metrics",
         false,
         kSmall,
         {},
         401,
         "Authorization: Bearer TOKEN needed",
         "WWW-Authenticate: Bearer"},
        // A method the path does not take, before the body; HEAD goes with GET on the page only.
        {Method::Post, "/", false, kSmall, {}, 405, "GET only", "Allow: GET, HEAD"},
        {Method::Put, "/index.html", false, kSmall, {}, 405, "GET only", "Allow: GET, HEAD"},
        {Method::Post,
         "/api/v1/state",
         true,
         kLimit + 1,
         {},
         405,
         "GET, PATCH only",
         "Allow: GET, PATCH"},
        {Method::Head,
         "/api/v1/state",
         true,
         kSmall,
         {},
         405,
         "GET, PATCH only",
         "Allow: GET, PATCH"},
        {Method::Get, "/api/v1/single", true, kSmall, {}, 405, "POST only", "Allow: POST"},
        {Method::Post, "/api/v1/stream", true, kSmall, {}, 405, "GET only", "Allow: GET"},
        {Method::Post, "/metrics", true, kSmall, {}, 405, "GET only", "Allow: GET"},
        {Method::Get, "/api/v1/session", true, kSmall, {}, 405, "POST only", "Allow: POST"},
        // The cookie is the token's to give.
        {Method::Post,
         "/api/v1/session",
         false,
         kSmall,
         {},
         401,
         "Authorization: Bearer TOKEN needed",
         "WWW-Authenticate: Bearer"},
        // The body limit, on every route of the API.
        {Method::Patch, "/api/v1/state", true, kLimit, Route::PatchState, 0, "", ""},
        {Method::Patch, "/api/v1/state", true, kLimit + 1, {}, 413, "body over 64 KiB", ""},
        {Method::Get, "/api/v1/state", true, kLimit + 1, {}, 413, "body over 64 KiB", ""},
        {Method::Post, "/api/v1/single", true, kLimit + 1, {}, 413, "body over 64 KiB", ""},
        {Method::Get, "/api/v1/stream", true, kLimit + 1, {}, 413, "body over 64 KiB", ""},
        // A WebSocket is the stream's alone; what is wrong before that is told first.
        {Method::Get, "/api/v1/stream", true, kSmall, Route::Stream, 0, "", "", true},
        {Method::Get, "/", false, kSmall, {}, 400, "a WebSocket only at /api/v1/stream", "", true},
        {Method::Post,
         "/api/v1/single",
         true,
         kSmall,
         {},
         400,
         "a WebSocket only at /api/v1/stream",
         "",
         true},
        {Method::Get,
         "/api/v1/state",
         true,
         kSmall,
         {},
         400,
         "a WebSocket only at /api/v1/stream",
         "",
         true},
        {Method::Get,
         "/nothing",
         true,
         kSmall,
         {},
         404,
         "no such path; the API is under /api/v1/",
         "",
         true},
        {Method::Post,
         "/api/v1/single",
         false,
         kSmall,
         {},
         401,
         "Authorization: Bearer TOKEN needed",
         "WWW-Authenticate: Bearer",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " method " +
                     std::to_string(static_cast<int>(row.method)) +
                     (row.authorized ? " with a token" : " without") + ", body " +
                     std::to_string(row.body) + (row.upgrade ? ", upgrade" : ""));
        const feed::control::Admission admission = feed::control::admit(
            QString::fromLatin1(row.path), row.method, row.authorized, row.body, row.upgrade);
        EXPECT_EQ(admission.route, row.route);
        if (row.route) {
            continue;
        }
        EXPECT_EQ(admission.refusal.status, row.status);
        EXPECT_EQ(admission.refusal.field, "");
        EXPECT_EQ(admission.refusal.reason, row.reason);
        std::string headers;
        for (const auto& [name, value] : admission.headers) {
            headers +=
                (headers.empty() ? "" : "; ") + name.toStdString() + ": " + value.toStdString();
        }
        EXPECT_EQ(headers, row.header);
    }
}

}  // namespace
