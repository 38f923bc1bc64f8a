// The core host over a stand-in core: folders, options, the devices' state across stop and
// restart, the account's pairing with a failure at each step and its sign-out, and the adoption of
// an older library.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "event/event_message.h"
#include "shell/core_host.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quorin::AccountKey;
using quorin::CoreHost;

// Owned copies of the options handed to the open seam, one entry per open call, so expectations
// can look at what each start passed. For the log callback only its presence is kept.
struct OpenedWith {
    std::string appName, dataDir, photoDir, nodeName, token, server, accountId;
    uint32_t transportFlags = 0;
    uint8_t syncLevel = 0;
    void* eventUser = nullptr;
    bool hasLogFn = false;
};

// A null C string becomes "" so that options the host leaves unset compare equal to an empty
// string. Building std::string from null would be undefined.
std::string text(const char* value)
{
    return value != nullptr ? value : "";
}

// Builds an event message in the wire form the intake reads. The defaults cover the fields most
// tests ignore.
zq::Bytes event(zq::EventKind kind, int32_t camera, uint64_t value = 0, uint64_t request = 0,
                zq::RequestStatus status = zq::RequestStatus::Ok, zq::DbTable detail = zq::DbTable::None)
{
    return zq::makeEventMessage(kind, camera, value, request, status, detail);
}

// The fixture builds a host whose seams record and control every core open and close, each folder
// move, the clock and the computer name; the fields below are the knobs and records those seams
// use. makeHost can be called again for a fresh host over the same settings and credential store.
class CoreHostTest : public ::testing::Test {
protected:
    CoreHostTest() { makeHost(); }

    void makeHost()
    {
        // The previous host goes first, so two hosts never share the coreOpen flag at once.
        host.reset();
        quorin::CoreHostSeams seams;
        // Records the options, then checks that opens and closes alternate: a second open without
        // a close fails the test. With refuseOpen set, the open reports failure and the core
        // counts as closed.
        seams.open = [this](const ZqOptions& options) {
            OpenedWith o{text(options.appName), text(options.dataDir), text(options.photoDir),  text(options.nodeName),
                         text(options.token),   text(options.server),  text(options.accountId), options.transportFlags,
                         options.syncLevel,     options.eventUser,     options.logFn != nullptr};
            opened.push_back(o);
            EXPECT_FALSE(coreOpen) << "opened twice without a close";
            coreOpen = !refuseOpen;
            return !refuseOpen;
        };
        seams.close = [this] {
            EXPECT_TRUE(coreOpen) << "closed when not open";
            coreOpen = false;
        };
        // Only P and S, in either case, name a server; any other letter returns false and leaves
        // out untouched. With no account, the first test expects P's site address.
        seams.serverForLetter = [](char letter, ZqServer* out) {
            if (letter == 'P' || letter == 'p') {
                *out = {'P', "https://api.p.test", "https://www.p.test"};
                return true;
            }
            if (letter == 'S' || letter == 's') {
                *out = {'S', "https://api.s.test", "https://www.s.test"};
                return true;
            }
            return false;
        };
        // Each move is counted, and the one whose index equals failMoveAt fails with io_error
        // before touching the disk. So setting failMoveAt = moves fails the next move, and -1
        // fails none.
        seams.move = [this](const fs::path& from, const fs::path& to) {
            if (moves++ == failMoveAt)
                return std::make_error_code(std::errc::io_error);
            return quorin::moveWhole(from, to);
        };
        seams.now = [this] { return clock; };
        seams.computerName = [] { return std::string("studio-pc"); };
        host = std::make_unique<CoreHost>(settings, credentials, quorin::CoreHostPlaces{dir / "data", dir / "Pictures"},
                                          std::move(seams));
    }

    fs::path app() const { return dir / "data" / "quorin"; }

    // Hands a message straight to the devices' intake, so events can be fed in with no core
    // running.
    void deliver(const zq::Bytes& message) { host->devices().intake(message.data(), message.size()); }

    // Starts without the virtual camera and with a sink that only counts calls. This lets tests
    // see whether events still reach a sink after a restart, pairing or stop.
    bool startCountingSink()
    {
        return host->start([this](zq::EventKind) { ++sinkCalls; }, false);
    }

    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "quorin" / "settings"};
    quorin::MemoryCredentialStore credentials;
    std::vector<OpenedWith> opened;
    // Whether the seams consider a core open; open and close check it to catch unbalanced calls.
    bool coreOpen = false;
    bool refuseOpen = false;
    int moves = 0;
    // Index of the move to fail, counted from the fixture's start or the last reset of moves; -1
    // fails none.
    int failMoveAt = -1;
    std::chrono::steady_clock::time_point clock{};
    int sinkCalls = 0;
    std::unique_ptr<CoreHost> host;
};

// With no Library setting and no credential, start must create and open the "local" library and
// the pictures subfolder. It passes USB transport, sync level 2, the devices object as event user,
// and no log callback or account fields.
TEST_F(CoreHostTest, StartsOnTheLocalLibraryWithTheOptionsTheCoreNeeds)
{
    ASSERT_TRUE(host->start({}, false));
    ASSERT_EQ(opened.size(), 1u);
    const OpenedWith& o = opened[0];
    EXPECT_EQ(o.appName, "Quorin");
    EXPECT_EQ(o.dataDir, (app() / "local").string());
    EXPECT_EQ(o.photoDir, (dir / "Pictures" / "Quorin").string());
    EXPECT_TRUE(fs::is_directory(app() / "local"));
    EXPECT_TRUE(fs::is_directory(dir / "Pictures" / "Quorin"));
    EXPECT_EQ(o.nodeName, "studio-pc");
    EXPECT_EQ(o.transportFlags, ZQ_TRANSPORT_USB);
    EXPECT_EQ(o.syncLevel, 2);
    // Events the core raises are addressed to the devices object, the same object whose intake
    // deliver feeds.
    EXPECT_EQ(o.eventUser, &host->devices());
    EXPECT_FALSE(o.hasLogFn) << "the core keeps its own log file in the library folder";
    EXPECT_EQ(o.token, "");
    EXPECT_EQ(o.server, "");
    EXPECT_EQ(o.accountId, "");
    EXPECT_EQ(host->databasePath(), app() / "local" / "quorin_db.sqlite");
    EXPECT_FALSE(host->account().signedIn());
    EXPECT_EQ(host->account().siteUrl(), "https://www.p.test");
    EXPECT_EQ(host->account().apiUrl(), "");
    EXPECT_TRUE(host->running());

    // Restart keeps the virtual-camera choice.
    host->stop();
    // Starting with the virtual camera and then restarting must reopen with that transport, so
    // restart reuses the last start's choice.
    ASSERT_TRUE(host->start({}, true));
    ASSERT_TRUE(host->restart());
    EXPECT_EQ(opened.back().transportFlags, ZQ_TRANSPORT_VIRTUAL_CAMERA);
}

// An existing PhotoDir folder is passed to the core as the photo folder.
TEST_F(CoreHostTest, PhotoFolderSetting)
{
    fs::create_directories(dir / "shoots");
    ASSERT_TRUE(settings.writeText("PhotoDir", (dir / "shoots").string()));
    ASSERT_TRUE(host->start({}, false));
    EXPECT_EQ(opened.back().photoDir, (dir / "shoots").string());
    host->stop();

    // A folder that has gone: the default applies and the setting is left as it was.
    ASSERT_TRUE(settings.writeText("PhotoDir", (dir / "gone").string()));
    ASSERT_TRUE(host->start({}, false));
    // With the folder gone, the default pictures subfolder is passed, and the stored value is read
    // back unchanged.
    EXPECT_EQ(opened.back().photoDir, (dir / "Pictures" / "Quorin").string());
    EXPECT_EQ(settings.readText("PhotoDir"), (dir / "gone").string());
}

// A stored "letter/id" key is accepted only when the letter is one character, the id is a plain
// folder name and app()/letter/id exists.
TEST_F(CoreHostTest, AccountKeyFromTheLibrarySetting)
{
    // Both folders exist, so the blank-id row is refused by the text check and not for want of a
    // folder.
    fs::create_directories(app() / "S" / "abc-123");
    fs::create_directories(app() / "S" / "abc 123");
    struct Row {
        const char* name;
        const char* stored;
        AccountKey expected;
    };
    const Row rows[] = {
        {"a valid key with its folder", "S/abc-123", {"S", "abc-123"}},
        {"no folder for the account", "S/zzz", {}},
        {"a blank in the id", "S/abc 123", {}},
        {"a second slash", "S/abc-123/..", {}},
        {"a dot-dot id", "S/..", {}},
        {"two-letter server", "SS/abc-123", {}},
        {"no letter", "/abc-123", {}},
        {"no id", "S/", {}},
        {"a slash for a letter", "//abc", {}},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(settings.writeText("Library", row.stored));
        EXPECT_EQ(host->account().readAccountKey(app()), row.expected) << row.name;
    }
    // A number stored under Library is not text and reads as no key.
    ASSERT_TRUE(settings.writeNumber("Library", 5));
    EXPECT_EQ(host->account().readAccountKey(app()), AccountKey{}) << "a wrong type reads as missing";
}

// A valid Library key with a stored credential opens that account's folder with its token, server
// letter and account id. The account then reports the credential's email and device id and the
// letter's API and site addresses.
TEST_F(CoreHostTest, SignedInStartCarriesTheAccount)
{
    fs::create_directories(app() / "S" / "acc-1");
    ASSERT_TRUE(settings.writeText("Library", "S/acc-1"));
    ASSERT_TRUE(credentials.write("Quorin/S/acc-1", {"secret-token", "anna@example.test", "dev-9"}));
    // The entry of the older form goes at start.
    ASSERT_TRUE(credentials.write("Quorin", {"old", "", ""}));
    ASSERT_TRUE(host->start({}, false));
    const OpenedWith& o = opened.back();
    EXPECT_EQ(o.dataDir, (app() / "S" / "acc-1").string());
    EXPECT_EQ(o.token, "secret-token");
    EXPECT_EQ(o.server, "S");
    EXPECT_EQ(o.accountId, "acc-1");
    EXPECT_TRUE(host->account().signedIn());
    EXPECT_EQ(host->account().accountEmail(), "anna@example.test");
    EXPECT_EQ(host->account().deviceId(), "dev-9");
    EXPECT_EQ(host->account().apiUrl(), "https://api.s.test");
    EXPECT_EQ(host->account().siteUrl(), "https://www.s.test");
    // The older single credential entry written above is gone after start.
    EXPECT_EQ(credentials.read("Quorin"), std::nullopt);

    // An empty token is no sign-in: the account's library, without a token.
    host->stop();
    // Same account key, empty token: the account's folder stays in use but signedIn is false and
    // no device id is reported.
    ASSERT_TRUE(credentials.write("Quorin/S/acc-1", {"", "anna@example.test", "dev-9"}));
    ASSERT_TRUE(host->start({}, false));
    EXPECT_FALSE(host->account().signedIn());
    EXPECT_EQ(opened.back().token, "");
    EXPECT_EQ(opened.back().dataDir, (app() / "S" / "acc-1").string());
    EXPECT_EQ(host->account().deviceId(), "");
}

// A refused open records CORE_WOULD_NOT_START and leaves the host stopped; the next successful
// start clears lastError.
TEST_F(CoreHostTest, StartFailures)
{
    refuseOpen = true;
    EXPECT_FALSE(host->start({}, false));
    EXPECT_EQ(host->lastError(), quorin::CORE_WOULD_NOT_START);
    EXPECT_FALSE(host->running());
    refuseOpen = false;
    ASSERT_TRUE(host->start({}, false));
    EXPECT_EQ(host->lastError(), "");

    // Empty places give the host no data root, so start fails with NO_LIBRARY_PLACE even with the
    // system seams.
    CoreHost homeless(settings, credentials, quorin::CoreHostPlaces{}, quorin::CoreHostSeams::system());
    EXPECT_FALSE(homeless.start({}, false));
    EXPECT_EQ(homeless.lastError(), quorin::NO_LIBRARY_PLACE);
}

// Fills the device state: a camera opened and changed, another camera opening, a stall, a capture
// command and a request. Restart must clear all of it, since the new core will never answer the
// old ids, while the sink keeps receiving events.
TEST_F(CoreHostTest, StopAndRestartLeaveNothingPendingAndKeepTheSink)
{
    ASSERT_TRUE(startCountingSink());
    deliver(event(zq::EventKind::CameraOpened, 2));
    deliver(event(zq::EventKind::CameraChanged, 2, 5, 0, zq::RequestStatus::Ok, zq::DbTable::Cameras));
    deliver(event(zq::EventKind::CameraOpening, 4));
    deliver(event(zq::EventKind::CameraStalled, 2));
    host->devices().trackCommand(30, quorin::COMMAND_CAPTURE);
    host->devices().trackRequest(31);

    ASSERT_TRUE(host->restart());
    EXPECT_FALSE(host->devices().commandPending()) << "the stopped core will never answer it";
    EXPECT_EQ(host->devices().commandState(), 0);
    EXPECT_FALSE(host->devices().requestPending(31));
    EXPECT_FALSE(host->devices().cameraOpening());
    EXPECT_FALSE(host->devices().cameraSilent());
    EXPECT_EQ(host->devices().currentCamera(), std::nullopt);
    const int before = sinkCalls;
    deliver(event(zq::EventKind::PhotoAdded, 0));
    EXPECT_EQ(sinkCalls, before + 1) << "the sink survives a restart";

    // A request tracked just before stop is dropped as well. After stop the core is closed and
    // events no longer reach any sink.
    host->devices().trackRequest(32);
    host->stop();
    EXPECT_FALSE(host->devices().requestPending(32));
    EXPECT_FALSE(coreOpen);
    deliver(event(zq::EventKind::PhotoAdded, 0));
    EXPECT_EQ(sinkCalls, before + 1) << "a stopped host has no sink";
    host->stop(); // harmless twice
}

// Pairing moves the local database whole into S/acc-1, writes the Library setting and the
// account's credential, and reopens the core there with the token.
TEST_F(CoreHostTest, PairingMovesTheLocalLibraryToTheAccount)
{
    ASSERT_TRUE(startCountingSink());
    zqtest::writeFile(app() / "local" / "quorin_db.sqlite", {'d', 'b'});
    // Fields in order: ok, token, email, account id, device id and an error text, as the
    // expectations below read them.
    quorin::PairingResult result{true, "tok-1", "anna@example.test", "acc-1", "dev-1", ""};
    ASSERT_TRUE(host->account().completePairing("S", result)) << host->account().lastError();
    EXPECT_FALSE(fs::exists(app() / "local" / "quorin_db.sqlite"));
    EXPECT_EQ(zqtest::readText(app() / "S" / "acc-1" / "quorin_db.sqlite"), "db");
    EXPECT_EQ(settings.readText("Library"), "S/acc-1");
    EXPECT_EQ(credentials.read("Quorin/S/acc-1"), (quorin::Credential{"tok-1", "anna@example.test", "dev-1"}));
    EXPECT_TRUE(host->account().signedIn());
    EXPECT_EQ(opened.back().dataDir, (app() / "S" / "acc-1").string());
    EXPECT_EQ(opened.back().token, "tok-1");
    const int before = sinkCalls;
    deliver(event(zq::EventKind::PhotoAdded, 0));
    EXPECT_EQ(sinkCalls, before + 1) << "the sink survives pairing";

    // Another account: an empty library of its own; the first stays where it is.
    quorin::PairingResult other{true, "tok-2", "ben@example.test", "acc-2", "dev-2", ""};
    ASSERT_TRUE(host->account().completePairing("S", other)) << host->account().lastError();
    EXPECT_EQ(zqtest::readText(app() / "S" / "acc-1" / "quorin_db.sqlite"), "db");
    EXPECT_TRUE(fs::is_directory(app() / "S" / "acc-2"));
    EXPECT_FALSE(fs::exists(app() / "S" / "acc-2" / "quorin_db.sqlite"));
    EXPECT_EQ(settings.readText("Library"), "S/acc-2");

    // Signing out keeps the account's library in use, without a token.
    quorin::PairingResult out = host->account().signOut();
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.token, "tok-2");
    EXPECT_EQ(credentials.read("Quorin/S/acc-2"), std::nullopt);
    EXPECT_FALSE(host->account().signedIn());
    EXPECT_EQ(settings.readText("Library"), "S/acc-2");
    EXPECT_EQ(opened.back().dataDir, (app() / "S" / "acc-2").string());
    EXPECT_EQ(opened.back().token, "");
}

// Sign-out leaves a revocation note with server, API address, device id and token. The note is
// kept in the credential store under numbered revokeTarget slots until revokeAnswered clears it.
TEST_F(CoreHostTest, SignOutOwesTheServerARevocationUntilItAnswers)
{
    ASSERT_TRUE(startCountingSink());
    quorin::PairingResult result{true, "tok-1", "anna@example.test", "acc-1", "dev-1", ""};
    ASSERT_TRUE(host->account().completePairing("S", result)) << host->account().lastError();
    EXPECT_TRUE(host->account().pendingRevokes().empty()) << "a paired computer owes nothing";

    host->account().signOut();
    const quorin::PendingRevoke owed{quorin::revokeTarget(0), "S", "https://api.s.test", "dev-1", "tok-1"};
    ASSERT_EQ(host->account().pendingRevokes(), std::vector<quorin::PendingRevoke>{owed});

    // A later start (another process) still knows: the note lives in the credential store.
    makeHost();
    ASSERT_TRUE(startCountingSink());
    ASSERT_EQ(host->account().pendingRevokes(), std::vector<quorin::PendingRevoke>{owed});

    // A second sign-out while the first is owed takes another slot.
    quorin::PairingResult again{true, "tok-2", "anna@example.test", "acc-1", "dev-2", ""};
    ASSERT_TRUE(host->account().completePairing("S", again));
    host->account().signOut();
    // Two sign-outs with neither answered leave two notes.
    ASSERT_EQ(host->account().pendingRevokes().size(), 2u);

    // Answering the first removes its note and its stored slot 0, leaving only the second.
    host->account().revokeAnswered(owed);
    const std::vector<quorin::PendingRevoke> left = host->account().pendingRevokes();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().deviceId, "dev-2");
    EXPECT_EQ(credentials.read(quorin::revokeTarget(0)), std::nullopt);

    // A store that will not keep the note: the revocation is still owed for this run.
    host->account().revokeAnswered(left.front());
    ASSERT_TRUE(host->account().completePairing("S", result));
    credentials.failWrites = true;
    host->account().signOut();
    credentials.failWrites = false;
    ASSERT_EQ(host->account().pendingRevokes().size(), 1u);
    EXPECT_EQ(host->account().pendingRevokes().front().token, "tok-1");
}

// Each row breaks one step of pairing. Only a failed core start keeps the pairing, because by then
// the folder has moved and the setting is written. Every earlier failure rolls back: the database
// stays local, no Library setting is left, the older credential is back and the core is reopened
// on the local library.
TEST_F(CoreHostTest, PairingFailureAtEachStepLeavesTheLibraryUsable)
{
    enum class Fail { CredentialWrite, SettingWrite, Move, CoreStart };
    struct Row {
        const char* name;
        Fail fail;
        bool pairedAfter; // the account's library is in use afterwards
        const char* error;
    };
    const Row rows[] = {
        {"the token cannot be stored", Fail::CredentialWrite, false, quorin::TOKEN_NOT_STORED},
        {"the setting cannot be written", Fail::SettingWrite, false, quorin::LIBRARY_NOT_MOVED},
        {"the folder cannot be moved", Fail::Move, false, quorin::LIBRARY_NOT_MOVED},
        {"the core will not start on the moved library", Fail::CoreStart, true, quorin::CORE_WOULD_NOT_START},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from empty data and config folders and a fresh host with every failure
        // switch off.
        fs::remove_all(dir / "data");
        fs::remove_all(dir / "config");
        opened.clear();
        makeHost();
        failMoveAt = -1;
        refuseOpen = false;
        credentials.failWrites = false;
        ASSERT_TRUE(host->start({}, false));
        zqtest::writeFile(app() / "local" / "quorin_db.sqlite", {'d', 'b'});
        // A credential from an earlier pairing of the same account must come back on failure.
        ASSERT_TRUE(credentials.write("Quorin/S/acc-1", {"older", "", ""}));

        switch (row.fail) {
        case Fail::CredentialWrite:
            credentials.failWrites = true;
            break;
        case Fail::SettingWrite:
            // The settings folder becomes a file: no write can land.
            fs::remove_all(dir / "config" / "quorin");
            fs::create_directories(dir / "config");
            zqtest::writeFile(dir / "config" / "quorin", {'x'});
            break;
        case Fail::Move:
            // Fails the next move, which is the pairing's move of the library folder.
            failMoveAt = moves;
            break;
        case Fail::CoreStart:
            refuseOpen = true;
            break;
        }
        quorin::PairingResult result{true, "tok-1", "anna@example.test", "acc-1", "dev-1", ""};
        EXPECT_FALSE(host->account().completePairing("S", result));
        EXPECT_EQ(host->account().lastError(), row.error);
        // The switches are turned off before the checks so that the restarts below can succeed.
        credentials.failWrites = false;
        refuseOpen = false;

        if (row.pairedAfter) {
            EXPECT_EQ(zqtest::readText(app() / "S" / "acc-1" / "quorin_db.sqlite"), "db");
            EXPECT_EQ(settings.readText("Library"), "S/acc-1");
        } else {
            EXPECT_EQ(zqtest::readText(app() / "local" / "quorin_db.sqlite"), "db");
            EXPECT_FALSE(fs::exists(app() / "S" / "acc-1" / "quorin_db.sqlite"));
            EXPECT_EQ(settings.readText("Library"), std::nullopt);
            EXPECT_EQ(credentials.read("Quorin/S/acc-1"), (quorin::Credential{"older", "", ""}));
            EXPECT_TRUE(host->running()) << "restarted on the old library";
            EXPECT_EQ(opened.back().dataDir, (app() / "local").string());
        }
        // Whatever happened, the next start finds a whole library.
        host->stop();
        ASSERT_TRUE(host->start({}, false));
        EXPECT_EQ(zqtest::readText(host->databasePath()), "db");
    }
}

// Account ids that are not a single plain folder name, and a server letter of "..", are refused.
// Nothing is stored, and the host keeps running on the local folder.
TEST_F(CoreHostTest, PairingRefusesAnAccountIdThatIsNotAFolderName)
{
    ASSERT_TRUE(host->start({}, false));
    const char* ids[] = {"../../elsewhere", "a/b", "", "acc 1", "acc\n1"};
    for (const char* id : ids) {
        quorin::PairingResult result{true, "tok", "anna@example.test", id, "dev", ""};
        EXPECT_FALSE(host->account().completePairing("S", result)) << id;
        EXPECT_EQ(settings.readText("Library"), std::nullopt) << id;
    }
    EXPECT_FALSE(host->account().completePairing("..", {true, "tok", "", "acc", "", ""}));
    EXPECT_EQ(credentials.size(), 0u);
    EXPECT_TRUE(fs::is_directory(app() / "local"));
    EXPECT_TRUE(host->running());
}

// Runs a failed pairing, a successful one, a sign-out and a failed adoption while the log is
// captured; no captured line may contain the token.
TEST_F(CoreHostTest, TokensNeverReachTheLog)
{
    zqtest::LogCapture log;
    const std::string token = "tok-must-stay-secret";
    ASSERT_TRUE(host->start({}, false));
    quorin::PairingResult result{true, token, "anna@example.test", "acc-1", "dev-1", ""};
    failMoveAt = moves;
    EXPECT_FALSE(host->account().completePairing("S", result));
    failMoveAt = -1;
    ASSERT_TRUE(host->account().completePairing("S", result));
    host->account().signOut();
    // An older library whose move fails logs too.
    host->stop();
    // An empty database at the app root with no local folder makes the next adoption attempt a
    // move, and that move is set to fail.
    zqtest::writeFile(app() / "quorin_db.sqlite", {});
    fs::remove_all(app() / "local");
    failMoveAt = moves;
    EXPECT_FALSE(host->adoptOldLibrary(app()));
    for (const zqtest::LogLine& line : log.lines())
        EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
}

// An older library: a database whose committed rows are still in its WAL (as after a crash).
void makeOldLibrary(const fs::path& appFolder, const fs::path& scratch)
{
    fs::create_directories(scratch);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((scratch / "quorin_db.sqlite").c_str(), &db), SQLITE_OK);
    // WAL mode with automatic checkpoints off keeps the inserted rows in the -wal file. The three
    // files are copied while the connection is open, so the copy's rows exist only in its WAL:
    // closing the last connection would checkpoint and delete the WAL.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE t(x); INSERT INTO t VALUES (1),(2),(3);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const char* name : {"quorin_db.sqlite", "quorin_db.sqlite-wal", "quorin_db.sqlite-shm"})
        fs::copy_file(scratch / name, appFolder / name, fs::copy_options::overwrite_existing);
    sqlite3_close(db);
    // A log file next to the database, so moving it is checked too.
    zqtest::writeFile(appFolder / "quorin_log.txt", {'l', 'o', 'g'});
}

// Counts the rows in table t, or returns -1 if the file cannot be opened read-only or the query
// fails. The read-only open never creates a missing file, and finalize and close accept null
// handles.
int rowsIn(const fs::path& database)
{
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// Start adopts an older library found at the app root into "local". Three rows prove that the
// WAL's contents came along, and no old file is left at the root.
TEST_F(CoreHostTest, AnOlderLibraryIsAdoptedWhole)
{
    fs::create_directories(app());
    makeOldLibrary(app(), dir / "scratch");
    ASSERT_TRUE(host->start({}, false));
    EXPECT_EQ(rowsIn(app() / "local" / "quorin_db.sqlite"), 3) << "the WAL's rows came along";
    EXPECT_EQ(zqtest::readText(app() / "local" / "quorin_log.txt"), "log");
    for (const char* name : {"quorin_db.sqlite", "quorin_db.sqlite-wal", "quorin_db.sqlite-shm", "quorin_log.txt"})
        EXPECT_FALSE(fs::exists(app() / name)) << name;
    EXPECT_EQ(opened.back().dataDir, (app() / "local").string());

    // Once adopted, an older library does not replace the local one.
    zqtest::writeFile(app() / "quorin_db.sqlite", {'x'});
    // A new database at the root after adoption still reports success but does not touch the local
    // library.
    EXPECT_TRUE(host->adoptOldLibrary(app()));
    EXPECT_EQ(rowsIn(app() / "local" / "quorin_db.sqlite"), 3);
}

TEST_F(CoreHostTest, AFailedAdoptionLeavesTheOlderLibraryWhereItWas)
{
    // The checkpoint folds the WAL in and closing removes it, so two files move: the log, then
    // the database. Fail each.
    for (int failing = 0; failing < 2; ++failing) {
        SCOPED_TRACE(failing);
        fs::remove_all(dir / "data");
        fs::remove_all(dir / "scratch");
        fs::create_directories(app());
        makeOldLibrary(app(), dir / "scratch");
        // The move count restarts so that failMoveAt indexes this start's moves.
        moves = 0;
        failMoveAt = failing;
        // Failing either move makes start fail with NO_LIBRARY_PLACE. The old library stays
        // readable with all three rows, and nothing is left in "local".
        EXPECT_FALSE(host->start({}, false));
        EXPECT_EQ(host->lastError(), quorin::NO_LIBRARY_PLACE);
        EXPECT_EQ(rowsIn(app() / "quorin_db.sqlite"), 3);
        EXPECT_EQ(zqtest::readText(app() / "quorin_log.txt"), "log");
        EXPECT_FALSE(fs::exists(app() / "local" / "quorin_db.sqlite"));
        EXPECT_FALSE(fs::exists(app() / "local" / "quorin_log.txt"));
    }
    failMoveAt = -1;
    // With no failure set, the same older library is adopted with all its rows.
    ASSERT_TRUE(host->start({}, false));
    EXPECT_EQ(rowsIn(app() / "local" / "quorin_db.sqlite"), 3);
}

} // namespace

namespace {

// Start, stop, pairing and sign-out belong to the UI thread; the event intake does not. A UI
// function called from another thread is reported as an ERROR line; intake from one is not.
TEST_F(CoreHostTest, UiThreadFunctionsReportACallFromAnotherThread)
{
    // Intake on another thread is allowed and must raise no error line.
    ASSERT_TRUE(startCountingSink());
    std::thread events([&] {
        deliver(zq::makeEventMessage(zq::EventKind::RecordUpdated, 0, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    });
    events.join();

    // Counts ERROR lines carrying this text while the test runs.
    zqtest::ExpectedErrors offThread{"core host used off its owning thread"};
    // A stop from another thread is reported once.
    std::thread([&] { host->stop(); }).join();
    EXPECT_EQ(offThread.seen(), 1u);
    // A stop on the owning thread adds no report.
    host->stop();
    EXPECT_EQ(offThread.seen(), 1u) << "the UI thread still owns the host";
}

} // namespace
