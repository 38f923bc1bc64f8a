// Fuzz target for the credentials file and the stored form of a credential: any bytes parse
// without fault, and what parses encodes back to the same credential.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/credential_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [target, credential] : quorin::parseCredentialFile(text)) {
        if (target.empty() || quorin::decodeCredential(quorin::encodeCredential(credential)) != credential)
            std::abort();
    }
    if (auto credential = quorin::decodeCredential(text);
        credential && quorin::decodeCredential(quorin::encodeCredential(*credential)) != credential)
        std::abort();
    return 0;
}
