// The public header compiled as C++ first, before anything else can pull in a C header: it must
// not include <cstdbool> (gone from C++20) nor, through it, the C <stdbool.h>.
#include "zqlib.h"

#ifdef __bool_true_false_are_defined
#define ZQLIB_INCLUDED_STDBOOL 1
#else
#define ZQLIB_INCLUDED_STDBOOL 0
#endif

#include <gtest/gtest.h>

namespace {

TEST(PublicHeader, IncludesNoCBoolHeaderWhenCompiledAsCpp)
{
    EXPECT_EQ(ZQLIB_INCLUDED_STDBOOL, 0);
}

} // namespace
