// Who may use the control port: the bearer token read from its file, and the check of a request's
// Authorization header against it.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <string>
#include <string_view>

namespace feed::control {

// The largest token file taken; a larger one is refused rather than cut.
inline constexpr std::size_t kMaxTokenFileBytes = 4096;

// Reads the bearer token from `path`: its first line, blanks around it removed. The file must be
// a regular file (a link to one will do) that group and others cannot use, of at most
// kMaxTokenFileBytes, without NUL bytes. Sets `error` to why when it cannot be taken or holds
// no token.
std::string read_token_file(const std::string& path, std::string& error);

// True when `header` (an Authorization header's value) is "Bearer TOKEN" with `token`, blanks
// around TOKEN allowed; always true when `token` is empty, as no token is asked for.
bool bearer_grants(const QByteArray& header, const std::string& token);

// True when the two texts are equal, in a time that depends on their lengths only.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace feed::control
