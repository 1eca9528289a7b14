// A throwaway certificate and private key for a test of TLS, made at test time by the openssl
// command line: self-signed for localhost and 127.0.0.1, the key the owner's alone (0600).
#pragma once

#include <string>

namespace test_support {

struct TlsPair {
    std::string certificate;  // its path
    std::string key;          // its path
    std::string error;        // empty when both were made; else openssl's words
};

// Writes NAME.crt and NAME.key in `dir`; `key_kind` is openssl's -newkey (ec, rsa:2048).
TlsPair make_tls_pair(const std::string& dir, const std::string& name,
                      const std::string& key_kind = "ec");

}  // namespace test_support
