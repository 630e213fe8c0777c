/*
 * Builds a certificate chain of two in memory with OpenSSL: a self-signed CA and a server
 * certificate signed with its key, handed back as PEM text. Each certificate goes through the same
 * stages: a fresh P-256 key, a bare certificate from new_cert, an issuer name, extensions, and the
 * signature last. Failures reported through check become exceptions, and the owning pointers
 * release the OpenSSL objects on the way out.
 */
#include "tests/support/fake_exchange/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace fake_exchange {
namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Adds one extension written in OpenSSL's configuration syntax. The context names issuer and
// subject because "hash" is computed from the subject's public key and "keyid" is taken from the
// issuer's certificate.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored its own copy, so this one still has to be freed here.
    X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // X.509 version numbers start at zero: 2 means v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour in the past tolerates small clock differences; the end lies 24 hours ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                               -1, 0);
    return cert;
}

std::string pem_of(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM certificate");
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, so they are copied out before it is freed.
    return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& dns_names) {
    Key ca_key = new_key();
    Cert ca = new_cert(ca_key.get(), "Velmora Test CA", 1);
    // Issuer equal to subject makes the CA self-signed.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // The signature covers names and extensions, so nothing may change after it.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

    Key key = new_key();
    Cert cert = new_cert(key.get(), dns_names.empty() ? "server" : dns_names.front().c_str(), 2);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
    std::string san;
    // Names "a.test" and "b.test" give "DNS:a.test,DNS:b.test"; an empty list leaves out the
    // extension.
    for (const auto& name : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + name;
    add_ext(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    if (!san.empty()) add_ext(cert.get(), ca.get(), NID_subject_alt_name, san);
    add_ext(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Copies the CA's subject key identifier, which therefore had to be added to the CA first.
    add_ext(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

    return TestCertificates{pem_of(ca.get()), pem_of(cert.get()), pem_of(key.get())};
}

}  // namespace fake_exchange
