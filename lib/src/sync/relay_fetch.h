// Serving the relay's fetches: the server asks this computer for one file of a photo (or a preview
// made on the spot) and gets it back as a POST to its fetch-result endpoint, or an error answer.
// Every file sent is recorded as an upload. Runs on the relay worker with its own HTTP client and
// database connection, one fetch at a time; nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/string.h"
#include "db/db_transfers.h"
#include "net/http_client.h"

namespace zq {

// The envelope's request id goes back as a header: printable ASCII only, and this long at most.
inline constexpr size_t MAX_RELAY_REQUEST_ID = 128;
// A kind is looked up as it comes; a longer one names no rendition.
inline constexpr size_t MAX_RELAY_KIND = 64;

struct FetchEnvelope {
    String requestId;
    String photoUuid;
    String kind;
};

enum class EnvelopeRead : uint8_t {
    NotFetch,  // not an object whose "type" is "fetch": ignored without a word
    Malformed, // a fetch whose members cannot be used: logged, never answered
    Fetch,
};

struct EnvelopeReading {
    EnvelopeRead read = EnvelopeRead::NotFetch;
    FetchEnvelope envelope; // filled for Fetch only
};

// Any text; the members must be strings, the uuid a 36-character uuid text, the request id
// printable ASCII of 1 to MAX_RELAY_REQUEST_ID characters, the kind printable ASCII of 1 to
// MAX_RELAY_KIND.
EnvelopeReading readFetchEnvelope(std::string_view text);

// By the extension after the last '.', ASCII case ignored; "application/octet-stream" for any
// other or none.
std::string_view mimeTypeOfPath(std::string_view name);

// Where answers go and as whom.
struct RelayServer {
    std::string_view baseUrl;
    std::string_view token;
    HttpClient& client;
};

// Serves one envelope: the file, the preview chain or an error answer. True when a file was
// delivered.
bool handleRelayFetch(const FetchEnvelope& fetch, const RelayServer& server);
// The "original-preview" answer: the display copy, a camera preview (a HEIF one as JPEG), a JPEG
// original as it is, a preview made from the original, else "no-preview" or "not-found".
bool serveRelayPreview(const FetchEnvelope& fetch, const RelayServer& server);

// A body to post: its size and where its bytes come from.
struct RelayBody {
    uint64_t size = 0;
    HttpSource source;
};

// Posts the file and keeps its upload record with progress written at most every 250 ms. A
// refused post is answered with "upload-rejected-<status>"; a transport failure is not answered.
bool postRelayResult(const RelayServer& server, const String& requestId, const String& photoUuid, TransferKind kind,
                     const RelayBody& body, std::string_view contentType);
// Posts an error answer; true on a 2xx.
bool postRelayError(const RelayServer& server, std::string_view requestId, std::string_view code);

// The fetch-result endpoint of a base URL (one trailing '/' dropped).
std::string relayResultUrl(std::string_view baseUrl);

} // namespace zq
