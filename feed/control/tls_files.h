// The control port's certificate and private key, read and checked before anything opens: the
// key is a secret (read as the token file is), both files are bounded, and the key must be the
// certificate's own, so that a wrong pair is told at start rather than at the first handshake.
#pragma once

#include <QSslConfiguration>
#include <cstddef>
#include <optional>
#include <string>

namespace feed::control {

// A chain of a few certificates fits many times over; a key of any usual kind and size too.
inline constexpr std::size_t kMaxCertificateFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxKeyFileBytes = 16 * 1024;

struct TlsFiles {
    std::string certificate;  // PEM: the port's certificate first, then any chain
    std::string key;          // PEM, without a passphrase
};

// The server's configuration from `files`; nullopt, with `error` naming the option, the file and
// why, when one cannot be read or the key does not belong to the certificate.
std::optional<QSslConfiguration> read_tls_files(const TlsFiles& files, std::string& error);

}  // namespace feed::control
