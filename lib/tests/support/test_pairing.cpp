// The test server's pairing endpoints.
#include "test_pairing.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "test_accounts.h"

namespace zqtest {
namespace {

using nlohmann::json;

TestReply jsonReply(int status, const json& body)
{
    TestReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = body.dump();
    return reply;
}

} // namespace

// Shared by TestPairing and the route lambdas. The mutex guards every map and vector here, while
// server is called outside it.
struct TestPairing::Impl {
    struct Account {
        std::string email;
        size_t maxDevices = 10;
        size_t paired = 0;
    };
    struct Code {
        std::string account;
        bool expired = false;
    };

    TestServer& server;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, Account> accounts;
    std::map<std::string, Code> codes;
    std::map<std::string, std::string> tokens; // device id to token
    std::vector<TestPairingClaim> claims;
    std::vector<std::string> revoked;
    // One counter feeds both codes and device ids, so each advances the other's sequence.
    uint64_t next = 0;

    explicit Impl(TestServer& s) : server(s) {}

    // Deterministic, and the caller must hold the mutex. It takes six base-32 digits of next *
    // 7919 + 12345, low digit first. For next 1, n is 20264, giving indices 8, 25, 19, 0, 0, 0,
    // that is "J3VAAA".
    std::string newCode()
    {
        static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        uint64_t n = ++next * 7919 + 12345;
        std::string code;
        for (int i = 0; i < 6; ++i) {
            code += alphabet[n % 32];
            n /= 32;
        }
        return code;
    }

    TestReply claim(const TestRequest& request)
    {
        // Parsing does not throw. A malformed body is not an object, so it ends as 400, and
        // missing fields read as empty strings.
        const json body = json::parse(request.body, nullptr, false);
        TestPairingClaim seen;
        if (body.is_object()) {
            seen.code = body.value("code", "");
            seen.name = body.value("name", "");
            seen.platform = body.value("platform", "");
        }
        std::string account, deviceId, token, email;
        {
            std::lock_guard lock(mutex);
            auto it = codes.find(seen.code);
            if (!body.is_object())
                seen.status = 400;
            else if (it == codes.end())
                seen.status = 404;
            else if (it->second.expired)
                seen.status = 410;
            else if (accounts[it->second.account].paired >= accounts[it->second.account].maxDevices)
                seen.status = 409;
            else {
                seen.status = 200;
                account = it->second.account;
                // The code is used up, so a second claim with it gets 404. An expired code is
                // never erased and keeps answering 410.
                codes.erase(it);
                Account& a = accounts[account];
                ++a.paired;
                email = a.email;
                deviceId = "dev-" + std::to_string(++next);
            }
            // Every claim is journaled, refused ones included, with the status it got.
            claims.push_back(seen);
        }
        changed.notify_all();
        if (seen.status != 200)
            return jsonReply(seen.status, json{{"error", "refused"}});
        // The account model runs without this mutex held. Until the next block stores the token,
        // tokenOf returns empty for this device.
        token = server.accounts().addDevice(account, deviceId, seen.name);
        {
            std::lock_guard lock(mutex);
            tokens[deviceId] = token;
        }
        return jsonReply(200,
                         json{{"token", token}, {"account_email", email}, {"account_id", account}, {"id", deviceId}});
    }

    TestReply revoke(const TestRequest& request)
    {
        static const std::string prefix = "/auth/devices/";
        static const std::string suffix = "/revoke";
        const std::string path = request.path();
        // The prefix route sends every path under /auth/devices/ here. Anything not ending in
        // /revoke, or with an empty id, gets 404. For "/auth/devices/dev-3/revoke" the id is
        // "dev-3".
        if (path.size() <= prefix.size() + suffix.size() || !path.ends_with(suffix))
            return jsonReply(404, json{{"error", "no route"}});
        const std::string deviceId = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
        const std::string authorization = request.header("Authorization").value_or("");
        std::string token;
        {
            std::lock_guard lock(mutex);
            auto it = tokens.find(deviceId);
            // An unknown id or a wrong bearer token gets 401. The token is erased, so revoking the
            // same device again also gets 401.
            if (it == tokens.end() || authorization != "Bearer " + it->second)
                return jsonReply(401, json{{"error", "no valid token"}});
            token = it->second;
            tokens.erase(it);
            revoked.push_back(deviceId);
        }
        // The model is updated outside the mutex, and only then are waiters woken, so revoked()
        // already lists the id when they run.
        server.accounts().revoke(token);
        changed.notify_all();
        return jsonReply(200, json::object());
    }
};

TestPairing::TestPairing(TestServer& server) : m_impl(std::make_shared<Impl>(server))
{
    // The routes hold the state, so a route answering while the server stops never meets it gone.
    std::shared_ptr<Impl> impl = m_impl;
    server.route("POST", "/auth/pair-claim", [impl](const TestRequest& request) { return impl->claim(request); });
    server.routePrefix("POST", "/auth/devices/", [impl](const TestRequest& request) { return impl->revoke(request); });
}

TestPairing::~TestPairing() = default;

// Re-adding an account replaces its email and limit and resets its paired count to 0.
void TestPairing::addAccount(const std::string& accountId, const std::string& email, size_t maxDevices)
{
    m_impl->server.accounts().addAccount(accountId);
    std::lock_guard lock(m_impl->mutex);
    m_impl->accounts[accountId] = Impl::Account{email, maxDevices, 0};
}

std::string TestPairing::issueCode(const std::string& accountId)
{
    std::lock_guard lock(m_impl->mutex);
    std::string code = m_impl->newCode();
    m_impl->codes[code] = Impl::Code{accountId, false};
    return code;
}

// Claims with this code answer 410 every time, because it is never removed.
std::string TestPairing::issueExpiredCode(const std::string& accountId)
{
    std::lock_guard lock(m_impl->mutex);
    std::string code = m_impl->newCode();
    m_impl->codes[code] = Impl::Code{accountId, true};
    return code;
}

std::vector<TestPairingClaim> TestPairing::claims() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->claims;
}

std::vector<std::string> TestPairing::revoked() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->revoked;
}

bool TestPairing::waitForRevoked(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->revoked.size() >= n; });
}

std::string TestPairing::tokenOf(const std::string& deviceId) const
{
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->tokens.find(deviceId);
    return it == m_impl->tokens.end() ? std::string() : it->second;
}

} // namespace zqtest
