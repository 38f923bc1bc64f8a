// The one policy of every test binary: an ERROR line (a failed statement, a zq_ASSERT) logged while
// a test runs fails that test unless the test declared it with ExpectedErrors. Lines arrive from any
// core thread; the declarations are kept under one mutex.
#pragma once

#include <cstddef>
#include <string>

namespace zqtest {

// While alive, ERROR lines containing `fragment` are expected rather than failures.
class ExpectedErrors {
public:
    explicit ExpectedErrors(std::string fragment);
    ~ExpectedErrors();
    ExpectedErrors(const ExpectedErrors&) = delete;
    ExpectedErrors& operator=(const ExpectedErrors&) = delete;

    // Lines matched so far.
    size_t seen() const;

private:
    friend struct ErrorPolicy;
    std::string m_fragment;
    size_t m_seen = 0;
};

// Installs the policy; the shared main calls it before running the tests. Returns the number of
// ERROR lines logged outside any test (they fail the run).
void installErrorPolicy();
size_t strayErrorLines();

} // namespace zqtest
