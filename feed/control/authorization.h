// Who may use the control port: the bearer token read from its file, and the check of a request's
// Authorization header against it.
#pragma once

#include <QByteArray>
#include <string>
#include <string_view>

namespace feed::control {

// Reads the bearer token from `path`: its first line, blanks around it removed. Sets `error`
// to why when it cannot be read or is empty.
std::string read_token_file(const std::string& path, std::string& error);

// True when `header` (an Authorization header's value) is "Bearer TOKEN" with `token`, blanks
// around TOKEN allowed; always true when `token` is empty, as no token is asked for.
bool bearer_grants(const QByteArray& header, const std::string& token);

// True when the two texts are equal, in a time that depends on their lengths only.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace feed::control
