// Card readers from the mount table: the parser's reading of mountinfo lines, which mounts are
// cards (removable, whole file system, a DCIM folder at the root), and the drive watch that scans
// on its own thread so a hung mount leaves the caller free. Test thread and the watch's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "kit/card_volumes_data.h"
#include "pages/drive_watch.h"

namespace {

using zq::kit::CardMount;
using zq::kit::CardSystem;
using zq::kit::Mount;

// Checks that the mountinfo parser skips malformed lines and undoes escapes, that card detection
// keeps only removable whole mounts with a DCIM folder, and that the drive watch scans off the
// caller's thread. The CardSystem seams stand in for the mount table, the removable check, the
// DCIM check and the volume label. The two DriveWatch tests block the seam on a shared_future:
// first to show that poke and take never wait on a scan, then to show that the watch can be
// destroyed while a scan is stuck.
TEST(MountInfo, LinesAreReadAsTheKernelWritesThem)
{
    // Seven lines: a root ext4 mount; a path with a \040 escape and optional shared and master
    // fields; a bind mount rooted at /photos; free text; a relative mount point; a non-numeric
    // major "x"; and a line with no " - " separator. Only the first three survive.
    const char* text = "29 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
                       "98 29 8:17 / /media/me/EOS\\040DIGITAL rw,nosuid shared:50 master:2 - vfat /dev/sdb1 rw\n"
                       "99 29 8:33 /photos /srv/bind rw - ext4 /dev/sdc1 rw\n"
                       "not a mount line at all\n"
                       "100 29 8:49 / relative rw - vfat /dev/sdd1 rw\n"
                       "101 29 x:1 / /bad rw - vfat /dev/sde1 rw\n"
                       "102 29 8:65 / /no-separator rw vfat /dev/sdf1 rw";
    const std::vector<Mount> mounts = zq::kit::parseMountInfo(text);
    ASSERT_EQ(mounts.size(), 3u) << "malformed, relative and separator-less lines are passed over";
    EXPECT_EQ(mounts[0], (Mount{8, 2, "/", "/", "ext4", "/dev/sda2"}));
    EXPECT_EQ(mounts[1].mountPoint, "/media/me/EOS DIGITAL") << "octal escapes are undone";
    EXPECT_EQ(mounts[1].major, 8u);
    EXPECT_EQ(mounts[1].minor, 17u);
    EXPECT_EQ(mounts[2].root, "/photos");
}

TEST(MountInfo, CardsAreRemovableWholeMountsWithADcimFolder)
{
    const char* table = "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
                        "2 1 8:17 / /media/b rw - vfat /dev/sdb1 rw\n"
                        "3 1 8:33 / /media/a rw - exfat /dev/sdc1 rw\n"
                        "4 1 8:49 / /media/stick rw - vfat /dev/sdd1 rw\n"
                        "5 1 8:17 /DCIM /srv/bind rw - vfat /dev/sdb1 rw\n"
                        "6 1 0:50 / /run/user/0/fuse rw - fuse.x x rw\n"
                        "7 1 8:17 / /media/b rw - vfat /dev/sdb1 rw\n";
    CardSystem system;
    system.mountInfo = [&] { return std::string(table); };
    // Major 8 except minor 2 is removable, so sda2 and the 0:50 fuse mount are ruled out here.
    system.removable = [](uint32_t major, uint32_t minor) { return major == 8 && minor != 2; };
    // Every mount point has DCIM except /media/stick.
    system.hasDcim = [](const std::string& at) { return at != "/media/stick"; };
    system.label = [](const Mount& m) { return m.source == "/dev/sdb1" ? std::string("EOS_DIGITAL") : std::string(); };
    // The expected list has /media/a before /media/b, the reverse of the table's order. Only sdb1
    // has a label, so /media/a's label is empty.
    EXPECT_EQ(zq::kit::findCards(system), (std::vector<CardMount>{{"/media/a", ""}, {"/media/b", "EOS_DIGITAL"}}))
        << "the fixed disk, the stick without DCIM, the bind mount, the fuse mount and the repeat are not cards";
}

TEST(DriveWatch, AHungMountNeverHoldsTheCaller)
{
    // The promise lives in a shared_ptr, and the lambda holds its own copy of the shared_future,
    // so the scan thread can wait on it whatever this scope does.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::atomic<int> scans{0};
    CardSystem system;
    system.mountInfo = [&scans, released] {
        ++scans;
        released.wait(); // the mount table read hangs until the test lets it go
        return std::string("3 1 8:33 / /media/card rw - vfat /dev/sdc1 rw\n");
    };
    system.removable = [](uint32_t, uint32_t) { return true; };
    system.hasDcim = [](const std::string&) { return true; };
    system.label = [](const Mount&) { return std::string("CARD"); };

    quorin::DriveWatch watch(system);
    const auto started = std::chrono::steady_clock::now();
    // The second poke arrives while the first scan is blocked inside mountInfo.
    watch.poke();
    watch.poke();
    EXPECT_FALSE(watch.take()) << "nothing before the scan ends";
    EXPECT_TRUE(watch.scanning());
    // If either poke had waited on the scan, the clock would reach past 5 s, because the scan
    // cannot end until the release below.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
        << "poke returned while the scan hangs";
    // Once released, take is polled for up to 30 s, yielding between tries, until the scan's
    // result arrives.
    release->set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<std::vector<CardMount>> found;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        found = watch.take();
        if (!found)
            std::this_thread::yield();
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::vector<CardMount>{{"/media/card", "CARD"}}));
    // Two pokes, one scan: the poke that came during a running scan added none.
    EXPECT_EQ(scans.load(), 1) << "a poke while a scan runs asks for no second one";
    EXPECT_FALSE(watch.take()) << "a result is taken once";
}

TEST(DriveWatch, TheWatchCanGoWhileItsScanHangs)
{
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::atomic<bool> entered{false};
    CardSystem system;
    // `entered` marks that the scan thread is inside the seam, so the watch is destroyed only
    // while the scan is truly blocked.
    system.mountInfo = [released, &entered] {
        entered = true;
        released.wait();
        return std::string();
    };
    system.removable = [](uint32_t, uint32_t) { return false; };
    system.hasDcim = [](const std::string&) { return false; };
    system.label = [](const Mount&) { return std::string(); };
    {
        quorin::DriveWatch watch(system);
        watch.poke();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!entered && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(entered);
    } // the watch goes while its scan is stuck: no wait, no crash
    // Released only after the watch is gone. The thread holds its own copy of `released`, and it
    // no longer touches `entered` once past the wait.
    release->set_value();
}

} // namespace
