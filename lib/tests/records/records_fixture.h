// Fixture of the record-module tests: the shared library fixture and seeds made through the camera
// and photo modules. Test thread only (threads of a test open their own connections).
#pragma once

#include <cstdint>

#include "base/string.h"
#include "support/library_fixture.h"

namespace zqtest {

class RecordsFixture : public LibraryFixture {
protected:
    // A camera recorded through the camera module (its events taken).
    zq::String seedCamera(const char* make = "Canon", const char* model = "EOS R5", const char* serial = "1");
    // A photo recorded through the photo module (its events taken).
    zq::String seedPhoto(const zq::String& cameraUuid, int64_t capturedAt = 1000);
};

} // namespace zqtest
