// SHA-256 and SHA-1 over libcrypto's EVP interface; no shared state.
#include "base/hash.h"

#include <new>
#include <string>

#include <openssl/evp.h>

namespace zq {

namespace {

// Hashes bytes with libcrypto's EVP digests, either in one call through digestOf or streamed
// through Sha256, which owns one EVP context from construction to destruction. toHex turns either
// kind of digest into lower-case hex. Failures reported by the library are thrown as
// std::bad_alloc.
template <size_t N> std::array<uint8_t, N> digestOf(const EVP_MD* md, std::span<const uint8_t> bytes)
{
    std::array<uint8_t, N> out{};
    unsigned int length = 0;
    // A length other than N would leave part of the array zero, so it is treated as a failure too.
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1 || length != N)
        throw std::bad_alloc();
    return out;
}

} // namespace

String toHex(std::span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // High nibble first: byte 0x3a becomes "3a".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return String(std::move(out));
}

Sha256Digest sha256(std::span<const uint8_t> bytes)
{
    return digestOf<32>(EVP_sha256(), bytes);
}

Sha1Digest sha1(std::span<const uint8_t> bytes)
{
    return digestOf<20>(EVP_sha1(), bytes);
}

String sha256Hex(std::span<const uint8_t> bytes)
{
    return toHex(sha256(bytes));
}

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1) {
        // Frees the context when init failed; EVP_MD_CTX_free accepts null, for when the
        // allocation itself failed.
        EVP_MD_CTX_free(m_ctx);
        throw std::bad_alloc();
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_ctx);
}

void Sha256::update(std::span<const uint8_t> bytes)
{
    if (!bytes.empty())
        EVP_DigestUpdate(m_ctx, bytes.data(), bytes.size());
}

String Sha256::hexDigest()
{
    Sha256Digest out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx, out.data(), &length);
    return toHex(out);
}

} // namespace zq
