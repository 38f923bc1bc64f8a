// The test server's account model: accounts, devices and their tokens, the records each account
// pushed, the pull listings, files and the relay's fetches, kept in memory. Called on the server's io
// threads and from tests; one mutex guards the store, never held while a device is sent to.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_server.h"

namespace zqtest {

// Answers one request; called once, from any thread.
using TestResponder = std::function<void(TestReply)>;

// What the model needs of the server's relay; TestServer implements it.
class TestRelayPort {
public:
    virtual ~TestRelayPort() = default;
    // Connected devices: their number and the upgrade's Authorization header (empty when none).
    virtual std::vector<std::pair<uint64_t, std::string>> deviceAuthorizations() const = 0;
    virtual bool sendToDevice(uint64_t device, std::string text) = 0;
    // Runs `task` on an io thread after `delay` unless the server stops first.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// One fetch the relay asked of a device, as the journal keeps it.
struct TestRelayFetch {
    std::string requestId;
    std::string photoUuid;
    std::string kind;
    std::string deviceUuid; // the device asked
    // "pending", then "served", "error:<code>" (the device's X-Relay-Error) or "timeout".
    std::string outcome = "pending";
    uint64_t bytes = 0;
};

class TestAccounts {
public:
    explicit TestAccounts(TestRelayPort& relay);
    ~TestAccounts();
    TestAccounts(const TestAccounts&) = delete;
    TestAccounts& operator=(const TestAccounts&) = delete;

    // Accounts and their devices. addDevice returns the device's bearer token; a revoked token is
    // refused with 401 like an unknown one. Once an account exists, relay upgrades need a token too.
    void addAccount(const std::string& account);
    std::string addDevice(const std::string& account, const std::string& deviceUuid, const std::string& name = {});
    void revoke(const std::string& token);

    // The store, as pushes left it. Keys: "uuid" for /camera-models, /cameras, /nodes, /photos and
    // /capture-sessions; "camera_uuid" for /camera-seqnums; "photo_uuid" for /photo-sessions,
    // /ratings, /photo-histograms and /rendition-releases; "photo_uuid|kind" for /renditions;
    // "target|target_uuid|tag" (tag ASCII-folded) for /tags. Records are JSON texts without "bytes".
    std::optional<std::string> record(const std::string& account, const std::string& path,
                                      const std::string& key) const;
    std::vector<std::string> recordKeys(const std::string& account, const std::string& path) const;
    // Bumped once for every push that really changed a stored record; 0 for an unknown account.
    uint64_t changeSequence(const std::string& account) const;
    // Decoded "bytes" of a pushed rendition, or a file put by the test.
    std::optional<std::string> fileBytes(const std::string& account, const std::string& photoUuid,
                                         const std::string& kind) const;
    // The devices (their uuids) that pushed this rendition and have not released it.
    std::vector<std::string> holders(const std::string& account, const std::string& photoUuid,
                                     const std::string& kind) const;
    std::vector<TestRelayFetch> relayFetches() const;
    // Waits until the relay journal holds at least n fetches; false at the deadline.
    bool waitForRelayFetches(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Control. A file the server holds itself (served without the relay).
    void putFile(const std::string& account, const std::string& photoUuid, const std::string& kind, std::string bytes);
    // A file GET the server cannot answer from what it holds gets 404 at once and sends one fetch to
    // a live holder; the holder's answer is kept for later GETs and the askers are sent
    // {"type":"changed"}. A fetch unanswered this long is given up.
    void setRelayTimeout(std::chrono::milliseconds timeout);

    // For the server: answers a request of the model (now or later through `respond`); false when
    // the model has no route for it.
    bool handle(const TestRequest& request, TestResponder respond);
    // For the server: the status that refuses a device's upgrade, or none to accept it.
    std::optional<int> checkUpgrade(const TestRequest& upgrade) const;
    // For the server as it stops: answers still waiting are dropped unanswered.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zqtest
