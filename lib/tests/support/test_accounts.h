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

class TestAccounts {
public:
    explicit TestAccounts(TestRelayPort& relay);
    ~TestAccounts();
    TestAccounts(const TestAccounts&) = delete;
    TestAccounts& operator=(const TestAccounts&) = delete;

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
