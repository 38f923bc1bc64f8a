// The owner check: the first user owns, another thread's use is an ERROR line that the error
// policy counts, and a released owner can be taken by the next thread.
#include <thread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "base/thread_owner.h"
#include "support/test_environment.h"

TEST(ThreadOwner, FirstUserOwnsAndAnotherThreadIsReported)
{
    zq::ThreadOwner owner;
    owner.check("engine"); // takes it
    EXPECT_TRUE(owner.heldByCaller());

    zqtest::ExpectedErrors expected("thread owner check failed: engine used off its owning thread");
    bool heldThere = true;
    std::thread other([&] {
        heldThere = owner.heldByCaller();
        owner.check("engine");
    });
    other.join();
    EXPECT_FALSE(heldThere);
    EXPECT_EQ(expected.seen(), 1u);
    owner.check("engine"); // still ours: no line
    EXPECT_EQ(expected.seen(), 1u);
}

TEST(ThreadOwner, ReleasedStateIsTakenByTheNextThreadAndClaimMovesIt)
{
    zq::ThreadOwner owner;
    owner.check("queue");
    owner.release();
    std::thread worker([&] {
        owner.check("queue"); // unowned: taken without a line
        EXPECT_TRUE(owner.heldByCaller());
        owner.release();
    });
    worker.join();

    std::thread claimer([&] { owner.claim(); });
    claimer.join();
    // The claiming thread has ended but still owns: the caller here is not it.
    EXPECT_FALSE(owner.heldByCaller());
    owner.claim();
    EXPECT_TRUE(owner.heldByCaller());
}
