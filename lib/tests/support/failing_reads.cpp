// The failing view: created and dropped on the calling thread's own connection.
#include "support/failing_reads.h"

#include <gtest/gtest.h>

#include "db/db_connection.h"
#include "db/db_context.h"

namespace zqtest {

FailingReads::FailingReads(std::string table) : m_table(std::move(table))
{
    // abs() of the smallest integer overflows, so the first row the WHERE sees fails the step.
    EXPECT_TRUE(zq::dbConnection().exec("CREATE TEMP VIEW " + m_table + " AS SELECT * FROM main." + m_table +
                                        " WHERE abs(-9223372036854775807 - 1) > 0;"))
        << m_table;
}

FailingReads::FailingReads(std::string table, const std::string& column, const std::string& others)
    : m_table(std::move(table))
{
    // Not constant, so that only a statement that reads the column computes it.
    EXPECT_TRUE(zq::dbConnection().exec("CREATE TEMP VIEW " + m_table + " AS SELECT " + others + ", CASE WHEN rowid " +
                                        "IS NOT NULL THEN abs(-9223372036854775807 - 1) END AS " + column +
                                        " FROM main." + m_table + ";"))
        << m_table;
}

FailingReads::~FailingReads()
{
    EXPECT_TRUE(zq::dbConnection().exec("DROP VIEW temp." + m_table + ";")) << m_table;
}

} // namespace zqtest
