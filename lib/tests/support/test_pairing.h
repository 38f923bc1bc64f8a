// The test server's pairing endpoints over its account model: POST /auth/pair-claim takes a code
// the test issued (once; an expired one 410, an unknown one 404, a full account 409) and answers
// the new device's token and ids; POST /auth/devices/{id}/revoke with that device's token revokes
// it (401 for any other token). Routes run on the server's io threads; every method here may be
// called from any thread, one mutex guards the codes and the journal.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "test_server.h"

namespace zqtest {

struct TestPairingClaim {
    std::string code, name, platform;
    int status = 0;
};

class TestPairing {
public:
    explicit TestPairing(TestServer& server);
    ~TestPairing();
    TestPairing(const TestPairing&) = delete;
    TestPairing& operator=(const TestPairing&) = delete;

    // Adds the account to the model. maxDevices: a claim beyond that many devices paired by code is
    // refused with 409.
    void addAccount(const std::string& accountId, const std::string& email, size_t maxDevices = 10);
    // The six characters a claim sends (the code a person types is the server's letter before them).
    std::string issueCode(const std::string& accountId);
    // A code that was issued and has run out.
    std::string issueExpiredCode(const std::string& accountId);

    std::vector<TestPairingClaim> claims() const;
    // Device ids whose revocation the server accepted, in order.
    std::vector<std::string> revoked() const;
    bool waitForRevoked(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The token the claim gave a device id, or empty.
    std::string tokenOf(const std::string& deviceId) const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace zqtest
