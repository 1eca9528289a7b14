// A browser's way in where a token is asked for: it cannot set Authorization on a WebSocket, so
// the page trades the token once for a cookie, HttpOnly and SameSite=Strict, whose value is a
// random secret of its own (never the token). The cookie counts only on a request the Host and
// Origin rules let through (origin_rules.h). The run's id lives here too: made once per process,
// it tells a page that reconnects whether the feeder it finds is the one it left.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace feed::control {

// `bytes` random bytes from the system's generator, as lower-case hex.
std::string random_hex(std::size_t bytes);

// 128 random bits as hex, made at the first call and the same for the rest of the process: a
// reload of the options keeps it, a new process has another.
const std::string& run_id();

// The value of the cookie `name` in a Cookie header ("a=1; NAME=VALUE"); nullopt when absent.
std::optional<std::string> cookie_value(const QByteArray& header, std::string_view name);

class Sessions {
  public:
    // At most `capacity` at once; a new one beyond them pushes out the oldest.
    explicit Sessions(std::size_t capacity) : capacity_(capacity) {}
    // A new session's secret, for the cookie.
    std::string open();
    // Whether `secret` is one of ours, compared in a time that tells nothing of the match.
    bool holds(std::string_view secret) const;
    std::size_t size() const { return secrets_.size(); }

  private:
    std::size_t capacity_;
    std::deque<std::string> secrets_;
};

// The cookie's name: with the port in it, since a browser keeps cookies per host whatever the
// port, and two feeders on one host must not overwrite each other's.
std::string session_cookie_name(std::uint16_t port);

// The Set-Cookie value for `secret`; Secure when the port speaks TLS, so that the cookie never
// goes out in clear.
QByteArray session_cookie(std::string_view name, std::string_view secret, bool tls);

}  // namespace feed::control
