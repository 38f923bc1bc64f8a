// The pairing client: the code box's and the clipboard's rules, the claim's reply and status
// table, and the claim and revocation against the test server's pairing endpoints.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "shell/pairing.h"
#include "test_accounts.h"
#include "test_pairing.h"
#include "test_server.h"

namespace {

using quorin::PairingLine;
using quorin::PairingResult;
using quorin::PairingTone;

// The box and the clipboard follow different rules. An empty box gets the caution line asking for
// a code, while typed text starts pairing as it stands. A paste is trimmed at both ends and
// dropped when nothing is left, when any blank, tab or line break remains inside, or when it is
// too long.
TEST(Pairing, CodeBoxAndClipboardRules)
{
    EXPECT_EQ(quorin::submitLine(""), (PairingLine{quorin::PAIR_ENTER_CODE, PairingTone::Caution}));
    // Typed text goes as typed: the core's parser drops the blanks later.
    EXPECT_EQ(quorin::submitLine(" s abc def "), (PairingLine{quorin::PAIR_IN_PROGRESS, PairingTone::Secondary}));

    // code is what pastedCode should put in the box, or nullopt when the clipboard is ignored.
    struct Row {
        const char* name;
        std::string clipboard;
        std::optional<std::string> code;
    };
    // Dashes count toward the length: S-ABC-DEF with seven dashes is 16 characters and is kept,
    // while an eighth dash makes 17 and the paste is refused.
    const Row rows[] = {
        {"bare code", "S-ABC-DEF", "S-ABC-DEF"},
        {"blank before, line break after", " S-ABC-DEF\r\n", "S-ABC-DEF"},
        {"tabs at both ends", "\tSABCDEF\t", "SABCDEF"},
        {"empty", "", std::nullopt},
        {"blanks only", " \t\r\n", std::nullopt},
        {"sixteen characters fit", "S-ABC-DEF-------", "S-ABC-DEF-------"},
        {"seventeen do not", "S-ABC-DEF--------", std::nullopt},
        {"blanks between groups", "S ABC DEF", std::nullopt},
        {"inner tab", "S-ABC\tDEF", std::nullopt},
        {"inner line break", "S-ABC\nDEF", std::nullopt},
    };
    // Each row's name is streamed into the failure message, so a failing row shows which case
    // broke.
    for (const Row& row : rows)
        EXPECT_EQ(quorin::pastedCode(row.clipboard), row.code) << row.name;
}

// pairTarget takes the first letter as the server and looks it up through the callback. The rest
// becomes six upper-case characters from the code's alphabet, with dashes or blanks between groups
// dropped. Five characters, a symbol outside the alphabet, or a letter with no server gives no
// target.
TEST(Pairing, CodeNamesItsServerAndTheSixCharactersSent)
{
    // Only S names a server here. Any other letter returns false, and pairTarget must then give no
    // target, as the P row checks.
    const auto serverFor = [](char letter, ZqServer* out) {
        if (letter != 'S')
            return false;
        *out = ZqServer{'S', "http://127.0.0.1:1/api/", "http://127.0.0.1:1"};
        return true;
    };
    struct Row {
        const char* name;
        std::string code;
        // rest is the six characters pairTarget should keep, upper-cased and without separators,
        // or nullopt when no target is expected.
        std::optional<std::string> rest;
    };
    const Row rows[] = {
        {"canonical form", "S-ABC-DEF", "ABCDEF"},
        {"lower case with blanks between groups", "s abc def", "ABCDEF"},
        {"no separators", "SABCDEF", "ABCDEF"},
        {"too short", "S-ABC-DE", std::nullopt},
        {"a symbol outside the alphabet", "S-ABC-DE1", std::nullopt},
        {"a letter without a server", "P-ABC-DEF", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        const std::optional<quorin::PairTarget> target = quorin::pairTarget(row.code, serverFor);
        // ASSERT stops the test on a mismatch, so *row.rest below is never read from an empty
        // optional.
        ASSERT_EQ(target.has_value(), row.rest.has_value()) << row.name;
        if (target) {
            EXPECT_EQ(target->rest, *row.rest) << row.name;
            EXPECT_EQ(target->letter, 'S') << row.name;
            // apiUrl must come from the server the callback filled in, not from the code.
            EXPECT_EQ(target->apiUrl, "http://127.0.0.1:1/api/") << row.name;
        }
    }
}

// readClaimReply maps a status and body to a result. A 2xx with a valid body succeeds, 404 and 410
// read as expired, 409 as too many, and any other status gives a message with its number. Status 0
// means no answer, and the message names the URL it was given.
TEST(Pairing, ClaimReplyStatusTable)
{
    const std::string good =
        R"({"token":"tok-1","account_email":"anna@example.test","account_id":"acc-1","id":"dev-9"})";
    // A 65-character account id is refused. The token limit sits exactly at 4096 bytes: 4096 are
    // accepted and 4097 are not.
    const std::string longId(65, 'a');
    const std::string longToken(4097, 't');
    const std::string fullToken(4096, 't');
    struct Row {
        const char* name;
        int status;
        std::string body;
        std::string message; // empty: accepted
    };
    // The body is only judged on a 2xx: a good body with 500 still fails, and 404 with an empty
    // body reads as expired. A missing or empty token is no token. A token that is not a string,
    // has a blank or line break, or is too long is unreadable. An id that could leave its folder,
    // or a missing device id, reads as no account.
    const Row rows[] = {
        {"2xx with every field", 200, good, ""},
        {"201 counts as success", 201, good, ""},
        {"blank after a colon is still JSON", 200,
         R"({"token": "tok-1","account_email":"a","account_id":"acc-1","id":"dev-9"})", ""},
        {"token of the most bytes", 200,
         R"({"token":")" + fullToken + R"(","account_email":"","account_id":"acc-1","id":"dev-9"})", ""},
        {"no token", 200, R"({"account_email":"a","account_id":"acc-1","id":"dev-9"})", quorin::PAIR_NO_TOKEN},
        {"empty token", 200, R"({"token":"","account_email":"a","account_id":"acc-1","id":"dev-9"})",
         quorin::PAIR_NO_TOKEN},
        {"token with a line break", 200,
         R"({"token":"tok\r\nX-Evil: 1","account_email":"a","account_id":"acc-1","id":"d"})", quorin::PAIR_UNREADABLE},
        {"token with a blank", 200, R"({"token":"tok 1","account_email":"a","account_id":"acc-1","id":"d"})",
         quorin::PAIR_UNREADABLE},
        {"token over the most bytes", 200,
         R"({"token":")" + longToken + R"(","account_email":"","account_id":"acc-1","id":"dev-9"})",
         quorin::PAIR_UNREADABLE},
        {"token not a string", 200, R"({"token":12,"account_email":"a","account_id":"acc-1","id":"dev-9"})",
         quorin::PAIR_UNREADABLE},
        {"not JSON", 200, "token=tok-1", quorin::PAIR_UNREADABLE},
        {"an array, not an object", 200, R"(["tok-1"])", quorin::PAIR_UNREADABLE},
        {"account id of 65 characters", 200,
         R"({"token":"tok-1","account_email":"a","account_id":")" + longId + R"(","id":"dev-9"})",
         quorin::PAIR_NO_ACCOUNT},
        {"account id climbing out of its folder", 200,
         R"({"token":"tok-1","account_email":"a","account_id":"../x","id":"dev-9"})", quorin::PAIR_NO_ACCOUNT},
        {"no device id", 200, R"({"token":"tok-1","account_email":"a","account_id":"acc-1"})", quorin::PAIR_NO_ACCOUNT},
        {"404", 404, "", quorin::PAIR_EXPIRED},
        {"410", 410, "", quorin::PAIR_EXPIRED},
        {"409", 409, "", quorin::PAIR_TOO_MANY},
        {"another status", 500, good, "The server refused the code (500)."},
        {"no answer", 0, "", "Could not reach https://api.example.test/. Check the connection and try again."},
    };
    for (const Row& row : rows) {
        const PairingResult result = quorin::readClaimReply(row.status, row.body, "https://api.example.test/");
        EXPECT_EQ(result.ok, row.message.empty()) << row.name;
        EXPECT_EQ(result.message, row.message) << row.name;
        // Every failure of the claim is critical.
        if (!result.ok) {
            // claimLine shows a failed claim's message unchanged, in the critical tone.
            EXPECT_EQ(quorin::claimLine(result), (PairingLine{row.message, PairingTone::Critical})) << row.name;
        }
    }
    // The table only checks ok and message, so the four success fields are checked once here.
    const PairingResult ok = quorin::readClaimReply(200, good, "x");
    EXPECT_EQ(ok.token, "tok-1");
    EXPECT_EQ(ok.accountEmail, "anna@example.test");
    EXPECT_EQ(ok.accountId, "acc-1");
    EXPECT_EQ(ok.deviceId, "dev-9");
    // completionFailedLine wraps a failure after the claim in a sentence saying the code was
    // already accepted and a new one is needed.
    EXPECT_EQ(quorin::completionFailedLine(quorin::LIBRARY_NOT_MOVED).text,
              "The code was accepted, but the library could not be moved. Get a new code from the website and try "
              "again.");
}

// claimBody must build valid JSON with code, name and platform, whatever bytes the computer name
// holds. Quotes, backslashes and control characters come back unchanged. A byte that is not UTF-8
// comes back as the replacement sequence instead of breaking the document.
TEST(Pairing, TheClaimBodyIsJsonWhateverTheComputerIsCalled)
{
    struct Row {
        const char* name;
        std::string computer;
        std::string read; // the name as the server reads it back
    };
    const Row rows[] = {
        {"quotes and a backslash", R"(Anna's "Mac" \ 1)", R"(Anna's "Mac" \ 1)"},
        {"a tab and a line break", "tab\there\nand", "tab\there\nand"},
        {"a byte that is not UTF-8", "caf\xe9", "caf\xef\xbf\xbd"},
    };
    for (const Row& row : rows) {
        // With no callback and exceptions off, a malformed body parses to a discarded value rather
        // than throwing, so the is_object check below catches it.
        const nlohmann::json body =
            nlohmann::json::parse(quorin::claimBody("S-ABCD-1234", row.computer), nullptr, false);
        ASSERT_TRUE(body.is_object()) << row.name;
        EXPECT_EQ(body.value("name", ""), row.read) << row.name;
        EXPECT_EQ(body.value("code", ""), "S-ABCD-1234") << row.name;
        EXPECT_EQ(body.value("platform", ""), "linux") << row.name;
    }
}

class PairingServerTest : public ::testing::Test {
protected:
    // server is declared before pairing, so it is built first and can be handed to pairing here.
    // After two devices are paired on this account, the third claim is refused as too many, as
    // ClaimOutcomes shows.
    PairingServerTest() : pairing(server) { pairing.addAccount("acc-1", "anna@example.test", 2); }

    zqtest::TestServer server;
    zqtest::TestPairing pairing;
    quorin::HttpClientMaker client = quorin::defaultHttpClient();
};

// The first claim passes a base URL with a trailing slash and the later ones pass it without, so
// pairClaim must accept both.
TEST_F(PairingServerTest, ClaimOutcomes)
{
    const std::string code = pairing.issueCode("acc-1");
    const PairingResult paired = quorin::pairClaim(server.baseUrl() + "/", code, "Anna's \"Studio\"", client);
    ASSERT_TRUE(paired.ok) << paired.message;
    EXPECT_EQ(paired.accountId, "acc-1");
    EXPECT_EQ(paired.accountEmail, "anna@example.test");
    // The token returned to the client must be the one the server stored for the new device.
    EXPECT_EQ(pairing.tokenOf(paired.deviceId), paired.token);
    ASSERT_FALSE(pairing.claims().empty());
    EXPECT_EQ(pairing.claims().back().code, code);
    EXPECT_EQ(pairing.claims().back().name, "Anna's \"Studio\"");
    EXPECT_EQ(pairing.claims().back().platform, "linux");

    struct Row {
        const char* name;
        std::string code;
        std::string message;
    };
    // Reusing a code, a code never issued and an expired code all read the same to the user:
    // expired.
    const Row rows[] = {
        {"a code used once already", code, quorin::PAIR_EXPIRED},
        {"a code never issued", "ZZZZZZ", quorin::PAIR_EXPIRED},
        {"an expired code", pairing.issueExpiredCode("acc-1"), quorin::PAIR_EXPIRED},
    };
    for (const Row& row : rows) {
        const PairingResult result = quorin::pairClaim(server.baseUrl(), row.code, "x", client);
        EXPECT_FALSE(result.ok) << row.name;
        EXPECT_EQ(result.message, row.message) << row.name;
    }
    // The second device fits the account, and the third is refused as too many.
    ASSERT_TRUE(quorin::pairClaim(server.baseUrl(), pairing.issueCode("acc-1"), "second", client).ok);
    const PairingResult full = quorin::pairClaim(server.baseUrl(), pairing.issueCode("acc-1"), "third", client);
    EXPECT_EQ(full.message, quorin::PAIR_TOO_MANY);

    // A maker that gives no client yields PAIR_NO_CLIENT instead of a network failure.
    const PairingResult noClient = quorin::pairClaim(server.baseUrl(), code, "x", [] { return nullptr; });
    EXPECT_EQ(noClient.message, quorin::PAIR_NO_CLIENT);
}

TEST_F(PairingServerTest, ClaimWithNoServerListeningSaysWhereItTried)
{
    std::string address;
    {
        // The server ends with this block, leaving an address on which nothing listens.
        zqtest::TestServer gone;
        address = gone.baseUrl();
    }
    const PairingResult result = quorin::pairClaim(address, "ABCDEF", "x", client);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Could not reach " + address + ". Check the connection and try again.");
}

// revokeDevice says Retry only when the server could not be reached or answered 503. A 401 for an
// unknown token and a missing device id both count as Done, because there is nothing left to
// revoke.
TEST_F(PairingServerTest, RevocationIsDoneOnlyWhenTheServerAnswered)
{
    const PairingResult paired = quorin::pairClaim(server.baseUrl(), pairing.issueCode("acc-1"), "x", client);
    ASSERT_TRUE(paired.ok);
    EXPECT_EQ(quorin::revokeDevice(server.baseUrl(), paired.deviceId, "someone-else", client),
              quorin::RevokeOutcome::Done)
        << "401: the token is unknown, nothing to revoke";
    EXPECT_TRUE(pairing.revoked().empty());

    zqtest::TestReply unavailable;
    unavailable.status = 503;
    // The 503 applies to one request only. The next call, here with a trailing slash on the URL,
    // reaches the real revoke route.
    server.route("POST", "/auth/devices/" + paired.deviceId + "/revoke", unavailable, 1);
    EXPECT_EQ(quorin::revokeDevice(server.baseUrl(), paired.deviceId, paired.token, client),
              quorin::RevokeOutcome::Retry);
    EXPECT_EQ(quorin::revokeDevice(server.baseUrl() + "/", paired.deviceId, paired.token, client),
              quorin::RevokeOutcome::Done);
    EXPECT_EQ(pairing.revoked(), std::vector<std::string>{paired.deviceId});
    // The revoked token no longer reaches the account.
    EXPECT_EQ(quorin::revokeDevice(server.baseUrl(), paired.deviceId, paired.token, client),
              quorin::RevokeOutcome::Done);

    std::string address;
    {
        zqtest::TestServer gone;
        address = gone.baseUrl();
    }
    EXPECT_EQ(quorin::revokeDevice(address, "dev-1", "tok", client), quorin::RevokeOutcome::Retry);
    // An empty device id is Done even against an address that is not listening.
    EXPECT_EQ(quorin::revokeDevice(address, "", "tok", client), quorin::RevokeOutcome::Done)
        << "nothing to revoke without a device";
}

} // namespace
