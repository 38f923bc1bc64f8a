// The SetSyncLevel request through zqSendRequest: a known level is stored, any other byte is
// refused and leaves the stored level alone. Test thread only.
#include <gtest/gtest.h>

#include "api/request_builders.h"
#include "db/db_library.h"
#include "support/core_harness.h"

namespace {

using zq::RequestStatus;

TEST(SyncLevelRequest, UnknownLevelFailsAndKeepsTheStoredOne)
{
    zqtest::Core core;
    ASSERT_TRUE(core.open());

    struct Case {
        const char* name;
        uint8_t level;
        RequestStatus status;
        zq::SyncLevel stored; // afterwards
    } cases[] = {
        {"a known level is stored", 3, RequestStatus::Ok, zq::SyncLevel::Display},
        {"one past the last level must not become ingest", 5, RequestStatus::Failed, zq::SyncLevel::Display},
        {"the top byte must not become ingest", 255, RequestStatus::Failed, zq::SyncLevel::Display},
        {"the last level is stored", 4, RequestStatus::Ok, zq::SyncLevel::Originals},
    };
    for (const Case& c : cases) {
        const auto done = core.done(zq::sendSetSyncLevel(c.level));
        ASSERT_TRUE(done.has_value()) << c.name;
        EXPECT_EQ(done->status, c.status) << c.name;
        EXPECT_EQ(zq::dbSyncLevel(), c.stored) << c.name;
    }
}

} // namespace
