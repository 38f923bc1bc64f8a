// Fixture of the rendition, library and transfer query tests: the shared library fixture and photos
// seeded with raw SQL. Test thread only.
#pragma once

#include <cstdint>
#include <string>

#include "support/library_fixture.h"

namespace zqtest {

class TransfersFixture : public LibraryFixture {
protected:
    // Seeds one camera (once) and a photo of it; returns the photo's rowid.
    int64_t addPhoto(const std::string& uuid, int64_t capturedAt, int64_t deletedAt = 0, int64_t filesDeletedAt = 0);

    bool m_haveCamera = false;
};

} // namespace zqtest
