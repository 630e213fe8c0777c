// A throw-away certificate authority and a server certificate signed by it, made with OpenSSL when
// a test needs TLS. Nothing is written to disk.
#pragma once

#include <string>
#include <vector>

namespace fake_exchange {

struct TestCertificates {
    std::string ca_pem;           // the CA certificate (trusted by the client under test)
    std::string server_cert_pem;  // server certificate for the given DNS names
    std::string server_key_pem;   // its private key
};

// Makes a fresh CA and a server certificate whose subject alternative names are `dns_names`.
TestCertificates make_test_certificates(const std::vector<std::string>& dns_names);

}  // namespace fake_exchange
