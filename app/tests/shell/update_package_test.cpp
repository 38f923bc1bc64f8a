// The package: its folder, the download from a loopback https server, the digest and the
// signature, and the pace of progress reports.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/hash.h"
#include "shell/update_package.h"
#include "support/key_pair.h"
#include "support/tar_builder.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;
using quorin::Ed25519PublicKey;
using quorintest::base64;
using quorintest::KeyPair;

// A reply with the given body and the server's default status.
zqtest::TestReply body(std::string text)
{
    zqtest::TestReply reply;
    reply.body = std::move(text);
    return reply;
}

// A reply carrying only a status code.
zqtest::TestReply status(int code)
{
    zqtest::TestReply reply;
    reply.status = code;
    return reply;
}

// Bytes that do not repeat one value, so a flipped byte or a short copy changes the result.
std::vector<uint8_t> patterned(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
    return bytes;
}

// A signature passes only if it verifies the exact message under one of the given keys.
TEST(UpdateSignature, OnlyAnUntouchedSignatureByAKnownKeyPasses)
{
    KeyPair signer;
    KeyPair stranger;
    const std::vector<uint8_t> message = patterned(1000);
    const std::vector<uint8_t> good = signer.sign(message);
    std::vector<uint8_t> tamperedMessage = message;
    // Flips bit 0 of one message byte; the next lines flip the top bit of one signature byte.
    tamperedMessage[500] ^= 0x01;
    std::vector<uint8_t> tamperedSignature = good;
    tamperedSignature[10] ^= 0x80;
    // One byte shorter than the signature made.
    const std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    // Two keys with the signer's second, so the check must look past the first entry of the list.
    const Ed25519PublicKey rotation[] = {stranger.publicKey(), signer.publicKey()};
    const Ed25519PublicKey signerOnly[] = {signer.publicKey()};
    const Ed25519PublicKey strangerOnly[] = {stranger.publicKey()};
    struct Row {
        const char* name;
        std::span<const uint8_t> message;
        std::span<const uint8_t> signature;
        std::span<const Ed25519PublicKey> keys;
        bool valid;
    };
    const Row rows[] = {
        {"good", message, good, signerOnly, true},
        {"the signer's key second in the list", message, good, rotation, true},
        {"a byte of the package changed", tamperedMessage, good, signerOnly, false},
        {"a byte of the signature changed", message, tamperedSignature, signerOnly, false},
        {"signed by another key", message, good, strangerOnly, false},
        {"a truncated signature", message, truncated, signerOnly, false},
        {"no signature", message, {}, signerOnly, false},
        {"no keys", message, good, {}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(quorin::signatureValid(row.message, row.signature, row.keys), row.valid) << row.name;
}

// The decoder takes only padded base64 with no whitespace. The length must be a multiple of four
// and "=" may appear only at the end. The empty string decodes to no bytes rather than failing.
TEST(UpdateSignature, Base64IsStrict)
{
    struct Row {
        const char* text;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"", std::string()},
        {"c2ln", std::string("sig")},
        {"c2lnbg==", std::string("sign")},
        {"c2lnbmU=", std::string("signe")},
        {"c2lnb", std::nullopt},
        {"c2l=bg==", std::nullopt},
        {"c2ln\n", std::nullopt},
        {"====", std::nullopt},
        {"c2lnbg=A", std::nullopt},
    };
    for (const Row& row : rows) {
        auto decoded = quorin::decodeBase64(row.text);
        // The bytes are turned into text so that a refused input (nullopt) and an empty result
        // stay distinct.
        std::optional<std::string> text;
        if (decoded)
            text = std::string(decoded->begin(), decoded->end());
        EXPECT_EQ(text, row.expected) << row.text;
    }
}

TEST(UpdateProgress, AtMostFiveReportsASecond)
{
    using namespace std::chrono_literals;
    // A start one hour past the clock's zero point; every call below is an offset from it.
    const auto start = quorin::ProgressThrottle::Clock::time_point{} + 1h;
    struct Row {
        const char* name;
        std::vector<std::chrono::milliseconds> calls;
        std::vector<bool> due;
    };
    // A report is due only 200 ms after the previous one, the first counted from construction. In
    // the third row, 200 reports; 300 and 399 are within the window; 400 reports; 599 is 199 ms
    // after 400 and does not; 700 does.
    const Row rows[] = {
        {"nothing before 0.2 s have passed", {0ms, 100ms, 199ms}, {false, false, false}},
        {"the first report at 0.2 s", {200ms}, {true}},
        {"each later report 0.2 s after the last one",
         {200ms, 300ms, 399ms, 400ms, 599ms, 700ms},
         {true, false, false, true, false, true}},
        {"a late piece reports at once", {5000ms, 5001ms}, {true, false}},
    };
    for (const Row& row : rows) {
        // A new throttle per row, so no row sees another row's last report.
        quorin::ProgressThrottle throttle(start);
        for (size_t i = 0; i < row.calls.size(); ++i)
            EXPECT_EQ(throttle.due(start + row.calls[i]), row.due[i]) << row.name << " at " << row.calls[i].count();
    }
}

// updatesFolder accepts only an absolute data folder and appends quorin/updates. packagePath names
// the file quorin_<major>_<minor>_<patch>.tar and gives nothing for an empty folder.
TEST(UpdateFolder, NeverRelativeAndTidiesOnlyOldPackages)
{
    EXPECT_TRUE(quorin::updatesFolder("").empty());
    EXPECT_TRUE(quorin::updatesFolder("relative/share").empty());
    EXPECT_EQ(quorin::updatesFolder("/home/u/.local/share"), fs::path("/home/u/.local/share/quorin/updates"));
    quorin::ReleaseRecord r;
    r.major = 1;
    r.minor = 10;
    r.patch = 2;
    EXPECT_EQ(quorin::packagePath("/u", r), fs::path("/u/quorin_1_10_2.tar"));
    EXPECT_TRUE(quorin::packagePath("", r).empty());

    zqtest::TempDir dir;
    struct Row {
        const char* name;
        bool stays;
    };
    // tidyUpdates compares versions part by part as numbers, so 0.9.99, 1.3.9 and the given 1.4.0
    // itself are removed. Newer packages stay, as do the other names in the table, which differ
    // from that pattern.
    const Row rows[] = {
        {"quorin_1_4_0.tar", false}, {"quorin_1_3_9.tar", false}, {"quorin_0_9_99.tar", false},
        {"quorin_1_4_1.tar", true},  {"quorin_2_0_0.tar", true},  {"quorin_1_4_0.tar.part", true},
        {"quorin_1_4_0.log", true},  {"quorin_1_4.tar", true},    {"quorin_a_b_c.tar", true},
        {"other_1_0_0.tar", true},
    };
    for (const Row& row : rows)
        std::ofstream(dir / row.name) << "x";
    // A folder whose name starts like a package is left in place.
    fs::create_directory(dir / "quorin_1_0_0.tar.d");
    quorin::tidyUpdates(dir.path(), {1, 4, 0});
    for (const Row& row : rows)
        EXPECT_EQ(fs::exists(dir / row.name), row.stays) << row.name;
    EXPECT_TRUE(fs::exists(dir / "quorin_1_0_0.tar.d"));
}

// Serves over https on loopback with certificates made for the test, and net trusts their CA. The
// package is a 2.0.0 tar of about 300,000 bytes, signed by the fixture's key, which is the only
// entry in keys.
class PackageServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        certs = zqtest::makeTestCertificates((dir / "certs").string());
        zqtest::TestServerOptions options;
        options.certFile = certs.certFile;
        options.keyFile = certs.keyFile;
        server = std::make_unique<zqtest::TestServer>(options);
        net.caFile = certs.caFile;
        // The updates folder is not created here; each test creates or removes it itself.
        folder = dir / "data" / "quorin" / "updates";
        const std::vector<uint8_t> filler = patterned(300'000);
        package = quorintest::TarBuilder()
                      .file("quorin", std::string(filler.begin(), filler.end()), 0755)
                      .file("version", "2.0.0\n")
                      .bytes();
        release.major = 2;
        release.url = server->baseUrl() + "/p.tar";
        release.size = package.size();
        release.sha256 = zq::sha256Hex(package).str();
        release.sig = base64(signer.sign(package));
        release.valid = true;
        keys[0] = signer.publicKey();
    }

    fs::path packageFile() const { return quorin::packagePath(folder, release); }
    // The name the download writes to before it is complete; every test expects it to be gone
    // afterwards.
    fs::path partFile() const { return packageFile().string() + ".part"; }

    zqtest::TempDir dir;
    zqtest::TestCertificates certs;
    std::unique_ptr<zqtest::TestServer> server;
    quorin::UpdateNet net;
    fs::path folder;
    std::vector<uint8_t> package;
    KeyPair signer;
    Ed25519PublicKey keys[1]{};
    quorin::ReleaseRecord release;
};

TEST_F(PackageServer, DownloadsAndVerifies)
{
    const std::string whole(package.begin(), package.end());
    server->route("GET", "/p.tar", body(whole));
    // One byte short of the package.
    server->route("GET", "/short.tar", body(whole.substr(1)));
    server->route("GET", "/missing.tar", status(404));
    zqtest::TestReply cut = body(whole);
    // Closes the connection after 100,000 bytes of the body, well short of the package.
    cut.closeAfterBody = 100'000;
    server->route("GET", "/cut.tar", cut);
    struct Row {
        const char* name;
        std::string path;
        uint64_t size;
        bool leftOver; // a package of the same version from an earlier run
        bool ok;
        std::string error;
    };
    // A stated size of 0 skips the length check, so the short body is saved. With the real size,
    // the same body fails as incomplete, while a dropped connection fails as not saved.
    const Row rows[] = {
        {"the whole package", "/p.tar", package.size(), false, true, ""},
        {"a package left from an earlier run is replaced", "/p.tar", package.size(), true, true, ""},
        {"a size of 0 accepts any length", "/short.tar", 0, false, true, ""},
        {"one byte short of the stated size", "/short.tar", package.size(), false, false,
         quorin::DOWNLOAD_NOT_COMPLETE},
        {"the stream stops early", "/cut.tar", package.size(), false, false, quorin::DOWNLOAD_NOT_SAVED},
        {"an HTTP error", "/missing.tar", package.size(), false, false, "The update server answered with status 404."},
    };
    for (const Row& row : rows) {
        fs::remove_all(folder);
        if (row.leftOver) {
            fs::create_directories(folder);
            std::ofstream(packageFile()) << "an older download";
        }
        release.url = server->baseUrl() + row.path;
        release.size = row.size;
        std::vector<uint64_t> reports;
        // Preset to a non-empty value to show that downloadRelease overwrites it, leaving an empty
        // string on success.
        std::string error = "stale";
        // The callback collects each reported byte count; the empty argument passes no cancel
        // flag.
        bool ok = quorin::downloadRelease(
            net, release, folder, [&](uint64_t n) { reports.push_back(n); }, {}, error);
        EXPECT_EQ(ok, row.ok) << row.name;
        EXPECT_EQ(error, row.error) << row.name;
        EXPECT_FALSE(fs::exists(partFile())) << row.name;
        if (row.ok) {
            auto saved = zqtest::readFile(packageFile());
            // The /short.tar body is one byte short of the package.
            EXPECT_EQ(saved.size(), row.path == "/p.tar" ? package.size() : package.size() - 1) << row.name;
            ASSERT_FALSE(reports.empty()) << row.name;
            EXPECT_EQ(reports.back(), saved.size()) << row.name;
            // Each report is a running total, so the totals must not go down, and the last one
            // must equal the saved length.
            EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << row.name;
        }
    }
}

TEST_F(PackageServer, RefusesPlainHttpAndAFolderItCannotWrite)
{
    zqtest::TestServer plain;
    plain.route("GET", "/p.tar", body(std::string(package.begin(), package.end())));
    std::string error;
    release.url = plain.baseUrl() + "/p.tar";
    // An http URL is refused without a request, so the plain server's journal stays empty.
    EXPECT_FALSE(quorin::downloadRelease(net, release, folder, {}, {}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(plain.journal().empty()) << "plain http is never asked, even on loopback";

    release.url = server->baseUrl() + "/p.tar";
    // An empty folder path fails with its own error.
    EXPECT_FALSE(quorin::downloadRelease(net, release, fs::path(), {}, {}, error));
    EXPECT_EQ(error, quorin::DOWNLOAD_NO_FOLDER);

    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    // A regular file where the folder should be makes saving fail.
    std::ofstream(folder) << "a file where the folder goes";
    EXPECT_FALSE(quorin::downloadRelease(net, release, folder, {}, {}, error));
    EXPECT_EQ(error, quorin::DOWNLOAD_NOT_SAVED);
}

// A cancel returns false with an empty error, so it is not reported as a failure. Neither the part
// file nor the package stays.
TEST_F(PackageServer, CancelEndsTheTransferAndLeavesNothing)
{
    // Between pieces: the progress report of the first piece sets the flag.
    server->route("GET", "/p.tar", body(std::string(2'000'000, 'x')));
    // Shared so that the download and the thread below see the same flag.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::string error = "stale";
    release.size = 2'000'000;
    EXPECT_FALSE(quorin::downloadRelease(
        net, release, folder, [&](uint64_t) { cancel->store(true); }, cancel, error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(fs::exists(partFile()));
    EXPECT_FALSE(fs::exists(packageFile()));

    // While the server sends nothing at all.
    server->route("GET", "/p.tar", [] {
        zqtest::TestReply reply;
        reply.noAnswer = true;
        return reply;
    }());
    cancel->store(false);
    // Drops earlier requests so that waitForRequests(1) counts only this download's request.
    server->clearJournal();
    // Sets the flag only once the server holds the request, so the cancel arrives while the
    // download waits for an answer.
    std::thread user([&] {
        if (server->waitForRequests(1))
            cancel->store(true);
    });
    EXPECT_FALSE(quorin::downloadRelease(net, release, folder, {}, cancel, error));
    // A std::thread must be joined before it is destroyed, or the program terminates.
    user.join();
    EXPECT_EQ(error, "");
    EXPECT_FALSE(fs::exists(partFile()));
}

// verifyPackage checks the digest, then the signature, then the recorded version against the
// release, and deletes the file on any failure.
TEST_F(PackageServer, AFailedCheckDeletesThePackage)
{
    std::vector<uint8_t> tampered = package;
    tampered[1234] ^= 0x20;
    KeyPair stranger;
    const std::vector<uint8_t> older =
        quorintest::TarBuilder().file("quorin", "#!A\n", 0755).file("version", "1.0.0\n").bytes();
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        std::string sha256;
        std::string sig;
        std::string error;
    };
    // A digest made over tampered bytes still fails the signature, which was made over the
    // original. A signature that is not base64 fails the same way as a missing one.
    const Row rows[] = {
        {"good", package, release.sha256, release.sig, ""},
        {"a changed byte fails the digest", tampered, release.sha256, release.sig, quorin::DOWNLOAD_NOT_VERIFIED},
        {"a digest that matches a tampered file still needs the signature", tampered, zq::sha256Hex(tampered).str(),
         release.sig, quorin::DOWNLOAD_NOT_SIGNED},
        {"signed by a key not compiled in", package, release.sha256, base64(stranger.sign(package)),
         quorin::DOWNLOAD_NOT_SIGNED},
        {"no signature", package, release.sha256, "", quorin::DOWNLOAD_NOT_SIGNED},
        {"a signature that is not base64", package, release.sha256, "%%%%", quorin::DOWNLOAD_NOT_SIGNED},
        {"a signed package of another version than the release names", older, zq::sha256Hex(older).str(),
         base64(signer.sign(older)), quorin::DOWNLOAD_WRONG_VERSION},
    };
    fs::create_directories(folder);
    for (const Row& row : rows) {
        // Rewritten for each row because a failing row deletes it.
        zqtest::writeFile(packageFile(), row.file);
        quorin::ReleaseRecord r = release;
        r.sha256 = row.sha256;
        r.sig = row.sig;
        std::string error = "stale";
        EXPECT_EQ(quorin::verifyPackage(r, packageFile(), keys, error), row.error.empty()) << row.name;
        EXPECT_EQ(error, row.error) << row.name;
        EXPECT_EQ(fs::exists(packageFile()), row.error.empty()) << row.name;
    }
    std::string error;
    // A missing file fails as not verified.
    EXPECT_FALSE(quorin::verifyPackage(release, dir / "absent.tar", keys, error));
    EXPECT_EQ(error, quorin::DOWNLOAD_NOT_VERIFIED);
    zqtest::writeFile(packageFile(), package);
    EXPECT_FALSE(quorin::verifyPackage(release, packageFile(), quorin::releaseSigningKeys(), error))
        << "the test's key is not one of the program's";
    EXPECT_EQ(error, quorin::DOWNLOAD_NOT_SIGNED);
}

// recordedVersion accepts only a top-level file named version, optionally written as "./version".
// It must hold three numbers with no leading zeros and at most one trailing line end. A link, a
// path in a folder, two entries by that name or any extra text give none.
TEST(UpdatePackageVersion, OnlyOneExactRecordAtTheTopIsBelieved)
{
    using quorintest::TarBuilder;
    using quorintest::tarItem;
    const std::optional<quorin::VersionParts> none;
    const quorin::VersionParts v123{1, 2, 3};
    struct Row {
        const char* name;
        std::vector<uint8_t> archive;
        std::optional<quorin::VersionParts> recorded;
    };
    const Row rows[] = {
        {"a version and a line end", TarBuilder().file("version", "1.2.3\n").bytes(), v123},
        {"without the line end", TarBuilder().file("version", "1.2.3").bytes(), v123},
        {"named through ./", TarBuilder().file("./version", "1.2.3\n").bytes(), v123},
        {"no record", TarBuilder().file("quorin", "#!").bytes(), none},
        {"two parts", TarBuilder().file("version", "1.2\n").bytes(), none},
        {"a suffix", TarBuilder().file("version", "1.2.3-beta\n").bytes(), none},
        {"a leading zero", TarBuilder().file("version", "1.02.3\n").bytes(), none},
        {"a second line", TarBuilder().file("version", "1.2.3\n\n").bytes(), none},
        {"in a folder", TarBuilder().file("sub/version", "1.2.3\n").bytes(), none},
        {"two records that disagree", TarBuilder().file("version", "1.2.3\n").file("version", "9.9.9\n").bytes(), none},
        {"a link by that name", TarBuilder().add(tarItem("version", '2', "", "other")).bytes(), none},
    };
    for (const Row& row : rows) {
        std::vector<quorin::TarEntry> entries;
        std::string error;
        // readTar must accept each archive, so a none result comes from recordedVersion and not
        // from a parse failure.
        ASSERT_TRUE(quorin::readTar(row.archive, {}, entries, error)) << row.name << ": " << error;
        EXPECT_EQ(quorin::recordedVersion(entries), row.recorded) << row.name;
    }
}

// sha256File returns the hex digest of a readable file, and an empty string for a missing path or
// a folder.
TEST(UpdateFile, Sha256OfAFileOrEmpty)
{
    zqtest::TempDir dir;
    const auto bytes = patterned(200'000);
    zqtest::writeFile(dir / "f", bytes);
    EXPECT_EQ(quorin::sha256File(dir / "f"), zq::sha256Hex(bytes).str());
    EXPECT_EQ(quorin::sha256File(dir / "absent"), "");
    EXPECT_EQ(quorin::sha256File(dir.path()), "");
}

} // namespace
