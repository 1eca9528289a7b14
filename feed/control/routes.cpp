/*
 * Looks up a request's path and method in one fixed table and says which Route serves it, or
 * builds the refusal it gets instead. admit scans every row of the path once, collecting both the
 * Allow list and the shorter method list for the reason. It then checks in a fixed order: path,
 * token, method, body size, WebSocket upgrade. The first check that fails decides the answer.
 */
#include "feed/control/routes.h"

#include <string>

#include "feed/control/state_json.h"

namespace feed::control {
namespace {

using Method = QHttpServerRequest::Method;

// One row: a path, one method it takes, and the route that serves them.
struct Entry {
    const char* path;
    Method method;
    Route route;
};

// The methods of one path in the order Allow names them.
constexpr Entry kTable[] = {
    {"/", Method::Get, Route::Page},
    {"/", Method::Head, Route::Page},
    {"/index.html", Method::Get, Route::Page},
    {"/index.html", Method::Head, Route::Page},
    {"/api/v1/state", Method::Get, Route::GetState},
    {"/api/v1/state", Method::Patch, Route::PatchState},
    {"/api/v1/single", Method::Post, Route::Single},
    {kStreamPath, Method::Get, Route::Stream},
    {"/metrics", Method::Get, Route::Metrics},
    {kSessionPath, Method::Post, Route::Session},
};

// Covers only the methods the table uses, and Allow is built from table rows alone, so "?" never
// reaches a header.
const char* method_name(Method method) {
    switch (method) {
        case Method::Get:
            return "GET";
        case Method::Head:
            return "HEAD";
        case Method::Patch:
            return "PATCH";
        case Method::Post:
            return "POST";
        default:
            return "?";
    }
}

// A refusal has no route and an empty field, which error_json renders as null.
Admission refused(int status, std::string reason, ExtraHeaders headers = {}) {
    return Admission{std::nullopt, core::ApiError{status, "", std::move(reason)},
                     std::move(headers)};
}

}  // namespace

Admission admit(QStringView path, Method method, bool authorized, qsizetype body_size,
                bool upgrade) {
    // known ends on the path's last row and is read only for its route. That is enough because a
    // page path's rows are all Page and no other path has a Page row.
    const Entry* known = nullptr;
    const Entry* match = nullptr;
    std::string allow;
    // HEAD goes with GET, so the reason names the methods without it.
    std::string only;
    for (const Entry& entry : kTable) {
        if (path != QLatin1String(entry.path)) {
            continue;
        }
        known = &entry;
        if (entry.method == method) {
            match = &entry;
        }
        // Example: POST to "/" gives allow "GET, HEAD" and only "GET", so 405 with "GET only".
        // POST to /api/v1/state gives "GET, PATCH only".
        allow += (allow.empty() ? "" : ", ") + std::string(method_name(entry.method));
        if (entry.method != Method::Head) {
            only += (only.empty() ? "" : ", ") + std::string(method_name(entry.method));
        }
    }
    if (!known) {
        return refused(404, "no such path; the API is under /api/v1/");
    }
    const bool page = known->route == Route::Page;
    // The token is checked before the method, so an unauthorized POST to /api/v1/state gets 401,
    // not 405 with the Allow list.
    if (!page && !authorized) {
        return refused(401, "Authorization: Bearer TOKEN needed", {{"WWW-Authenticate", "Bearer"}});
    }
    if (!match) {
        return refused(405, only + " only", {{"Allow", QByteArray::fromStdString(allow)}});
    }
    if (!page && body_size > kMaxBodyBytes) {
        return refused(413, "body over " + body_limit_text());
    }
    // An upgrade to the page is refused here too, since the page is not the stream route.
    if (upgrade && match->route != Route::Stream) {
        return refused(400, std::string("a WebSocket only at ") + kStreamPath);
    }
    return Admission{match->route, {}, {}};
}

}  // namespace feed::control
