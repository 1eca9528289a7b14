// The control port's certificate and key as the command line names them: a good pair of either
// kind of key becomes the server's configuration; a key others may read, a key of another
// certificate, a file that holds no PEM, an encrypted key, a missing or oversized file are each
// refused with the option, the file and why. Throwaway pairs made by openssl at test time.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <filesystem>
#include <fstream>

#include "feed/control/tls_files.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tls_pair.h"

namespace {

using feed::control::read_tls_files;
using feed::control::TlsFiles;
namespace fs = std::filesystem;

void owner_only(const std::string& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(TlsFiles, APairOfEitherKindBecomesTheConfiguration) {
    test_support::TempTree tree;
    for (const char* kind : {"ec", "rsa:2048"}) {
        SCOPED_TRACE(kind);
        const test_support::TlsPair pair =
            test_support::make_tls_pair(tree.root().string(), "pair", kind);
        ASSERT_EQ(pair.error, "");
        std::string error;
        const auto configuration = read_tls_files({pair.certificate, pair.key}, error);
        ASSERT_TRUE(configuration) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(configuration->localCertificate(),
                  QSslCertificate::fromPath(QString::fromStdString(pair.certificate)).value(0));
        EXPECT_FALSE(configuration->privateKey().isNull());
        EXPECT_EQ(configuration->privateKey().type(), QSsl::PrivateKey);
    }
}

TEST(TlsFiles, WhatCannotServeIsRefusedWithWhy) {
    test_support::TempTree tree;
    const std::string dir = tree.root().string();
    const test_support::TlsPair pair = test_support::make_tls_pair(dir, "pair");
    const test_support::TlsPair other = test_support::make_tls_pair(dir, "other");
    ASSERT_EQ(pair.error, "");
    ASSERT_EQ(other.error, "");

    const std::string open_key = dir + "/open.key";
    fs::copy_file(pair.key, open_key);
    fs::permissions(open_key, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    // The certificate where a key belongs, kept private so that only its content is wrong.
    const std::string cert_as_key = dir + "/cert-as.key";
    fs::copy_file(pair.certificate, cert_as_key);
    owner_only(cert_as_key);
    const std::string encrypted_key = dir + "/encrypted.key";
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"pkey", "-in", QString::fromStdString(pair.key), "-aes256", "-passout",
                   "pass:secret", "-out", QString::fromStdString(encrypted_key)});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0);
    owner_only(encrypted_key);
    const std::string big_cert = dir + "/big.crt";
    std::ofstream(big_cert) << std::string(feed::control::kMaxCertificateFileBytes + 1, 'A');
    const std::string missing = dir + "/missing.crt";

    struct Row {
        const char* what;
        TlsFiles files;
        std::string error;  // how it starts
    };
    const Row rows[] = {
        {"key that others may read",
         {pair.certificate, open_key},
         "--control-key '" + open_key + "': mode 0644 lets group or others in"},
        {"key of another certificate",
         {pair.certificate, other.key},
         "--control-key '" + other.key + "': not the key of the certificate of --control-cert '" +
             pair.certificate + "'"},
        {"key file that holds a certificate",
         {pair.certificate, cert_as_key},
         "--control-key '" + cert_as_key + "': holds no PEM private key"},
        {"key under a passphrase",
         {pair.certificate, encrypted_key},
         "--control-key '" + encrypted_key + "': holds no PEM private key"},
        {"certificate file that holds a key",
         {pair.key, pair.key},
         "--control-cert '" + pair.key + "': holds no PEM certificate"},
        {"certificate over its bound",
         {big_cert, pair.key},
         "--control-cert '" + big_cert + "': larger than 65536 bytes"},
        {"certificate missing",
         {missing, pair.key},
         "--control-cert '" + missing + "': No such file or directory"},
        {"a directory as the key", {pair.certificate, dir}, "--control-key '" + dir + "': "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string error;
        EXPECT_FALSE(read_tls_files(row.files, error));
        EXPECT_TRUE(error.starts_with(row.error)) << error;
    }
}

}  // namespace
