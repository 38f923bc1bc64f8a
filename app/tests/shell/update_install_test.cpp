// The install helper's work in a temporary install: what it swaps, and what leaves the running
// version current.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

#include "base/hash.h"
#include "shell/install_record.h"
#include "shell/update_install.h"
#include "support/key_pair.h"
#include "support/tar_builder.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorintest::KeyPair;
using quorintest::TarBuilder;

// Builds, before each test, a temporary install whose "current" link names version 1.0.0, which
// holds an executable with the single byte A. Its seams trust only the signer's key and report
// 1.0.0 as running. They record each start instead of launching anything.
class InstallHelper : public ::testing::Test {
protected:
    // Called by the test framework before each test, and again by the failure table for every row.
    // It must therefore only add to a tree that remove_all has just cleared.
    void SetUp() override
    {
        root = dir / "app";
        fs::create_directories(root / "versions" / "1.0.0");
        zqtest::writeFile(root / "versions" / "1.0.0" / "quorin", {'A'});
        // The link text is relative, which is why current() and the expectations compare against
        // "versions/..." rather than absolute paths.
        fs::create_directory_symlink("versions/1.0.0", root / "current");
        // The span points at the signer member's key, so it stays valid for the fixture's life.
        // The signer's key is the only one the helper is given.
        seams.keys = std::span<const quorin::Ed25519PublicKey>(&signer.publicKey(), 1);
        seams.running = {1, 0, 0};
        seams.waitLimit = std::chrono::milliseconds(0);
        // The executable is expected under root/current, so reading its parent as a link records
        // which version "current" named at the moment of the start. Returning true reports a
        // successful start.
        seams.start = [this](const fs::path& executable) {
            started.push_back(fs::read_symlink(executable.parent_path()).string());
            return true;
        };
    }

    // Writes the package and makes a request that matches it.
    quorin::HelperRequest request(const std::vector<uint8_t>& package)
    {
        // The package lives in dir, outside root, so a row that wipes root keeps it. Its digest
        // and signature are made over exactly the written bytes, so only a spoiled step can fail.
        quorin::HelperRequest r;
        r.root = root;
        r.package = dir / "quorin_2_0_0.tar";
        zqtest::writeFile(r.package, package);
        // Only major is set and minor and patch keep their defaults, so the release names 2.0.0 to
        // match kGoodTree's version file.
        r.release.major = 2;
        r.release.sha256 = zq::sha256Hex(package).str();
        r.release.sig = signer.signBase64(package);
        r.release.valid = true;
        return r;
    }

    // Returns the link text unresolved, e.g. "versions/1.0.0" right after SetUp.
    fs::path current() const { return fs::read_symlink(root / "current"); }

    zqtest::TempDir dir;
    fs::path root;
    KeyPair signer;
    quorin::HelperSeams seams;
    // One entry per call of the start seam, in call order. SetUp does not clear it.
    std::vector<std::string> started;
};

// A package recording version 2.0.0, with an executable quorin of mode 0755 and one extra file.
// Every successful case installs this tree.
const std::vector<uint8_t> kGoodTree =
    TarBuilder().file("version", "2.0.0\n").file("quorin", "#!B\n", 0755).file("queries.sql", "q").bytes();

// A good package must end with exit code 0 and the link moved to the new version. It must also
// start that version exactly once, keep the old tree, leave no staging folder and write an
// "Installed" line to the log beside the package.
TEST_F(InstallHelper, SwapsCurrentAndStartsTheNewVersion)
{
    auto r = request(kGoodTree);
    EXPECT_EQ(quorin::runUpdateHelper(r, seams), 0);
    EXPECT_EQ(current(), fs::path("versions/2.0.0"));
    EXPECT_EQ(zqtest::readText(root / "current" / "quorin"), "#!B\n");
    EXPECT_EQ(started, std::vector<std::string>{"versions/2.0.0"});
    EXPECT_TRUE(fs::exists(root / "versions" / "1.0.0" / "quorin")) << "the old version stays for a way back";
    EXPECT_FALSE(fs::exists(root / "versions" / "2.0.0.new"));
    EXPECT_NE(zqtest::readText(dir / "quorin_2_0_0.log").find("Installed"), std::string::npos);
}

// Each row spoils one part of an otherwise good request. Every failure must return 1, leave the
// link and its executable as they were and start the version the link names. It must also log the
// row's reason and leave no staging or version folder behind.
TEST_F(InstallHelper, AnyFailureKeepsCurrentAndStartsTheOldVersion)
{
    KeyPair stranger;
    auto tampered = kGoodTree;
    // Flips the lowest bit of one byte in a copy. Written over the package after the request was
    // made, it no longer matches the recorded digest.
    tampered[600] ^= 1;
    struct Row {
        const char* name;
        std::function<void(quorin::HelperRequest&)> spoil;
        std::string logged;
        // In this table only the last three rows, all failing while installing, expect the package
        // kept. The verification and version rows expect it deleted.
        bool kept; // the package stays for another try
    };
    const Row rows[] = {
        {"the package changed after the check", [&](auto& r) { zqtest::writeFile(r.package, tampered); },
         quorin::DOWNLOAD_NOT_VERIFIED, false},
        {"the package is gone", [&](auto& r) { fs::remove(r.package); }, "cannot be read", false},
        {"signed by a key the program does not hold",
         [&](auto& r) {
             // Re-signs the unchanged bytes with a key the seams do not hold, so the digest still
             // matches and only the signature check can fail.
             auto bytes = zqtest::readFile(r.package);
             r.release.sig = stranger.signBase64(bytes);
         },
         quorin::DOWNLOAD_NOT_SIGNED, false},
        {"the release names another version than the package records",
         [&](auto& r) { r = request(TarBuilder().file("version", "3.0.0\n").file("quorin", "#!B\n", 0755).bytes()); },
         "holds version 3.0.0, not 2.0.0", false},
        {"the package records no version",
         [&](auto& r) { r = request(TarBuilder().file("quorin", "#!B\n", 0755).bytes()); },
         "does not say which version", false},
        {"a signed older version, named as itself",
         [&](auto& r) {
             // request() rewrites and signs the package properly, so this row reaches the version
             // check. The release and the package agree on 0.9.0, which is below the running
             // 1.0.0.
             r = request(TarBuilder().file("version", "0.9.0\n").file("quorin", "#!B\n", 0755).bytes());
             r.release.major = 0;
             r.release.minor = 9;
         },
         "not newer than the running one", false},
        {"a link out of the tree",
         [&](auto& r) {
             // In the ustar format, type flag 2 is a symbolic link. This one names a target two
             // levels up, outside the unpacked tree.
             r = request(TarBuilder()
                             .file("version", "2.0.0")
                             .file("quorin", "#!B\n", 0755)
                             .add(quorintest::tarItem("evil", '2', "", "../../etc"))
                             .bytes());
         },
         "points outside", false},
        {"no executable in the package",
         [&](auto& r) { r = request(TarBuilder().file("version", "2.0.0").file("readme", "x").bytes()); },
         "no executable", true},
        {"an entry that cannot be written",
         [&](auto& r) {
             // "quorin" is written as a regular file first, so "quorin/x" needs it as a folder and
             // creation fails with ENOTDIR. The expected text uses strerror's wording so it
             // matches the platform's message.
             r = request(
                 TarBuilder().file("version", "2.0.0").file("quorin", "#!B\n", 0755).file("quorin/x", "x").bytes());
         },
         "cannot be made: quorin/x (" + std::string(std::strerror(ENOTDIR)) + ")", true},
        {"a file where the versions folder goes",
         [&](auto&) {
             // Puts a plain file where the versions folder goes and repoints "current" by absolute
             // path at the moved 1.0.0. The old version still starts, and "before" becomes that
             // absolute path.
             fs::rename(root / "versions", dir / "kept");
             zqtest::writeFile(root / "versions", {'x'});
             fs::remove(root / "current");
             fs::create_directory_symlink(dir / "kept" / "1.0.0", root / "current");
         },
         "cannot be made", true},
    };
    for (const Row& row : rows) {
        // The framework ran SetUp once for the whole test. Each row therefore removes the previous
        // row's tree and any moved folder, then builds a fresh one.
        fs::remove_all(root);
        fs::remove_all(dir / "kept");
        SetUp();
        auto r = request(kGoodTree);
        row.spoil(r);
        // Read after spoil, because the last row moves the link.
        const fs::path before = current();
        // Otherwise started and the log would carry the previous row's start and messages into
        // this row's checks.
        started.clear();
        fs::remove(dir / "quorin_2_0_0.log");
        EXPECT_EQ(quorin::runUpdateHelper(r, seams), 1) << row.name;
        EXPECT_EQ(current(), before) << row.name;
        EXPECT_EQ(zqtest::readText(root / "current" / "quorin"), "A") << row.name;
        EXPECT_EQ(started, std::vector<std::string>{before.string()}) << row.name;
        const std::string log = zqtest::readText(dir / "quorin_2_0_0.log");
        EXPECT_NE(log.find(row.logged), std::string::npos) << row.name << ": " << log;
        EXPECT_EQ(fs::exists(r.package), row.kept) << row.name;
        // Covers the staging and final folders of both versions that any row can name.
        for (const char* left : {"2.0.0.new", "2.0.0", "0.9.0.new", "0.9.0"})
            EXPECT_FALSE(fs::exists(root / "versions" / left)) << row.name << ": " << left;
    }
}

TEST_F(InstallHelper, AKilledRunLeavesCurrentAndTheNextRunSucceeds)
{
    // What a helper killed mid-unpack leaves: half a tree and perhaps the link it was making.
    fs::create_directories(root / "versions" / "2.0.0.new" / "data");
    zqtest::writeFile(root / "versions" / "2.0.0.new" / "quorin", {'h', 'a'});
    fs::create_symlink("versions/2.0.0.new", root / "current.new");
    // Before the run, the leftovers must not have changed what current names or what its
    // executable holds.
    EXPECT_EQ(current(), fs::path("versions/1.0.0"));
    EXPECT_EQ(zqtest::readText(root / "current" / "quorin"), "A");

    auto r = request(kGoodTree);
    std::string error;
    // applyUpdate reports success as a bool and puts the reason in error, rather than returning an
    // exit code.
    ASSERT_TRUE(quorin::applyUpdate(r, seams, error)) << error;
    EXPECT_EQ(current(), fs::path("versions/2.0.0"));
    // The stray data folder is gone, so the half-built staging tree was not reused as it stood.
    // The new tree holds only what the package holds.
    EXPECT_FALSE(fs::exists(root / "versions" / "2.0.0" / "data"));
    EXPECT_FALSE(fs::exists(root / "current.new"));
}

// The arguments made from a request must parse back to an equal request, including paths with a
// space. The parser must refuse any single malformed argument.
TEST(InstallHelperArguments, RoundTripAndRefusals)
{
    quorin::HelperRequest r;
    r.root = "/home/a b/app";
    r.package = "/home/a b/.local/share/quorin/updates/quorin_2_1_3.tar";
    r.release.major = 2;
    r.release.minor = 1;
    r.release.patch = 3;
    r.release.sha256 = std::string(64, 'c');
    r.release.sig = "c2ln";
    // A process id; the refusal rows below place it at argument index 6.
    r.waitFor = 4242;
    auto args = quorin::helperArguments(r);
    EXPECT_EQ(quorin::parseHelperArguments(args), r);

    struct Row {
        const char* name;
        size_t index;
        std::string value;
    };
    // Each row replaces one argument by index: 0 the option, 1 the root, 2 the package, 3 the
    // version, 6 the pid. Paths must be absolute, the version must have three numeric parts, and
    // the pid must be digits and not empty.
    const Row rows[] = {
        {"another option", 0, "--apply"}, {"a relative root", 1, "app"},      {"a relative package", 2, "p.tar"},
        {"two-part version", 3, "2.1"},   {"letters in version", 3, "2.x.3"}, {"a pid with letters", 6, "12a"},
        {"an empty pid", 6, ""},
    };
    for (const Row& row : rows) {
        auto spoiled = args;
        spoiled[row.index] = row.value;
        EXPECT_FALSE(quorin::parseHelperArguments(spoiled)) << row.name;
    }
    // The argument count is fixed, so one extra trailing argument is refused.
    args.push_back("extra");
    EXPECT_FALSE(quorin::parseHelperArguments(args));
    // A record naming the "current" link yields the folder holding it. A path into the versions
    // folder yields an empty path.
    EXPECT_EQ(quorin::installRootFromRecord("/u/app/current"), fs::path("/u/app"));
    EXPECT_TRUE(quorin::installRootFromRecord("/u/app/versions/1.0.0").empty());
}

} // namespace

namespace {

// A first install copies the unpacked tree to versions/1.0.0 and points current at it. It also
// makes bin/quorin a link to the absolute path of current's executable.
TEST(InstallForUser, CopiesTheTreeWritesTheRecordAndTheLauncher)
{
    zqtest::TempDir dir;
    const fs::path unpacked = dir / "unpacked";
    fs::create_directories(unpacked / "ptp");
    zqtest::writeFile(unpacked / "quorin", {'A'});
    zqtest::writeFile(unpacked / "ptp" / "x.toml", {'t'});
    const fs::path data = dir / "share";
    const fs::path bin = dir / "bin";
    std::string error;
    ASSERT_TRUE(quorin::installForUser(unpacked, data, bin, "1.0.0", error)) << error;
    const fs::path root = data / "quorin" / "app";
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/1.0.0"));
    EXPECT_EQ(zqtest::readText(root / "current" / "ptp" / "x.toml"), "t");
    EXPECT_EQ(fs::read_symlink(bin / "quorin"), root / "current" / "quorin");
    // The copy run from its new place counts as installed for this user.
    EXPECT_EQ(quorin::installKind(root / "versions" / "1.0.0", data / "quorin" / "install.json", dir / "none.json"),
              quorin::InstallKind::ForThisUser);

    // A later version installed by hand takes "current"; the installed copy cannot install itself.
    zqtest::writeFile(unpacked / "quorin", {'B'});
    // The launcher reads "B" only because its link goes through current, which this install moved
    // to 1.1.0.
    ASSERT_TRUE(quorin::installForUser(unpacked, data, bin, "1.1.0", error)) << error;
    EXPECT_EQ(zqtest::readText(bin / "quorin"), "B");
    // Installing from the installed copy itself is refused, and so is an empty data folder on the
    // next line.
    EXPECT_FALSE(quorin::installForUser(root / "versions" / "1.1.0", data, bin, "1.1.0", error));
    EXPECT_FALSE(quorin::installForUser(unpacked, fs::path(), bin, "1.2.0", error));
}

} // namespace

namespace {

// Each row starts from a fresh install of 1.0.0, then attempts a second install that must fail
// with the row's message. The attempt must leave no staging folder for its version, and current
// and the launcher must stay on 1.0.0.
TEST(InstallForUser, ARefusedInstallLeavesNoCopyBehind)
{
    struct Row {
        const char* name;
        std::string version;
        std::function<void(const fs::path& unpacked)> spoil;
        const char* error;
    };
    // The second row adds a FIFO to the unpacked tree. It is neither a regular file nor a folder,
    // and the copy refuses it.
    const Row rows[] = {
        {"the version installed already", "1.0.0", [](const fs::path&) {}, "already the current one"},
        {"a file that cannot be copied", "1.1.0",
         [](const fs::path& unpacked) { ASSERT_EQ(::mkfifo((unpacked / "pipe").c_str(), 0600), 0); },
         "could not be copied"},
    };
    for (const Row& row : rows) {
        // A new TempDir per row, so each row's first install starts from nothing.
        zqtest::TempDir dir;
        const fs::path unpacked = dir / "unpacked";
        fs::create_directories(unpacked);
        zqtest::writeFile(unpacked / "quorin", {'A'});
        const fs::path data = dir / "share";
        const fs::path bin = dir / "bin";
        const fs::path versions = data / "quorin" / "app" / "versions";
        std::string error;
        ASSERT_TRUE(quorin::installForUser(unpacked, data, bin, "1.0.0", error)) << row.name << ": " << error;
        row.spoil(unpacked);
        EXPECT_FALSE(quorin::installForUser(unpacked, data, bin, row.version, error)) << row.name;
        EXPECT_NE(error.find(row.error), std::string::npos) << row.name << ": " << error;
        // In the first row the attempted version is 1.0.0, so this looks for a 1.0.0.new staging
        // folder.
        EXPECT_FALSE(fs::exists(versions / (row.version + ".new"))) << row.name;
        EXPECT_EQ(fs::read_symlink(data / "quorin" / "app" / "current"), fs::path("versions/1.0.0")) << row.name;
        EXPECT_EQ(zqtest::readText(bin / "quorin"), "A") << row.name;
    }
}

} // namespace
