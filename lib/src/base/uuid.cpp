// UUID versions 5 and 7; the random source is per thread.
#include "base/uuid.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/platform.h"

namespace zq {

String uuidToString(const UuidBytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    // A hyphen goes before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 hex digits;
    // each byte writes its high nibble first.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return String(std::move(out));
}

bool isUuidText(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Because each byte writes two digits and each hyphen shifts later characters by one,
        // uuidToString's hyphens land at 8, 13, 18 and 23. Upper-case hex is refused.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

String uuidV5(const UuidBytes& nameSpace, const String& name)
{
    // The name's bytes are hashed after the 16 namespace bytes. Only the first 16 of SHA-1's 20
    // digest bytes are kept.
    std::vector<uint8_t> message(nameSpace.begin(), nameSpace.end());
    message.insert(message.end(), name.data(), name.data() + name.size());
    const Sha1Digest digest = sha1(message);
    UuidBytes bytes;
    std::memcpy(bytes.data(), digest.data(), bytes.size());
    // Sets the version nibble of byte 6 to 5 and the top two bits of byte 8 to binary 10, the
    // standard UUID variant.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return uuidToString(bytes);
}

String uuidV7()
{
    thread_local std::random_device random;
    UuidBytes bytes;
    // All 16 bytes are filled from four 32-bit draws, each written low byte first. The timestamp,
    // version and variant bits then overwrite parts of them.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t draw = random();
        for (size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<uint8_t>(draw >> (8 * k));
    }
    const uint64_t millis = static_cast<uint64_t>(nowMicros() / 1000);
    // The first six bytes take Unix milliseconds, most significant first, so the text sorts by
    // creation time across milliseconds. Within one millisecond the order is random.
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<uint8_t>(millis >> (8 * (5 - i)));
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x70);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return uuidToString(bytes);
}

std::string_view uuidTail(std::string_view uuid)
{
    const size_t dash = uuid.rfind('-');
    return dash == std::string_view::npos ? uuid : uuid.substr(dash + 1);
}

} // namespace zq
