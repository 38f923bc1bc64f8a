// The account model behind the test server's scripted routes. Impl::mutex guards the store; it is
// released before a device is sent to or a responder is called.
#include "test_accounts.h"

#include <mutex>

namespace zqtest {

struct TestAccounts::Impl {
    explicit Impl(TestRelayPort& port) : relay(port) {}
    TestRelayPort& relay;
    std::mutex mutex;
};

TestAccounts::TestAccounts(TestRelayPort& relay) : m_impl(std::make_unique<Impl>(relay)) {}

TestAccounts::~TestAccounts() = default;

bool TestAccounts::handle(const TestRequest&, TestResponder)
{
    return false;
}

std::optional<int> TestAccounts::checkUpgrade(const TestRequest&) const
{
    return std::nullopt;
}

void TestAccounts::shutdown() {}

} // namespace zqtest
