// The shared error policy every test binary runs under: an undeclared ERROR line or assertion
// fails the test that logged it; a declared one is counted instead.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "support/test_environment.h"

TEST(ErrorPolicy, UndeclaredErrorsFailTheTestAndDeclaredOnesAreCounted)
{
    // No sink is installed here: the policy must see lines all the same.
    EXPECT_NONFATAL_FAILURE(zq::log(ZQ_LOG_ERROR, "db: failed to step statement - boom (1)"),
                            "unexpected ERROR line: db: failed to step statement - boom (1)");
    EXPECT_NONFATAL_FAILURE(zq_ASSERT(1 + 1 == 3), "zq_ASSERT failed: 1 + 1 == 3");

    zqtest::ExpectedErrors expected("boom");
    zq::log(ZQ_LOG_ERROR, "db: failed to step statement - boom (1)");
    zq::log(ZQ_LOG_WARNING, "a warning never fails a test");
    EXPECT_EQ(expected.seen(), 1u);
}
