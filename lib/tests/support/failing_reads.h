// Reads of one table made to fail on the calling thread's connection, for tests of the code that
// must tell a failed read from an absent row. The test thread that makes it owns it.
#pragma once

#include <string>

#include "support/test_environment.h"

namespace zqtest {

// While alive, a temporary view of the table's name shadows the table for this thread's
// connection, and its WHERE fails at the first step; writes to the table fail too (it is a view).
// The "integer overflow" line each failed step logs is declared.
class FailingReads {
public:
    explicit FailingReads(std::string table);
    // Only reads of `column` fail; `others` lists the table's other columns, read as they are.
    FailingReads(std::string table, const std::string& column, const std::string& others);
    ~FailingReads();
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;

    // Failed steps so far.
    size_t failures() const { return m_expected.seen(); }

private:
    std::string m_table;
    ExpectedErrors m_expected{"integer overflow"};
};

} // namespace zqtest
