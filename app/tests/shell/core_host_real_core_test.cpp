// The core host over the real core in a temporary home: the options open it, its events reach
// the window's sink through the host on the core's event thread, and the host tracks a real
// request to its end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "api/request_builders.h"
#include "shell/core_host.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(CoreHostRealCore, OpensOnTheLibraryAndDeliversEvents)
{
    zqtest::TempDir dir;
    quorin::SettingsStore settings(dir / "config" / "settings");
    quorin::MemoryCredentialStore credentials;
    quorin::CoreHostSeams seams = quorin::CoreHostSeams::system();
    quorin::CoreHost host(settings, credentials, quorin::CoreHostPlaces{dir / "data", dir / "Pictures"}, seams);

    std::mutex mutex;
    std::condition_variable arrived;
    int events = 0;
    ASSERT_TRUE(host.start(
        [&](zq::EventKind) {
            std::lock_guard lock(mutex);
            ++events;
            arrived.notify_all();
        },
        true))
        << host.lastError();
    EXPECT_TRUE(std::filesystem::exists(host.databasePath()));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, 20s, [&] { return events > 0; })) << "the core's Opened event";
    }

    // A library request the core answers on its own: its RequestDone clears the awaited id.
    const uint64_t request = zq::sendSetTransferHistoryDays(7);
    ASSERT_NE(request, 0u);
    host.devices().trackRequest(request);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, 20s, [&] { return !host.devices().requestPending(request); }));
    }

    ASSERT_TRUE(host.restart());
    EXPECT_TRUE(host.running());
    host.stop();
    EXPECT_FALSE(host.running());
}

} // namespace
