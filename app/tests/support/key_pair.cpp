// Test key pairs over OpenSSL.
#include "support/key_pair.h"

#include <openssl/evp.h>

namespace quorintest {

// Each construction generates a new Ed25519 key, then copies its raw public half into m_public;
// length starts at the array's size so OpenSSL writes at most that many bytes.
KeyPair::KeyPair()
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &m_key);
    EVP_PKEY_CTX_free(ctx);
    size_t length = m_public.size();
    EVP_PKEY_get_raw_public_key(m_key, m_public.data(), &length);
}

KeyPair::~KeyPair()
{
    EVP_PKEY_free(m_key);
}

std::vector<uint8_t> KeyPair::sign(std::span<const uint8_t> message) const
{
    // 64 bytes is the size of an Ed25519 signature; the vector is trimmed to the length
    // EVP_DigestSign reports.
    std::vector<uint8_t> signature(64);
    size_t length = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 signs the whole message, so no digest is named and one EVP_DigestSign call does the
    // work.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key);
    EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size());
    EVP_MD_CTX_free(ctx);
    signature.resize(length);
    return signature;
}

std::string KeyPair::signBase64(std::span<const uint8_t> message) const
{
    return base64(sign(message));
}

std::string base64(std::span<const uint8_t> bytes)
{
    // Four characters for each started group of three bytes, plus one for the NUL EVP_EncodeBlock
    // writes, which the resize drops; 5 bytes give 8 characters.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace quorintest
