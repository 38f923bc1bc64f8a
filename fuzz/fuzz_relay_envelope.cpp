// Fuzz target for the relay's messages: arbitrary bytes as a message text, read as a change notice
// and as a fetch envelope. Nothing may crash, and a fetch that is taken holds what its members go
// on to: a uuid text for the library query, a request id and a kind fit for a header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/uuid.h"
#include "sync/relay_fetch.h"
#include "sync/relay_notice.h"

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

bool printable(std::string_view text, size_t most)
{
    if (text.empty() || text.size() > most)
        return false;
    for (const char ch : text)
        if (ch < 0x20 || ch > 0x7E)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool notice = zq::isChangeNotice(text);
    const zq::EnvelopeReading reading = zq::readFetchEnvelope(text);
    // A message is a notice or a fetch, never both.
    require(!notice || reading.read == zq::EnvelopeRead::NotFetch);
    if (reading.read == zq::EnvelopeRead::Fetch) {
        const zq::FetchEnvelope& fetch = reading.envelope;
        require(zq::isUuidText(fetch.photoUuid.view()));
        require(printable(fetch.requestId.view(), zq::MAX_RELAY_REQUEST_ID));
        require(printable(fetch.kind.view(), zq::MAX_RELAY_KIND));
    } else {
        require(reading.envelope.requestId.empty() && reading.envelope.photoUuid.empty() &&
                reading.envelope.kind.empty());
    }
    (void)zq::mimeTypeOfPath(text);
    return 0;
}
