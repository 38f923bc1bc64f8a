// SHA-256 of file contents, one-shot and streamed, as lower-case hex. Backed by libcrypto, which
// uses the CPU's SHA instructions where there are any. A Sha256 belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/string.h"

struct evp_md_ctx_st;

namespace zq {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha1Digest = std::array<uint8_t, 20>;

String sha256Hex(std::span<const uint8_t> bytes);
Sha256Digest sha256(std::span<const uint8_t> bytes);
Sha1Digest sha1(std::span<const uint8_t> bytes);

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const uint8_t> bytes);
    void update(std::string_view text) { update({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); }
    // Finishes the hash; the state is spent afterwards.
    String hexDigest();

private:
    evp_md_ctx_st* m_ctx;
};

// Lower-case hex, two digits per byte.
String toHex(std::span<const uint8_t> bytes);

} // namespace zq
