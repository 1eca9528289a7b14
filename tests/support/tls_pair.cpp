/*
 * Runs the openssl command line as a child process to write a self-signed certificate and key into
 * `dir`, waiting up to a minute. Failure is reported through TlsPair::error rather than by
 * throwing. On success the key file is narrowed to owner read and write.
 */
#include "tests/support/tls_pair.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace test_support {

TlsPair make_tls_pair(const std::string& dir, const std::string& name,
                      const std::string& key_kind) {
    // Both paths are filled in before openssl runs, so even a failed pair names where the files
    // were meant to go.
    TlsPair pair{dir + "/" + name + ".crt", dir + "/" + name + ".key", {}};
    QStringList args{"req",
                     "-x509",
                     "-noenc",
                     "-days",
                     "2",
                     "-subj",
                     "/CN=localhost",
                     "-addext",
                     "subjectAltName=DNS:localhost,IP:127.0.0.1",
                     "-newkey",
                     QString::fromStdString(key_kind)};
    // Only "ec" needs a curve named; a kind such as "rsa:2048" carries its size itself.
    if (key_kind == "ec") {
        args << "-pkeyopt"
             << "ec_paramgen_curve:P-256";
    }
    args << "-keyout" << QString::fromStdString(pair.key) << "-out"
         << QString::fromStdString(pair.certificate);
    QProcess openssl;
    // Merging stderr into stdout lets the readAll below put openssl's complaint into the error
    // text.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), args);
    // This covers a failure to start or a timeout, a crash, and a non-zero exit status.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        pair.error = "openssl " + args.join(' ').toStdString() + ": " +
                     openssl.errorString().toStdString() + " " + openssl.readAll().toStdString();
        return pair;
    }
    QFile::setPermissions(QString::fromStdString(pair.key), QFile::ReadOwner | QFile::WriteOwner);
    return pair;
}

}  // namespace test_support
