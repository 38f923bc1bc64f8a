// Certificates for the TLS test server, made with OpenSSL's C API: a self-signed authority and a
// server certificate it signs for one host name or IP address. No state; callable from any thread.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "test_server.h"

namespace zqtest {

namespace {

// These deleters free keys and certificates on every path, including when fail throws.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("test certificates: " + what);
}

Key makeKey()
{
    // An EC key on the P-256 curve. EVP_EC_gen gives null on failure.
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("no key");
    }
    return key;
}

// The context names both issuer and subject so that "hash" and "keyid:always" can read the keys.
// Without a config database, values cannot refer to config sections.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    // X509_add_ext stores its own copy, so the extension is freed on both the failing and the
    // succeeding path.
    if (!extension || !X509_add_ext(cert, extension, -1)) {
        X509_EXTENSION_free(extension);
        fail("extension " + value);
    }
    X509_EXTENSION_free(extension);
}

// With a null issuer the certificate is self-issued: its issuer name is its own subject, and it
// gets no authority key identifier. For an issued certificate, "keyid:always" reads the issuer's
// subject key identifier, so the issuer must already carry one.
Cert makeCert(EVP_PKEY* key, const std::string& commonName, long serial, X509* issuer)
{
    Cert cert(X509_new());
    // Versions are zero-based, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // An hour back, so that a clock a little behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Valid for seven days from now.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    // The public key must be set before the subject key identifier, because "hash" is computed
    // from it.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quorin tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    return cert;
}

void sign(X509* cert, EVP_PKEY* key)
{
    if (X509_sign(cert, key, EVP_sha256()) <= 0) {
        fail("signing");
    }
}

void writePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        fail("cannot write " + path);
    }
    // A non-null cert writes the certificate. Otherwise the key is written unencrypted.
    const bool ok = cert ? PEM_write_X509(file, cert) == 1
                         : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The file is closed before the result is checked, so a failed write does not leave the handle
    // open.
    std::fclose(file);
    if (!ok) {
        fail("cannot write " + path);
    }
}

} // namespace

// Creates the folder if needed and overwrites the three files. The CA is built and signed first,
// then the server certificate, which is signed with the CA key.
TestCertificates makeTestCertificates(const std::string& folder, const std::string& hostName)
{
    std::filesystem::create_directories(folder);
    Key caKey = makeKey();
    Cert ca = makeCert(caKey.get(), "Quorin test authority", 1, nullptr);
    // Extensions must all be added before sign, since signing covers them.
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    sign(ca.get(), caKey.get());

    Key serverKey = makeKey();
    Cert server = makeCert(serverKey.get(), hostName, 2, ca.get());
    boost::system::error_code ec;
    boost::asio::ip::make_address(hostName, ec);
    addExtension(server.get(), ca.get(), NID_subject_alt_name, (ec ? "DNS:" : "IP:") + hostName);
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    sign(server.get(), caKey.get());

    const std::filesystem::path dir(folder);
    TestCertificates out{(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server-key.pem").string()};
    writePem(out.caFile, ca.get(), nullptr);
    writePem(out.certFile, server.get(), nullptr);
    writePem(out.keyFile, nullptr, serverKey.get());
    return out;
}

} // namespace zqtest
