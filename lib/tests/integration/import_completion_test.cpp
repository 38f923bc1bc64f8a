// The ImportFiles request is answered when its run has ended, not when it was queued: at its
// RequestDone every object it took has left "new" and "importing"; a source that was never listed
// is answered Failed. Through zqSendRequest on an opened core.
#include <gtest/gtest.h>

#include "api/request_builders.h"
#include "import/import_store.h"
#include "support/camera_files.h"
#include "support/core_harness.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "support/test_environment.h"

namespace zqtest {
namespace {

TEST(ImportCompletion, TheRequestIsAnsweredWhenItsRunHasEnded)
{
    Core core;
    ASSERT_TRUE(core.open());
    TempDir folder;
    for (int i = 1; i <= 3; ++i) {
        ExifSpec exif;
        exif.dateTimeOriginal = "2024:05:17 14:0" + std::to_string(i) + ":00";
        exif.bodySerial = "SN1";
        writeFile(folder / ("IMG_" + std::to_string(i) + ".JPG"), buildCameraJpeg(exif, encodeJpeg(64, 48)));
    }
    const std::string source = folder.str();
    const auto state = [&] {
        const std::optional<zq::String> s = zq::dbImportSourceState(source);
        return s ? std::string(s->view()) : std::string();
    };
    ASSERT_TRUE(core.done(zq::sendScanFiles(source, false)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state() != "done" && std::chrono::steady_clock::now() < deadline)
        core.events.waitFor(core.events.size() + 1, std::chrono::milliseconds(200));
    ASSERT_EQ(state(), "done");

    const uint64_t request = zq::sendImportFiles(source, {}, false, "", false);
    ASSERT_NE(request, 0u);
    const std::optional<zq::EventFields> done = waitRequestDone(core.events, request, std::chrono::seconds(60));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, zq::RequestStatus::Ok);
    for (const zq::ImportObjectRow& row : zq::dbImportObjects(source))
        EXPECT_EQ(row.state.str(), "imported") << row.key.str() << ": the answer came before the run ended";

    const uint64_t unlisted = zq::sendImportFiles((folder / "never-read").string(), {}, false, "", false);
    ASSERT_NE(unlisted, 0u);
    const std::optional<zq::EventFields> refused = waitRequestDone(core.events, unlisted, std::chrono::seconds(60));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, zq::RequestStatus::Failed);
}

} // namespace
} // namespace zqtest
