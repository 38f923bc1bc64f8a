// A fresh library with the camera context open on a photos folder in the test's folder, where an
// import stores what it takes. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "camera/camera_context.h"
#include "support/library_fixture.h"

namespace zqtest {

class ImportFixture : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        std::filesystem::create_directories(m_dir / "photos");
        ASSERT_TRUE(zq::cameraOpen(zq::String((m_dir / "photos").string()), "01890a5d-ac96-774b-bcce-000000000001"));
    }
    void TearDown() override
    {
        zq::cameraClose();
        LibraryFixture::TearDown();
    }
};

} // namespace zqtest
