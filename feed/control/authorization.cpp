#include "feed/control/authorization.h"

#include "platform/secret_file.h"
#include "telegram/quote_text.h"

namespace feed::control {

std::string read_token_file(const std::string& path, std::string& error) {
    const std::string named = "--control-token " + telegram::quote_text(path) + ": ";
    const platform::SecretFile file = platform::read_secret_file(path, kMaxTokenFileBytes);
    if (file.error.failed()) {
        // The system's words alone when it refused; ours when the file is not fit.
        error = named + (file.error.reason.empty() ? platform::error_text(file.error.number)
                                                   : file.error.reason);
        return {};
    }
    if (file.content.find('\0') != std::string::npos) {
        error = named + "the file holds a NUL byte";
        return {};
    }
    const QByteArray token =
        QByteArray::fromStdString(file.content.substr(0, file.content.find('\n'))).trimmed();
    if (token.isEmpty()) {
        error = named + "the file holds no token";
        return {};
    }
    return token.toStdString();
}

bool bearer_grants(const QByteArray& header, const std::string& token) {
    if (token.empty()) {
        return true;
    }
    static const QByteArray kScheme = "Bearer ";
    if (!header.startsWith(kScheme)) {
        return false;
    }
    const QByteArray given = header.mid(kScheme.size()).trimmed();
    return same_secret(std::string_view(given.constData(), static_cast<std::size_t>(given.size())),
                       token);
}

bool same_secret(std::string_view given, std::string_view expected) {
    // Every byte of the expected secret is looked at whatever the given text holds, so the time
    // tells nothing about how much of it matched.
    unsigned difference = given.size() == expected.size() ? 0U : 1U;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g =
            i < given.size() ? static_cast<unsigned char>(given[i]) : static_cast<unsigned char>(0);
        difference |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

}  // namespace feed::control
