// The release file and the check against a loopback https server.
#include <gtest/gtest.h>

#include <string>

#include "scoped_env.h"
#include "shell/update_release.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

using quorin::VersionParts;

// Sixty-four hex characters, the length a valid sha256 field needs; the 63-digit row drops one
// character with substr(1) to fall one short.
const std::string kDigest(64, 'a');

// Builds a reply that sets only the body and leaves the status as TestReply sets it, for routes
// that serve a release file or a body that is not JSON.
zqtest::TestReply releaseBody(std::string text)
{
    zqtest::TestReply reply;
    reply.body = std::move(text);
    return reply;
}

// Builds a reply that sets only the status code, used for the 404 route and as the base of the 302
// redirect.
zqtest::TestReply releaseStatus(int code)
{
    zqtest::TestReply reply;
    reply.status = code;
    return reply;
}

// One platform entry with the fields every valid release needs, and `extra` fields after them.
std::string entry(const std::string& version, const std::string& extra = "")
{
    return R"({"version": ")" + version + R"(", "url": "https://example.com/q.tar", "sha256": ")" + kDigest + "\"" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

// Each row passes a file, a running version and the development flag to parseReleaseFile, then
// states whether the check succeeds and which version text, if any, it offers.
TEST(ReleaseFile, ChoosesTheNewestReleaseAboveTheRunningVersion)
{
    // Table row; a row with ok true and an empty version is a successful check that reports
    // nothing newer.
    struct Row {
        const char* name;
        std::string file;
        VersionParts running;
        bool development;
        bool ok;
        std::string version; // empty: no release
    };
    // Shared by two rows with the same running version 1.3.2, so only the development flag decides
    // between stable 1.4.0 and beta 1.5.0.
    const std::string stable14beta15 =
        R"({"stable": {"linux": )" + entry("1.4.0") + R"(}, "beta": {"linux": )" + entry("1.5.0") + "}}";
    // The rows split bad input two ways: a malformed but well-typed entry (two-number version,
    // empty url, short digest) leaves ok true with no release, while a field of the wrong JSON
    // type fails the whole check.
    const Row rows[] = {
        {"stable equal to the running version is up to date",
         R"({"stable": {"linux": )" + entry("1.3.2") + "}}",
         {1, 3, 2},
         false,
         true,
         ""},
        {"a development build looks at beta too", stable14beta15, {1, 3, 2}, true, true, "1.5.0"},
        {"a release build never offers beta", stable14beta15, {1, 3, 2}, false, true, "1.4.0"},
        {"a tie between the channels keeps stable",
         R"({"stable": {"linux": )" + entry("1.4.0", R"("name": "S")") + R"(}, "beta": {"linux": )" +
             entry("1.4.0", R"("name": "B")") + "}}",
         {1, 3, 2},
         true,
         true,
         "1.4.0"},
        {"an older beta does not replace a newer stable",
         R"({"stable": {"linux": )" + entry("2.0.0") + R"(}, "beta": {"linux": )" + entry("1.9.9") + "}}",
         {1, 0, 0},
         true,
         true,
         "2.0.0"},
        {"only the linux entry counts",
         R"({"stable": {"windows": )" + entry("9.0.0") + "}}",
         {1, 0, 0},
         false,
         true,
         ""},
        {"text after the third number is ignored",
         R"({"stable": {"linux": )" + entry("1.4.0-rc1") + "}}",
         {1, 3, 2},
         false,
         true,
         "1.4.0"},
        {"patch decides when major and minor are equal",
         R"({"stable": {"linux": )" + entry("1.3.10") + "}}",
         {1, 3, 9},
         false,
         true,
         "1.3.10"},
        {"a two-number version is no release",
         R"({"stable": {"linux": )" + entry("1.4") + "}}",
         {1, 0, 0},
         false,
         true,
         ""},
        {"an empty url is no release",
         R"({"stable": {"linux": {"version": "2.0.0", "url": "", "sha256": ")" + kDigest + R"("}}})",
         {1, 0, 0},
         false,
         true,
         ""},
        {"a 63-digit digest is no release",
         R"({"stable": {"linux": {"version": "2.0.0", "url": "https://x/y", "sha256": ")" + kDigest.substr(1) +
             R"("}}})",
         {1, 0, 0},
         false,
         true,
         ""},
        {"a wrong type fails the whole check",
         R"({"stable": {"linux": )" + entry("2.0.0", R"("size": "12")") + "}}",
         {1, 0, 0},
         false,
         false,
         ""},
        {"a channel that is not an object fails the check", R"({"stable": []})", {1, 0, 0}, false, false, ""},
        {"a platform entry that is not an object fails the check",
         R"({"stable": {"linux": "2.0.0"}})",
         {1, 0, 0},
         false,
         false,
         ""},
        {"a signature that is not a string fails the check",
         R"({"stable": {"linux": )" + entry("2.0.0", R"("sig": 5)") + "}}",
         {1, 0, 0},
         false,
         false,
         ""},
        {"notes that are not an array fail the check",
         R"({"stable": {"linux": )" + entry("2.0.0", R"("changes": [{"version": "2.0", "notes": "x"}])") + "}}",
         {1, 0, 0},
         false,
         false,
         ""},
        {"a wrongly typed beta is not read by a release build",
         R"({"stable": {"linux": )" + entry("2.0.0") + R"(}, "beta": 7})",
         {1, 0, 0},
         false,
         true,
         "2.0.0"},
        {"a wrongly typed beta fails a development build",
         R"({"stable": {"linux": )" + entry("2.0.0") + R"(}, "beta": 7})",
         {1, 0, 0},
         true,
         false,
         ""},
        {"no channels at all is up to date", "{}", {1, 0, 0}, false, true, ""},
        {"not JSON fails", "{\"stable\": ", {1, 0, 0}, false, false, ""},
        {"an array at the root fails", "[]", {1, 0, 0}, false, false, ""},
    };
    for (const Row& row : rows) {
        auto check = quorin::parseReleaseFile(row.file, row.running, row.development);
        // The parser's error is streamed with the row name so a failing row shows why the check
        // went the way it did.
        EXPECT_EQ(check.ok, row.ok) << row.name << ": " << check.error;
        // An up-to-date check is ok with release.valid false, so validity is checked against the
        // expected version, not against ok.
        EXPECT_EQ(check.release.valid, !row.version.empty()) << row.name;
        if (check.release.valid) {
            // The "1.4.0-rc1" row expects "1.4.0", so versionText is not simply the version string
            // from the file.
            EXPECT_EQ(check.release.versionText(), row.version) << row.name;
        }
        // Every failing row must also carry a non-empty error message.
        if (!row.ok) {
            EXPECT_FALSE(check.error.empty()) << row.name;
        }
    }
}

// Running 2.0.0 is below 2.1.3, so this stable entry is chosen and every field it holds can be
// compared.
TEST(ReleaseFile, ReadsEveryFieldOfTheChosenRelease)
{
    // The digest uses upper-case 'B' so the comparison below can show it lower-cased; the sig text
    // is expected back exactly as given.
    const std::string file = R"({"stable": {"linux": {"version": "2.1.3", "name": "Autumn", "url": "https://h/p.tar",
        "size": 1234567, "sha256": ")" +
                             std::string(64, 'B') + R"(", "sig": "c2ln"}}})";
    auto check = quorin::parseReleaseFile(file, {2, 0, 0}, false);
    ASSERT_TRUE(check.ok) << check.error;
    const auto& r = check.release;
    EXPECT_EQ(r.name, "Autumn");
    EXPECT_EQ(r.url, "https://h/p.tar");
    EXPECT_EQ(r.size, 1234567u);
    EXPECT_EQ(r.sha256, std::string(64, 'b')) << "the digest is lower-cased";
    EXPECT_EQ(r.sig, "c2ln");
}

// Running 1.3.9 against a 2.0.0 release; only notes from entries above the running version and
// readable as such are kept.
TEST(ReleaseFile, KeepsOnlyChangeNotesAboveTheRunningVersion)
{
    // Each entry tests one rule: 1.3 is not above 1.3.9; non-string notes such as 5 are dropped;
    // 2.0, whose notes are all numbers, is absent from the result; a non-object, an unreadable
    // version and a missing notes field are skipped without failing the check.
    const std::string changes = R"("changes": [
        {"version": "1.3", "notes": ["old"]},
        {"version": "1.4", "notes": ["new one", 5, "new two"]},
        {"version": "2.0", "notes": [1, 2]},
        "not an object",
        {"version": "x.y", "notes": ["unreadable version"]},
        {"version": "1.5.7", "notes": ["three numbers read as two"]},
        {"version": "1.6"}
    ])";
    auto check =
        quorin::parseReleaseFile(R"({"stable": {"linux": )" + entry("2.0.0", changes) + "}}", {1, 3, 9}, false);
    ASSERT_TRUE(check.ok) << check.error;
    // Expected in file order; 1.5.7 keeps its full version text even though its notes say it is
    // read as two numbers.
    const std::vector<quorin::ReleaseChange> expected = {
        {"1.4", {"new one", "new two"}},
        {"1.5.7", {"three numbers read as two"}},
    };
    EXPECT_EQ(check.release.changes, expected);
}

// Only the form with a count and a g-prefixed id counts as a development build; a bare version or
// a named suffix such as -beta does not.
TEST(ReleaseFile, DevelopmentBuildsNameACommit)
{
    EXPECT_TRUE(quorin::isDevelopmentBuild("1.3.2-5-gdeadbee"));
    EXPECT_FALSE(quorin::isDevelopmentBuild("1.3.2"));
    EXPECT_FALSE(quorin::isDevelopmentBuild("1.3.2-beta"));
}

// releasesUrl reads QUORIN_RELEASES_URL and falls back to DEFAULT_RELEASES_URL when it is unset,
// empty or 2048 characters or longer.
TEST(ReleaseCheck, AddressFromTheEnvironmentWithinItsBounds)
{
    struct Row {
        const char* name;
        std::optional<std::string> value;
        bool used;
    };
    const std::string longest = "https://h/" + std::string(2047 - 10, 'a');
    const Row rows[] = {
        {"unset", std::nullopt, false},
        {"empty", std::string(), false},
        {"2047 characters are used", longest, true},
        {"2048 characters are too many", longest + "a", false},
        {"a short address", std::string("https://127.0.0.1:1/r.json"), true},
    };
    for (const Row& row : rows) {
        // Sets the variable to the row's value, or leaves it unset for nullopt as the "unset" row
        // needs.
        zqtest::ScopedEnv env("QUORIN_RELEASES_URL", row.value);
        EXPECT_EQ(quorin::releasesUrl(), row.used ? *row.value : std::string(quorin::DEFAULT_RELEASES_URL)) << row.name;
    }
}

// Fixture that writes test certificates into a temporary folder, starts a TLS server with them and
// points net.caFile at the CA so checkReleases can verify the loopback server.
class ReleaseServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // dir is declared before certs, so it is already built when SetUp writes the certificate
        // files into it.
        certs = zqtest::makeTestCertificates(dir.str());
        zqtest::TestServerOptions options;
        options.certFile = certs.certFile;
        options.keyFile = certs.keyFile;
        // Held by pointer so the server starts only after the certificate and key files exist.
        tls = std::make_unique<zqtest::TestServer>(options);
        net.caFile = certs.caFile;
    }

    // Members are destroyed in reverse order, so the server stops before the certificates and the
    // temporary folder go away.
    zqtest::TempDir dir;
    zqtest::TestCertificates certs;
    std::unique_ptr<zqtest::TestServer> tls;
    quorin::UpdateNet net;
};

// The plain server serves the same valid file, so any refusal can only come from the http scheme
// or the redirect, not from the content.
TEST_F(ReleaseServer, ChecksOverHttpsOnly)
{
    zqtest::TestServer plain;
    const std::string file = R"({"stable": {"linux": )" + entry("9.0.0") + "}}";
    tls->route("GET", "/quorin/releases.json", releaseBody(file));
    plain.route("GET", "/quorin/releases.json", releaseBody(file));
    // The lambda is called at once to build a 302 whose Location points at the plain server.
    tls->route("GET", "/to-plain", [&] {
        zqtest::TestReply reply = releaseStatus(302);
        reply.headers = {{"Location", plain.baseUrl() + "/quorin/releases.json"}};
        return reply;
    }());
    tls->route("GET", "/missing", releaseStatus(404));
    tls->route("GET", "/garbage", releaseBody("<html>"));
    struct Row {
        const char* name;
        std::string url;
        bool ok;
    };
    const Row rows[] = {
        {"https finds the release", tls->baseUrl() + "/quorin/releases.json", true},
        {"plain http is refused even on loopback", plain.baseUrl() + "/quorin/releases.json", false},
        {"a redirect from https to http is not followed", tls->baseUrl() + "/to-plain", false},
        {"an HTTP error fails", tls->baseUrl() + "/missing", false},
        {"a reply that is not JSON fails", tls->baseUrl() + "/garbage", false},
    };
    for (const Row& row : rows) {
        zqtest::ScopedEnv env("QUORIN_RELEASES_URL", row.url);
        // Running 1.0.0 in a release build, so a successful check must find the 9.0.0 stable
        // entry.
        auto check = quorin::checkReleases(net, {1, 0, 0}, false);
        EXPECT_EQ(check.ok, row.ok) << row.name << ": " << check.error;
        // Every failure must also leave no release.
        EXPECT_EQ(check.release.valid, row.ok) << row.name;
    }
    // The plain server's journal must stay empty: neither the direct http row nor the redirect may
    // reach it.
    for (const auto& request : plain.journal())
        ADD_FAILURE() << "the plain server was asked for " << request.target;
}

} // namespace
