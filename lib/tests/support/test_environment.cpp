// The shared error policy (see test_environment.h). The observer runs inside the core's log mutex,
// on whatever thread logged; it reports through GoogleTest, which is thread-safe with pthreads.
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/log.h"

namespace zqtest {

// A single instance, reached through get. Its mutex guards the list of live ExpectedErrors, the
// running flag and the stray count.
struct ErrorPolicy {
    std::mutex mutex;
    std::vector<ExpectedErrors*> expected;
    bool testRunning = false;
    size_t stray = 0;

    static ErrorPolicy& get()
    {
        // Never destroyed: core threads may still log while the process exits.
        static ErrorPolicy& policy = *new ErrorPolicy;
        return policy;
    }

    static void observe(ZqLogLevel level, const char* text)
    {
        // Lines at any other level are ignored entirely.
        if (level != ZQ_LOG_ERROR)
            return;
        ErrorPolicy& policy = get();
        std::unique_lock lock(policy.mutex);
        // The first registered fragment found in the text takes the line. When two live
        // declarations both match, only the earlier-constructed one counts it.
        for (ExpectedErrors* allowed : policy.expected) {
            if (std::string_view(text).find(allowed->m_fragment) != std::string_view::npos) {
                ++allowed->m_seen;
                return;
            }
        }
        // Between tests, for example in suite setup or at exit, the line is counted for
        // strayErrorLines and printed instead of failing a test.
        if (!policy.testRunning) {
            ++policy.stray;
            std::fprintf(stderr, "unexpected ERROR line outside a test: %s\n", text);
            return;
        }
        // The lock is released first, so GoogleTest's failure reporting runs without the policy
        // mutex held.
        lock.unlock();
        ADD_FAILURE() << "unexpected ERROR line: " << text;
    }
};

namespace {

// Brackets each test, so testRunning is true only from a test's start to its end.
class RunningTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { set(true); }
    void OnTestEnd(const ::testing::TestInfo&) override { set(false); }
    static void set(bool running)
    {
        ErrorPolicy& policy = ErrorPolicy::get();
        std::lock_guard lock(policy.mutex);
        policy.testRunning = running;
    }
};

} // namespace

ExpectedErrors::ExpectedErrors(std::string fragment) : m_fragment(std::move(fragment))
{
    ErrorPolicy& policy = ErrorPolicy::get();
    std::lock_guard lock(policy.mutex);
    policy.expected.push_back(this);
}

ExpectedErrors::~ExpectedErrors()
{
    ErrorPolicy& policy = ErrorPolicy::get();
    std::lock_guard lock(policy.mutex);
    // The constructor registered this object exactly once, so find locates it.
    policy.expected.erase(std::find(policy.expected.begin(), policy.expected.end(), this));
}

size_t ExpectedErrors::seen() const
{
    ErrorPolicy& policy = ErrorPolicy::get();
    std::lock_guard lock(policy.mutex);
    // m_seen is written by observe under the policy mutex, so it is read under it too.
    return m_seen;
}

// GoogleTest owns appended listeners. The listener is added before the observer, so the running
// flag exists before lines are judged.
void installErrorPolicy()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTest);
    zq::logSetObserver(&ErrorPolicy::observe);
}

size_t strayErrorLines()
{
    ErrorPolicy& policy = ErrorPolicy::get();
    std::lock_guard lock(policy.mutex);
    return policy.stray;
}

} // namespace zqtest
