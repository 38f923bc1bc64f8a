// Updates end to end in temporary folders: a per-user install of version 0.1.0 made by the
// program's own install code, a loopback https release server, the updater's check, download and
// checks, and the install helper in a process of its own (a test build of the executable that
// trusts the test's key) swapping "current" and starting the new version.
#include <gtest/gtest.h>

#include <QTest>

#include <cstring>
#include <fstream>
#include <iterator>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "shell/update_install.h"
#include "shell/updater.h"
#include "support/key_pair.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "test_server.h"
#include "ui/dispatcher.h"

// The spawned children get the test's own environment through this; it is declared here so it can
// be handed to posix_spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorin::UpdateAction;
using quorin::UpdateState;

// qWaitFor keeps processing the event loop while it polls the condition, and gives up with false
// after 30 seconds if the condition is still false.
bool waitForProgram(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 30'000);
}

// Reads the whole file as bytes. A file that does not exist reads as an empty string, so starts()
// is empty until some version has run.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// QUORIN_UPDATE_STUB names the stub executable. SetUp fails at once if it reads as empty, since
// every tree and package below is made of these bytes.
std::string stubBytes()
{
    return readText(QUORIN_UPDATE_STUB);
}

// A program the helper waits for; ended by the updater's quit, as the window's close ends the program.
class StandIn {
public:
    StandIn() { start(); }
    ~StandIn() { end(); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    pid_t pid() const { return m_pid; }
    void start()
    {
        end();
        std::string program = QUORIN_UPDATE_STUB, option = "--stand-in";
        char* argv[] = {program.data(), option.data(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            m_pid = 0;
    }
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These bytes become the executable of both version trees and of every package the tests
        // publish.
        stub = stubBytes();
        ASSERT_FALSE(stub.empty());
        // Version A, unpacked as a user would unpack its package, installed by the program's code.
        const fs::path treeA = dir / "unpacked-0.1.0";
        fs::create_directories(treeA);
        writeFile(treeA / "quorin", stub);
        // Owner read, write and execute are enough for the stub to run as the installed program.
        fs::permissions(treeA / "quorin", fs::perms::owner_all);
        writeFile(treeA / "version", "0.1.0");
        std::string error;
        // After this the first test expects root/current to be a relative link to versions/0.1.0
        // and bin/quorin to be a link.
        ASSERT_TRUE(quorin::installForUser(treeA, dir / "data", dir / "bin", "0.1.0", error)) << error;
        root = dir / "data" / "quorin" / "app";
        // The raw public key bytes the stub reads as its only trusted key. If the stub reads a
        // different length, it exits with 2 before running the helper.
        writeFile(root / "test-release-key", std::string(signer.publicKey().begin(), signer.publicKey().end()));
        // The same key for the updater's own signature check, so that check and the helper's
        // agree.
        keys[0] = signer.publicKey();

        certs = zqtest::makeTestCertificates((dir / "certs").string());
        zqtest::TestServerOptions options;
        options.certFile = certs.certFile;
        options.keyFile = certs.keyFile;
        server = std::make_unique<zqtest::TestServer>(options);

        places.net.caFile = certs.caFile;
        places.net.url = server->baseUrl() + "/quorin/releases.json";
        // Matches the installed 0.1.0, so any published 0.2.0 or 0.3.0 counts as newer.
        places.running = {0, 1, 0};
        places.folder = quorin::updatesFolder(dir / "data");
        places.root = root;
        places.keys = keys;
    }

    static void writeFile(const fs::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    // The stub, run as the program, appends the text of this version file to root/starts, so
    // starts shows which version ran.
    std::vector<uint8_t> packageOf(const std::string& version) const
    {
        return quorintest::TarBuilder().file("quorin", stub, 0755).file("version", version).bytes();
    }

    // Serves `served` as the package under "stable", its signature over `signedBytes` and its digest
    // of `digested`.
    quorin::ReleaseRecord publish(const std::string& version, const std::vector<uint8_t>& served,
                                  const std::vector<uint8_t>& signedBytes, const std::vector<uint8_t>& digested)
    {
        // The three byte arguments let a test make the served bytes, the signature and the digest
        // disagree. The size always follows what is served.
        const std::string path = "/quorin/quorin_" + version + ".tar";
        zqtest::TestReply reply;
        reply.body.assign(served.begin(), served.end());
        server->route("GET", path, reply);
        nlohmann::json entry = {{"version", version},
                                {"url", server->baseUrl() + path},
                                {"size", served.size()},
                                {"sha256", zq::sha256Hex(digested).str()},
                                {"sig", signer.signBase64(signedBytes)},
                                {"changes", {{{"version", "0.2"}, {"notes", {"Faster start"}}}}}};
        zqtest::TestReply releases;
        releases.body = nlohmann::json{{"stable", {{"linux", entry}}}}.dump();
        server->route("GET", "/quorin/releases.json", releases);
        // The release is parsed from the same body the updater will fetch, so tests can work out
        // the package path it is saved under.
        return quorin::parseReleaseFile(releases.body, places.running, false).release;
    }

    // `package` published as 0.2.0, found and downloaded: the updater holds it ready to install.
    std::unique_ptr<quorin::Updater> readyToInstall(const std::vector<uint8_t>& package)
    {
        // All three the same makes a well-formed, correctly signed release.
        publish("0.2.0", package, package, package);
        auto updater = makeUpdater();
        updater->act(UpdateAction::Check);
        // EXPECT rather than ASSERT, since this helper returns a value. Callers assert the Ready
        // state themselves.
        EXPECT_TRUE(waitForProgram([&] { return model.state == UpdateState::Available; })) << model.text;
        updater->act(UpdateAction::Download);
        EXPECT_TRUE(waitForProgram([&] { return model.state == UpdateState::Ready; })) << model.text;
        return updater;
    }

    // The updater over the real check, download and checks; its restart starts the stub from the
    // current version as the helper and ends the stand-in program.
    std::unique_ptr<quorin::Updater> makeUpdater()
    {
        // Starts from the real seams and replaces only download, launch and quit.
        quorin::UpdaterSeams seams = quorin::updaterSeams(places);
        auto download = seams.download;
        // Each progress count is recorded under the mutex before being passed on. The first test
        // checks that the counts never go down and end at the package size.
        seams.download = [this, download](const quorin::ReleaseRecord& release,
                                          const std::function<void(uint64_t)>& progress,
                                          const std::shared_ptr<std::atomic<bool>>& cancel, std::string& error) {
            return download(
                release,
                [&](uint64_t received) {
                    {
                        std::lock_guard lock(progressMutex);
                        downloaded.push_back(received);
                    }
                    progress(received);
                },
                cancel, error);
        };
        seams.launch = [this](const quorin::ReleaseRecord& release, std::string& error) {
            quorin::HelperRequest request{root, quorin::packagePath(places.folder, release), release, program.pid()};
            // The helper runs from whatever current points at. That is the stub, so it takes its
            // helper branch.
            return quorin::launchUpdateHelper(root / "current" / "quorin", request, error);
        };
        seams.quit = [this] { program.end(); };
        return std::make_unique<quorin::Updater>(model, dispatcher, std::move(seams), quorin::UpdaterHooks{});
    }

    // The link target as stored, relative to root, e.g. "versions/0.1.0".
    fs::path current() const { return fs::read_symlink(root / "current"); }
    std::string starts() const { return readText(root / "starts"); }

    // Runs the current version as the launcher would and waits for it.
    bool runCurrent()
    {
        // Runs the program through the current link. It counts as success only on a normal exit
        // with status 0.
        std::string executable = (root / "current" / "quorin").string();
        char* argv[] = {executable.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ) != 0)
            return false;
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    zqtest::TempDir dir;
    std::string stub;
    fs::path root;
    quorintest::KeyPair signer;
    quorin::Ed25519PublicKey keys[1]{};
    zqtest::TestCertificates certs;
    std::unique_ptr<zqtest::TestServer> server;
    quorin::UpdatePlaces places;
    quorin::UpdateModel model;
    zq::ui::Dispatcher dispatcher;
    StandIn program;
    std::mutex progressMutex;
    std::vector<uint64_t> downloaded;
};

TEST_F(UpdateEndToEnd, TheNewVersionIsFoundDownloadedInstalledAndStarted)
{
    ASSERT_EQ(current(), "versions/0.1.0");
    ASSERT_TRUE(fs::is_symlink(dir / "bin" / "quorin"));
    const std::vector<uint8_t> package = packageOf("0.2.0");
    publish("0.2.0", package, package, package);
    auto updater = makeUpdater();

    updater->act(UpdateAction::Check);
    // Waits only for Checking to end, then asserts the exact state, so a failure prints the
    // model's text.
    ASSERT_TRUE(waitForProgram([&] { return model.state != UpdateState::Checking; }));
    ASSERT_EQ(model.state, UpdateState::Available) << model.text;
    EXPECT_EQ(model.release->versionText(), "0.2.0");
    ASSERT_EQ(model.release->changes.size(), 1u);

    updater->act(UpdateAction::Download);
    ASSERT_TRUE(waitForProgram([&] { return model.state != UpdateState::Downloading; }));
    ASSERT_EQ(model.state, UpdateState::Ready) << model.text;
    {
        std::lock_guard lock(progressMutex);
        ASSERT_FALSE(downloaded.empty());
        EXPECT_TRUE(std::is_sorted(downloaded.begin(), downloaded.end()));
        EXPECT_EQ(downloaded.back(), package.size());
    }
    EXPECT_TRUE(fs::exists(quorin::packagePath(places.folder, *model.release)));

    // A later check finds the package already here and checked.
    updater->act(UpdateAction::Check);
    ASSERT_TRUE(waitForProgram([&] { return model.state != UpdateState::Checking; }));
    ASSERT_EQ(model.state, UpdateState::Ready) << model.text;

    updater->act(UpdateAction::Restart);
    // The helper starts the new version, whose run appends "0.2.0\n". No other start has written
    // to starts yet.
    ASSERT_TRUE(waitForProgram([&] { return starts() == "0.2.0\n"; })) << starts();
    EXPECT_EQ(current(), "versions/0.2.0");
    EXPECT_TRUE(fs::exists(root / "versions" / "0.1.0" / "quorin")) << "the old version goes at the new one's start";

    // The new version's start tidies what the old one left.
    quorin::tidyUpdates(places.folder, {0, 2, 0});
    quorin::tidyVersions(root, {0, 2, 0});
    EXPECT_FALSE(fs::exists(root / "versions" / "0.1.0"));
    EXPECT_FALSE(fs::exists(quorin::packagePath(places.folder, *model.release)));
    EXPECT_TRUE(runCurrent());
    // The second line comes from runCurrent, run through the swapped link.
    EXPECT_EQ(starts(), "0.2.0\n0.2.0\n");
}

TEST_F(UpdateEndToEnd, ATamperedPackageIsDiscardedAndTheOldVersionStays)
{
    const std::vector<uint8_t> package = packageOf("0.2.0");
    std::vector<uint8_t> tampered = package;
    // One flipped bit in the middle: the size stays right, but the bytes differ from what was
    // signed.
    tampered[tampered.size() / 2] ^= 1;
    struct Row {
        const char* name;
        const std::vector<uint8_t>& digested; // what the release's digest was made of
        std::string text;
    };
    // First row: the digest is of the served bytes, so it matches, but the signature is over the
    // original, so the signature fails. Second row: the digest is of the original, so the digest
    // check fails first.
    const Row rows[] = {
        {"changed after it was signed", tampered, quorin::DOWNLOAD_NOT_SIGNED},
        {"changed on the way", package, quorin::DOWNLOAD_NOT_VERIFIED},
    };
    for (const Row& row : rows) {
        const quorin::ReleaseRecord release = publish("0.2.0", tampered, package, row.digested);
        // Each row starts from a fresh model and updater, so a state left by the previous row
        // cannot satisfy the waits.
        model = {};
        auto updater = makeUpdater();
        updater->act(UpdateAction::Check);
        ASSERT_TRUE(waitForProgram([&] { return model.state == UpdateState::Available; })) << row.name;
        updater->act(UpdateAction::Download);
        ASSERT_TRUE(waitForProgram([&] { return model.state != UpdateState::Downloading; })) << row.name;
        EXPECT_EQ(model.state, UpdateState::Failed) << row.name;
        EXPECT_EQ(model.text, row.text) << row.name;
        EXPECT_FALSE(fs::exists(quorin::packagePath(places.folder, release))) << row.name;
        EXPECT_EQ(current(), "versions/0.1.0") << row.name;
    }

    // Swapped after its checks passed: the helper checks again, refuses, and starts the old version.
    model = {};
    auto updater = readyToInstall(package);
    ASSERT_EQ(model.state, UpdateState::Ready) << model.text;
    const fs::path saved = quorin::packagePath(places.folder, *model.release);
    // A well-formed package that was never published.
    const std::vector<uint8_t> swapped = packageOf("0.6.6");
    // Overwrites the package the updater already checked and holds as ready.
    writeFile(saved, std::string(swapped.begin(), swapped.end()));
    updater->act(UpdateAction::Restart);
    // "0.1.0\n" means the helper refused the package and started the old version, which appended
    // its version.
    ASSERT_TRUE(waitForProgram([&] { return starts() == "0.1.0\n"; })) << starts();
    EXPECT_EQ(current(), "versions/0.1.0");
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(root / "versions" / "0.2.0"));
}

TEST_F(UpdateEndToEnd, APackageOfAnotherVersionThanItsEntryIsRefusedAndTheOldVersionStays)
{
    // The running version's own signed package under a newer entry: whoever holds the release file
    // could roll every copy back without the key.
    const std::vector<uint8_t> old = packageOf("0.1.0");
    // Signed and correctly digested, but the package's version file says 0.1.0 while its entry
    // says 0.3.0.
    const quorin::ReleaseRecord release = publish("0.3.0", old, old, old);
    const fs::path saved = quorin::packagePath(places.folder, release);
    auto updater = makeUpdater();
    updater->act(UpdateAction::Check);
    ASSERT_TRUE(waitForProgram([&] { return model.state == UpdateState::Available; })) << model.text;
    updater->act(UpdateAction::Download);
    ASSERT_TRUE(waitForProgram([&] { return model.state != UpdateState::Downloading; }));
    EXPECT_EQ(model.state, UpdateState::Failed);
    EXPECT_EQ(model.text, quorin::DOWNLOAD_WRONG_VERSION);
    EXPECT_FALSE(fs::exists(saved));

    // The helper does not take the entry's word either: given the same package as that release, it
    // refuses it before unpacking anything and starts the old version.
    writeFile(saved, std::string(old.begin(), old.end()));
    std::string error;
    ASSERT_TRUE(quorin::launchUpdateHelper(root / "current" / "quorin", {root, saved, release, 0}, error)) << error;
    ASSERT_TRUE(waitForProgram([&] { return starts() == "0.1.0\n"; })) << starts();
    EXPECT_EQ(current(), "versions/0.1.0");
    EXPECT_FALSE(fs::exists(root / "versions" / "0.3.0"));
    EXPECT_FALSE(fs::exists(root / "versions" / "0.3.0.new"));
    EXPECT_FALSE(fs::exists(saved));
    // The helper's log sits beside the package, with the .log extension in place of the package's.
    fs::path log = saved;
    log.replace_extension(".log");
    EXPECT_NE(readText(log).find("holds version 0.1.0, not 0.3.0"), std::string::npos) << readText(log);
}

TEST_F(UpdateEndToEnd, ADiskThatFillsWhileUnpackingIsLoggedAndLeavesNoPartialCopy)
{
    auto updater = readyToInstall(packageOf("0.2.0"));
    ASSERT_EQ(model.state, UpdateState::Ready) << model.text;
    const fs::path saved = quorin::packagePath(places.folder, *model.release);
    // The stub must be larger than the limit below, or writing it would not cross it.
    ASSERT_GT(stub.size(), 65'536u);

    // The stub's helper reads this file, ignores SIGXFSZ and sets RLIMIT_FSIZE. Writing quorin
    // past 65536 bytes then fails with EFBIG instead of killing the process.
    writeFile(root / "file-size-limit", "65536");
    updater->act(UpdateAction::Restart);
    ASSERT_TRUE(waitForProgram([&] { return starts() == "0.1.0\n"; })) << starts();
    EXPECT_EQ(current(), "versions/0.1.0");
    EXPECT_FALSE(fs::exists(root / "versions" / "0.2.0.new")) << "the partial copy is removed";
    EXPECT_FALSE(fs::exists(root / "versions" / "0.2.0"));
    fs::path log = saved;
    log.replace_extension(".log");
    // The log should name the file and the system's text for EFBIG.
    const std::string cause = "cannot be written: quorin (" + std::string(std::strerror(EFBIG)) + ")";
    EXPECT_NE(readText(log).find(cause), std::string::npos) << readText(log);
    EXPECT_TRUE(fs::exists(saved)) << "a package that was not at fault stays for the next try";
}

TEST_F(UpdateEndToEnd, AHelperKilledWhileUnpackingLeavesTheOldVersionAndTheNextUpdateSucceeds)
{
    auto updater = readyToInstall(packageOf("0.2.0"));
    ASSERT_EQ(model.state, UpdateState::Ready) << model.text;

    // Makes the stub's helper stop after its first entry is on disk and write its pid to
    // root/stalled.
    writeFile(root / "stall-unpack", "");
    updater->act(UpdateAction::Restart);
    ASSERT_TRUE(waitForProgram([&] { return fs::exists(root / "stalled"); }));
    // The pid is written to stalled.new and then renamed, so once stalled exists it holds the
    // whole pid.
    const pid_t helper = static_cast<pid_t>(std::stol(readText(root / "stalled")));
    // SIGKILL gives the helper no chance to remove its partial copy, which the next line confirms
    // is left.
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ::waitpid(helper, nullptr, 0);
    EXPECT_TRUE(fs::exists(root / "versions" / "0.2.0.new")) << "killed in the middle of unpacking";
    EXPECT_EQ(current(), "versions/0.1.0");
    // With the old link untouched, the old version still runs and records 0.1.0.
    EXPECT_TRUE(runCurrent());
    EXPECT_EQ(starts(), "0.1.0\n");

    // The old version runs again, finds the package ready, and this time the helper finishes.
    fs::remove(root / "stall-unpack");
    fs::remove(root / "stalled");
    program.start();
    model = {};
    updater = makeUpdater();
    updater->act(UpdateAction::Check);
    // The package is still on disk and passes its checks, so the check goes straight to Ready,
    // without a download.
    ASSERT_TRUE(waitForProgram([&] { return model.state == UpdateState::Ready; })) << model.text;
    updater->act(UpdateAction::Restart);
    ASSERT_TRUE(waitForProgram([&] { return starts() == "0.1.0\n0.2.0\n"; })) << starts();
    EXPECT_EQ(current(), "versions/0.2.0");
    // The successful run leaves no 0.2.0.new, including the one the killed helper left behind.
    EXPECT_FALSE(fs::exists(root / "versions" / "0.2.0.new"));
}

} // namespace
