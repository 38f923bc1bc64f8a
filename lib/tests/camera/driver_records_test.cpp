// The bounded buffer drivers collect announced objects in.
#include <gtest/gtest.h>

#include <vector>

#include "camera/camera_driver.h"

namespace {

TEST(DownloadBuffer, AnAnnouncedSizeIsOnlyAHint)
{
    // A device that claims 4 GB gets no 4 GB reservation before a byte has arrived.
    zq::DownloadBuffer huge(uint64_t(4) << 30);
    EXPECT_LE(huge.capacity(), zq::DownloadBuffer::INITIAL_RESERVE);

    zq::DownloadBuffer small(100);
    EXPECT_GE(small.capacity(), 100u);
    EXPECT_LE(small.capacity(), 4096u);

    // A device that under-announces still delivers everything it sends.
    zq::DownloadBuffer under(4);
    const std::vector<uint8_t> piece(1000, 0xAB);
    EXPECT_TRUE(under.append(piece));
    EXPECT_TRUE(under.append(piece));
    const zq::Bytes bytes = under.take();
    EXPECT_EQ(bytes.size(), 2000u);
    EXPECT_EQ(bytes.data()[1999], 0xAB);
}

TEST(DownloadBuffer, ATotalPastTheLimitIsRefusedAndKeepsWhatCameBefore)
{
    zq::DownloadBuffer buffer(0, 10);
    const std::vector<uint8_t> six(6, 1);
    EXPECT_TRUE(buffer.append(six));
    EXPECT_FALSE(buffer.append(six));
    EXPECT_EQ(buffer.size(), 6u);
    const std::vector<uint8_t> four(4, 2);
    EXPECT_TRUE(buffer.append(four)) << "exactly the limit is allowed";
    EXPECT_FALSE(buffer.append(std::vector<uint8_t>(1, 3)));
    EXPECT_EQ(buffer.size(), 10u);
}

} // namespace
