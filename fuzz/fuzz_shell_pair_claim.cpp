// Fuzz target for the pairing claim's reply: any bytes give an outcome without fault, and an
// accepted reply holds only a token that fits a header and ids that fit a folder name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/pairing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const quorin::PairingResult result = quorin::readClaimReply(200, body, "https://api.example.test");
    if (result.ok && (!quorin::tokenText(result.token) || !quorin::serverId(result.accountId) ||
                      !quorin::serverId(result.deviceId) || !result.message.empty()))
        std::abort();
    if (!result.ok && result.message.empty())
        std::abort();
    (void)quorin::pastedCode(body);
    return 0;
}
