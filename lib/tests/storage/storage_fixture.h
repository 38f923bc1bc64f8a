// Fixture of the photo storage tests: a library, the event queue on a recorder, and the camera
// context open on a photo folder inside the test's temporary folder, with a recorded camera.
// Test thread only; the thumbnailer's worker uses its own connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "db/db_renditions.h"
#include "event/event_message.h"
#include "storage/renditions.h"
#include "support/byte_writer.h"
#include "support/library_fixture.h"

namespace zqtest {

class StorageFixture : public LibraryFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A photo of the fixture's camera, with an unknown size unless given.
    zq::String seedPhoto(const char* cameraFilename = "IMG_0001.JPG", uint32_t width = 0, uint32_t height = 0);
    // The photo's row, as storing and queuing are handed it.
    static zq::PhotoRow photoRow(const zq::String& photo);
    zq::StoredPhotoFile original(const zq::String& photo, const Blob& bytes,
                                 const char* cameraFilename = "IMG_0001.JPG") const;
    // Events posted since the last call (a marker is waited for, so every earlier post is in).
    std::vector<zq::EventFields> takeEvents();
    static size_t renditionEvents(const std::vector<zq::EventFields>& events);
    static std::vector<zq::RenditionRow> renditions(const zq::String& photo);
    static std::optional<zq::RenditionRow> renditionOfKind(const zq::String& photo, const char* kind);
    // The fixture camera's folder under the photo root.
    std::filesystem::path folder() const;
    // Writes a file, making its folders.
    static void putFile(const std::filesystem::path& path, const Blob& bytes);
    // Waits (with a deadline) until the thumbnailer has run everything queued.
    static void waitThumbnailer();

    std::filesystem::path m_root;
    zq::String m_camera;
};

} // namespace zqtest
