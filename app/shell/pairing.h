// The pairing client: the code's form and the clipboard's, the claim at the server's pairing
// endpoint and the check of its reply, the device's revocation, and the status line each outcome
// shows. Blocking calls (pairClaim, revokeDevice) run on a worker thread and touch no window
// state; the rest is pure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/account.h"

namespace zq {
class HttpClient;
}

namespace quorin {

// How a pairing status line is coloured.
enum class PairingTone { Secondary, Caution, Critical };

struct PairingLine {
    std::string text;
    PairingTone tone = PairingTone::Secondary;
    bool operator==(const PairingLine&) const = default;
};

inline constexpr const char* PAIR_ENTER_CODE = "Enter the code from the website first.";
inline constexpr const char* PAIR_IN_PROGRESS = "Pairing…";
inline constexpr const char* PAIR_NOT_A_CODE =
    "That is not a code this version of Quorin can use. A code is a letter and six characters, like S-ABC-DEF. "
    "Copy it from the website’s Pair page.";
inline constexpr const char* PAIR_CLIPBOARD_NOT_A_CODE =
    "The clipboard does not hold a pairing code. Copy it from the website's Pair page first.";
inline constexpr const char* PAIR_NO_CLIENT = "Could not start a network connection.";
inline constexpr const char* PAIR_EXPIRED =
    "That code has expired or has already been used. Get a new one from the website.";
inline constexpr const char* PAIR_TOO_MANY =
    "This account has as many apps paired as it can have. Remove one on the website, under Pair, and enter the "
    "code again.";
inline constexpr const char* PAIR_NO_TOKEN = "The server's reply did not contain a token.";
inline constexpr const char* PAIR_NO_ACCOUNT = "The server's reply did not say which account this is.";
inline constexpr const char* PAIR_UNREADABLE = "The server's reply could not be read.";

// The line the Pair button shows for the box's text, taken as typed: a caution when it is empty,
// else "Pairing…" (the claim starts).
PairingLine submitLine(std::string_view boxText);
// The code the clipboard's text puts into the box: trimmed of blanks, tabs, CR and LF at both
// ends; none when that is empty, over 16 bytes, or still holds one of them inside.
std::optional<std::string> pastedCode(std::string_view clipboard);

// A code's server and the six characters sent for it.
struct PairTarget {
    char letter = 0;
    std::string apiUrl;
    std::string rest;
};
// The code as the core parses it, the server's addresses from serverForLetter (the built-in table,
// or a test's); none for a code of the wrong form or a letter without a server.
std::optional<PairTarget> pairTarget(const std::string& code,
                                     const std::function<bool(char, ZqServer*)>& serverForLetter);

using HttpClientMaker = std::function<std::unique_ptr<zq::HttpClient>()>;
// The core's client with its defaults.
HttpClientMaker defaultHttpClient();

// The claim's JSON body; the computer's name may hold any bytes (control characters are escaped,
// bytes that are not UTF-8 become U+FFFD).
std::string claimBody(const std::string& code, const std::string& name);
// Text a token may be: 1 to 4096 bytes, each printable ASCII.
bool tokenText(std::string_view token);
// An account or device id of the server's: 1 to 64 of '-', digits and ASCII letters.
bool serverId(std::string_view id);

// The claim's outcome for a status and body; status 0 for no answer at all.
PairingResult readClaimReply(int status, std::string_view body, const std::string& apiUrl);
// POSTs the claim and reads the reply. Blocking; any thread.
PairingResult pairClaim(const std::string& apiUrl, const std::string& code, const std::string& name,
                        const HttpClientMaker& makeClient);

// What came of a revocation: the server forgot the device (2xx) or never knew its token (401),
// or it should be asked again later.
enum class RevokeOutcome { Done, Retry };
// POSTs the revocation with the token. Blocking; any thread. Nothing to send (no address, device
// or token) counts as done.
RevokeOutcome revokeDevice(const std::string& apiUrl, const std::string& deviceId, const std::string& token,
                           const HttpClientMaker& makeClient);

// The status line for a finished claim: its message (critical) when it failed; for a pairing the
// host could not complete, the host's reason inside the sentence.
PairingLine claimLine(const PairingResult& result);
PairingLine completionFailedLine(const std::string& hostError);

} // namespace quorin
