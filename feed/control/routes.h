// Where a request to the control port goes, and what turns it away before it gets there. Plain
// code, so that every path and method is tested without a server.
#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QStringView>
#include <optional>
#include <utility>
#include <vector>

#include "feed/core/state.h"

namespace feed::control {

inline constexpr const char* kStreamPath = "/api/v1/stream";
// Where a page trades the token for a cookie (sessions.h).
inline constexpr const char* kSessionPath = "/api/v1/session";

enum class Route { Page, GetState, PatchState, Single, Stream, Metrics, Session };

// Headers an answer carries beyond its content's.
using ExtraHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// A request let through to its route, or the refusal it gets instead.
struct Admission {
    std::optional<Route> route;
    core::ApiError refusal;  // without a route
    ExtraHeaders headers;    // of the refusal
};

// Tells what is wrong in this order: an unknown path (404), a missing or wrong token (401), a
// method the path does not take (405, with Allow), a body over kMaxBodyBytes (413), a WebSocket
// `upgrade` asked of any route but the stream (400). The page asks for neither a token nor a
// bounded body: it holds no state and no secret, and a browser cannot send a bearer token when it
// loads a page.
Admission admit(QStringView path, QHttpServerRequest::Method method, bool authorized,
                qsizetype body_size, bool upgrade = false);

}  // namespace feed::control
