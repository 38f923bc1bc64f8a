// Ed25519 key pairs made by a test to sign packages as a release is signed, and the base64 a
// release file carries signatures in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "shell/update_package.h"

namespace quorintest {

class KeyPair {
public:
    KeyPair();
    ~KeyPair();
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;

    const quorin::Ed25519PublicKey& publicKey() const { return m_public; }
    std::vector<uint8_t> sign(std::span<const uint8_t> message) const;
    std::string signBase64(std::span<const uint8_t> message) const;

private:
    EVP_PKEY* m_key = nullptr;
    quorin::Ed25519PublicKey m_public{};
};

std::string base64(std::span<const uint8_t> bytes);

} // namespace quorintest
