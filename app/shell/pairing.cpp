// The pairing client (pure functions, and blocking calls for a worker thread).
#include "shell/pairing.h"

#include <nlohmann/json.hpp>

#include "net/http_client.h"

namespace quorin {
namespace {

// A pasted code longer than this, once trimmed, is refused by pastedCode, so a clipboard holding
// other text never lands in the box.
constexpr size_t MAX_CODE_BYTES = 16;
// Caps on the server's reply: a longer token fails tokenText and a longer account or device id
// fails serverId, so readClaimReply turns the claim down.
constexpr size_t MAX_TOKEN_BYTES = 4096;
constexpr size_t MAX_SERVER_ID = 64;

// These four are trimmed from both ends of a pasted code; any of them left inside means the text
// is not a code.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string withoutTrailingSlash(const std::string& url)
{
    if (!url.empty() && url.back() == '/')
        return url.substr(0, url.size() - 1);
    return url;
}

// A member that must be a string when present: none when it is something else.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key)
{
    // Absent and null both come back as an empty string rather than none, so only a wrongly typed
    // member makes readClaimReply answer PAIR_UNREADABLE at once; an absent token reaches the
    // PAIR_NO_TOKEN check instead, and absent ids fail serverId.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::string();
    if (!it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

PairingLine submitLine(std::string_view boxText)
{
    // The text is taken as typed, so a box holding only spaces counts as not empty and the claim
    // starts.
    if (boxText.empty())
        return {PAIR_ENTER_CODE, PairingTone::Caution};
    return {PAIR_IN_PROGRESS, PairingTone::Secondary};
}

std::optional<std::string> pastedCode(std::string_view clipboard)
{
    // For example "  S-ABC-DEF\r\n" trims to "S-ABC-DEF", 9 bytes, with no blank inside, so it is
    // returned; "S-ABC DEF" is refused by the loop below.
    while (!clipboard.empty() && blank(clipboard.front()))
        clipboard.remove_prefix(1);
    while (!clipboard.empty() && blank(clipboard.back()))
        clipboard.remove_suffix(1);
    if (clipboard.empty() || clipboard.size() > MAX_CODE_BYTES)
        return std::nullopt;
    for (char c : clipboard) {
        if (blank(c))
            return std::nullopt;
    }
    return std::string(clipboard);
}

std::optional<PairTarget> pairTarget(const std::string& code,
                                     const std::function<bool(char, ZqServer*)>& serverForLetter)
{
    ZqServer parsed{};
    // rest starts zeroed and becomes the std::string at the return, which reads it up to its first
    // zero byte.
    char rest[8] = {};
    if (!zqPairCodeServer(code.c_str(), &parsed, rest))
        return std::nullopt;
    ZqServer server{};
    // A missing lookup function, a letter the table does not know, or a server without an API
    // address all give none, so no claim is ever posted to an empty address.
    if (!serverForLetter || !serverForLetter(parsed.letter, &server) || server.apiUrl == nullptr)
        return std::nullopt;
    return PairTarget{parsed.letter, server.apiUrl, rest};
}

HttpClientMaker defaultHttpClient()
{
    return [] { return zq::makeHttpClient(); };
}

std::string claimBody(const std::string& code, const std::string& name)
{
    const nlohmann::json body = {{"code", code}, {"name", name}, {"platform", "linux"}};
    // Indent -1 gives compact JSON, ensure_ascii false leaves UTF-8 as it is, and the replace
    // handler turns bytes that are not UTF-8 into U+FFFD rather than throwing.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool tokenText(std::string_view token)
{
    if (token.empty() || token.size() > MAX_TOKEN_BYTES)
        return false;
    for (char c : token) {
        // Only 0x21 to 0x7e pass, so a space fails, and so does any byte above 0x7f, whether char
        // is signed or not.
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

bool serverId(std::string_view id)
{
    if (id.empty() || id.size() > MAX_SERVER_ID)
        return false;
    for (char c : id) {
        // Only '-', digits and ASCII letters pass, so a device id holds no '/', '?' or '%' when
        // revokeDevice puts it into the URL path.
        if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

PairingResult readClaimReply(int status, std::string_view body, const std::string& apiUrl)
{
    PairingResult result;
    // Status 0 is what pairClaim passes when there was no response at all.
    if (status == 0) {
        result.message = "Could not reach " + apiUrl + ". Check the connection and try again.";
        return result;
    }
    if (status == 404 || status == 410) {
        result.message = PAIR_EXPIRED;
        return result;
    }
    if (status == 409) {
        result.message = PAIR_TOO_MANY;
        return result;
    }
    // Any other status outside 2xx names its number, e.g. 500 gives "The server refused the code
    // (500)."
    if (status < 200 || status > 299) {
        result.message = "The server refused the code (" + std::to_string(status) + ").";
        return result;
    }
    // With no callback and exceptions off, malformed JSON gives a discarded value, which is not an
    // object; a valid array or string also ends here.
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object()) {
        result.message = PAIR_UNREADABLE;
        return result;
    }
    const std::optional<std::string> token = stringMember(reply, "token");
    const std::optional<std::string> email = stringMember(reply, "account_email");
    const std::optional<std::string> accountId = stringMember(reply, "account_id");
    const std::optional<std::string> deviceId = stringMember(reply, "id");
    // Type errors are checked first, then the empty token, then its characters, then the ids, so a
    // reply with an empty token and empty ids reads as PAIR_NO_TOKEN.
    if (!token || !email || !accountId || !deviceId) {
        result.message = PAIR_UNREADABLE;
        return result;
    }
    if (token->empty()) {
        result.message = PAIR_NO_TOKEN;
        return result;
    }
    // The token goes into every later request's header and into the credential store's line.
    if (!tokenText(*token)) {
        result.message = PAIR_UNREADABLE;
        return result;
    }
    if (!serverId(*accountId) || !serverId(*deviceId)) {
        result.message = PAIR_NO_ACCOUNT;
        return result;
    }
    result.ok = true;
    result.token = *token;
    // The email only has to be a string, and is empty when absent.
    result.accountEmail = *email;
    result.accountId = *accountId;
    result.deviceId = *deviceId;
    return result;
}

PairingResult pairClaim(const std::string& apiUrl, const std::string& code, const std::string& name,
                        const HttpClientMaker& makeClient)
{
    // A null maker, or one that returns null, gives PAIR_NO_CLIENT without any network call.
    std::unique_ptr<zq::HttpClient> client = makeClient ? makeClient() : nullptr;
    if (!client) {
        PairingResult result;
        result.message = PAIR_NO_CLIENT;
        return result;
    }
    const std::string url = withoutTrailingSlash(apiUrl) + "/auth/pair-claim";
    // The empty third argument sends no token; revokeDevice passes its token in the same place.
    const std::optional<zq::HttpResponse> response = client->postJson(url, claimBody(code, name), {});
    // The client is destroyed as soon as the answer is in; the response is a value of its own and
    // outlives it.
    client.reset();
    if (!response)
        return readClaimReply(0, {}, apiUrl);
    return readClaimReply(response->status, response->body.view(), apiUrl);
}

RevokeOutcome revokeDevice(const std::string& apiUrl, const std::string& deviceId, const std::string& token,
                           const HttpClientMaker& makeClient)
{
    // Nothing to send counts as done, so a caller that retries on Retry stops here.
    if (apiUrl.empty() || deviceId.empty() || token.empty())
        return RevokeOutcome::Done;
    std::unique_ptr<zq::HttpClient> client = makeClient ? makeClient() : nullptr;
    // Unlike pairClaim, a client that cannot be made is not reported, only left for a later
    // attempt.
    if (!client)
        return RevokeOutcome::Retry;
    const std::string url = withoutTrailingSlash(apiUrl) + "/auth/devices/" + deviceId + "/revoke";
    const std::optional<zq::HttpResponse> response = client->postJson(url, "{}", token);
    if (!response)
        return RevokeOutcome::Retry;
    // 401: the server no longer knows the token, so there is nothing left to revoke.
    if ((response->status >= 200 && response->status <= 299) || response->status == 401)
        return RevokeOutcome::Done;
    // Any other status, e.g. 403 or 500, asks for a later attempt.
    return RevokeOutcome::Retry;
}

PairingLine claimLine(const PairingResult& result)
{
    // The tone is critical whatever result.ok holds; only the message is read.
    return {result.message, PairingTone::Critical};
}

PairingLine completionFailedLine(const std::string& hostError)
{
    // hostError is put in mid-sentence, e.g. "it could not be saved" gives "The code was accepted,
    // but it could not be saved. Get a new code…".
    return {"The code was accepted, but " + hostError + ". Get a new code from the website and try again.",
            PairingTone::Critical};
}

} // namespace quorin
