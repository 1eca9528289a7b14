/*
 * Makes the random secrets and the run's id, reads one cookie out of a Cookie header, and keeps
 * the secrets of open sessions. Sessions is a bounded queue: open pushes a secret and drops the
 * oldest beyond the capacity, and holds checks a presented secret against every kept one.
 */
#include "feed/control/sessions.h"

#include <QList>
#include <QRandomGenerator>
#include <vector>

#include "feed/control/authorization.h"

namespace feed::control {

std::string random_hex(std::size_t bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Whole 32-bit words, rounded up: 5 bytes fill 2 words, and only the first 5 of their 8 bytes
    // are used.
    std::vector<quint32> words((bytes + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    std::string hex;
    hex.reserve(2 * bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        // Byte i is taken from word i/4, lowest byte first. Its high nibble is written first, so
        // 0xa7 becomes "a7".
        const auto byte = static_cast<unsigned>((words[i / 4] >> (8 * (i % 4))) & 0xffU);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xfU];
    }
    return hex;
}

const std::string& run_id() {
    // A function-local static is made once, on the first call, even with several threads.
    static const std::string id = random_hex(16);
    return id;
}

std::optional<std::string> cookie_value(const QByteArray& header, std::string_view name) {
    for (const QByteArray& pair : header.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c". A piece without '='
        // is skipped. Key matching is exact and case-sensitive, and the first match wins.
        const qsizetype equals = trimmed.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray key = trimmed.left(equals).trimmed();
        if (std::string_view(key.constData(), static_cast<std::size_t>(key.size())) == name) {
            return trimmed.mid(equals + 1).trimmed().toStdString();
        }
    }
    return std::nullopt;
}

std::string Sessions::open() {
    // With no room at all, the empty string is returned. holds never accepts it.
    if (capacity_ == 0) {
        return {};
    }
    // Drops the oldest until there is room, so the size never exceeds the capacity.
    while (secrets_.size() >= capacity_) {
        secrets_.pop_front();
    }
    secrets_.push_back(random_hex(16));
    return secrets_.back();
}

bool Sessions::holds(std::string_view secret) const {
    // Every secret is compared, so the time does not tell which one matched, nor how far.
    bool found = false;
    for (const std::string& one : secrets_) {
        // same_secret is placed before the ||, so it still runs after a match; the other order
        // would short-circuit once found is true.
        found = same_secret(secret, one) || found;
    }
    // An empty secret never holds, whatever the list contains.
    return found && !secret.empty();
}

std::string session_cookie_name(std::uint16_t port) {
    // The port in decimal: 8080 gives "quarvel_session_8080".
    return "quarvel_session_" + std::to_string(port);
}

QByteArray session_cookie(std::string_view name, std::string_view secret, bool tls) {
    // Path=/ sends the cookie on every path of the host.
    QByteArray cookie = QByteArray(name.data(), static_cast<qsizetype>(name.size())) + "=" +
                        QByteArray(secret.data(), static_cast<qsizetype>(secret.size())) +
                        "; Path=/; HttpOnly; SameSite=Strict";
    if (tls) {
        cookie += "; Secure";
    }
    return cookie;
}

}  // namespace feed::control
