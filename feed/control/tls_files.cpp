#include "feed/control/tls_files.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <memory>

#include "platform/secret_file.h"
#include "telegram/quote_text.h"

namespace feed::control {
namespace {

std::string named(const char* option, const std::string& path) {
    return std::string(option) + " " + telegram::quote_text(path) + ": ";
}

// Why `file` cannot be used: the system's words when it refused, ours when the file is not fit.
std::string why(const platform::SecretFile& file) {
    return file.error.reason.empty() ? platform::error_text(file.error.number) : file.error.reason;
}

QByteArray bytes_of(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt takes a key only with its algorithm named; a PEM file does not always say it.
QSslKey private_key(const QByteArray& pem) {
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) {
            return key;
        }
    }
    return {};
}

// Whether the first certificate in `certificate_pem` is for the key in `key_pem`. Qt has no such
// question; TLS would fail every handshake with a wrong pair, told only to the client.
bool key_belongs(const std::string& certificate_pem, const std::string& key_pem) {
    const auto bio = [](const std::string& text) {
        return std::unique_ptr<BIO, decltype(&BIO_free)>(
            BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    };
    const auto certificate_bio = bio(certificate_pem);
    const auto key_bio = bio(key_pem);
    if (!certificate_bio || !key_bio) {
        return false;
    }
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr), &X509_free);
    // An empty passphrase: an encrypted key fails here as it failed in Qt.
    char no_passphrase[] = "";
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, no_passphrase), &EVP_PKEY_free);
    const bool belongs = certificate && key && X509_check_private_key(certificate.get(), key.get());
    // OpenSSL's queue of errors is per thread: left full, Qt's next TLS call would read ours.
    ERR_clear_error();
    return belongs;
}

}  // namespace

std::optional<QSslConfiguration> read_tls_files(const TlsFiles& files, std::string& error) {
    const std::string cert_named = named("--control-cert", files.certificate);
    const std::string key_named = named("--control-key", files.key);
    if (!QSslSocket::supportsSsl()) {
        error = cert_named + "this system's Qt has no TLS backend";
        return std::nullopt;
    }
    const platform::SecretFile certificate_file =
        platform::read_bounded_file(files.certificate, kMaxCertificateFileBytes);
    if (certificate_file.error.failed()) {
        error = cert_named + why(certificate_file);
        return std::nullopt;
    }
    const QList<QSslCertificate> chain =
        QSslCertificate::fromData(bytes_of(certificate_file.content), QSsl::Pem);
    if (chain.isEmpty() || chain.front().isNull()) {
        error = cert_named + "holds no PEM certificate (-----BEGIN CERTIFICATE-----)";
        return std::nullopt;
    }
    const platform::SecretFile key_file = platform::read_secret_file(files.key, kMaxKeyFileBytes);
    if (key_file.error.failed()) {
        error = key_named + why(key_file);
        return std::nullopt;
    }
    const QSslKey key = private_key(bytes_of(key_file.content));
    if (key.isNull()) {
        error = key_named +
                "holds no PEM private key without a passphrase (RSA, EC or DSA; openssl req "
                "-noenc writes one)";
        return std::nullopt;
    }
    if (!key_belongs(certificate_file.content, key_file.content)) {
        error = key_named + "not the key of the certificate of --control-cert " +
                telegram::quote_text(files.certificate);
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients are known by their token, not by a certificate of theirs.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

}  // namespace feed::control
