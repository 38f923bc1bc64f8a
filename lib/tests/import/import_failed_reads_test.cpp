// Reads that decide an import's writes: when one fails, the import writes nothing on it and a
// warning says why. The worker's tasks run here on the test thread, whose connection carries the
// failing view.
#include <gtest/gtest.h>

#include <filesystem>

#include "camera/camera_context.h"
#include "db/db_photos.h"
#include "import/import_store.h"
#include "import/import_worker.h"
#include "import_fixture.h"
#include "storage/renditions.h"
#include "support/failing_reads.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;

class ImportFailedReads : public ImportFixture {
protected:
    // A card with one photo, scanned.
    std::string scannedCard()
    {
        const fs::path card = m_dir / "card";
        fs::create_directories(card / "DCIM" / "100CANON");
        writeFile(card / "DCIM" / "100CANON" / "IMG_0001.JPG", encodeJpeg(64, 48));
        zq::importScanSource(zq::String(card.string()), true);
        EXPECT_EQ(zq::dbImportObjects(zq::String(card.string())).size(), 1u);
        return card.string();
    }
};

// The kind decides whether files stay where they are: a card taken for a folder would leave its
// photos on a card that leaves with the photographer.
TEST_F(ImportFailedReads, AnImportWhoseSourceKindCannotBeReadImportsNothing)
{
    const zq::String source(scannedCard());
    {
        FailingReads failing("import_sources", "kind",
                             "source, camera_uuid, path, state, scanned_at, objects, kept, listing");
        zq::importRunSource(source, {}, false, zq::String(), true);
        EXPECT_GT(failing.failures(), 0u);
    }
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 0);
    EXPECT_EQ(m_log.count("import: could not read the kind of " + source.str() + " - nothing imported"), 1u);

    zq::importRunSource(source, {}, false, zq::String(), true);
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 1);
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions WHERE referenced = 0;"), 1) << "a card's file is copied";
}

// A scan matches each listed file with the library; a file whose match cannot be read is not
// offered as new, which would import it a second time.
TEST_F(ImportFailedReads, AListingThatCannotBeMatchedWithTheLibraryIsNotStored)
{
    const zq::String source(scannedCard());
    zq::importRunSource(source, {}, false, zq::String(), false);
    ASSERT_EQ(zq::dbImportObjects(source).at(0).state.str(), "imported");
    {
        FailingReads failing("photos");
        zq::importScanSource(source, true);
        EXPECT_GT(failing.failures(), 0u);
    }
    EXPECT_EQ(zq::dbImportSourceState(source).value_or("none").str(), "failed");
    for (const zq::ImportObjectRow& object : zq::dbImportObjects(source))
        EXPECT_NE(object.state.str(), "new") << object.key.str();
    EXPECT_EQ(m_log.count("import: could not match \"IMG_0001.JPG\" with the library - listing not stored"), 1u);

    zq::importScanSource(source, true);
    EXPECT_EQ(zq::dbImportObjects(source).at(0).state.str(), "imported");
}

// Settling a cut-off import: a photo whose original cannot be looked up is not discarded.
TEST_F(ImportFailedReads, RecoveryDiscardsNoPhotoWhoseOriginalCannotBeLookedUp)
{
    const zq::String source(scannedCard());
    zq::importRunSource(source, {}, false, zq::String(), false);
    const zq::ImportObjectRow object = zq::dbImportObjects(source).at(0);
    ASSERT_EQ(object.state.str(), "imported");
    ASSERT_TRUE(zq::dbImportObjectSetState(source, object.key, "importing", object.photoUuid));
    {
        FailingReads failing("renditions");
        zq::importRecoverInterrupted();
        EXPECT_GT(failing.failures(), 0u);
    }
    EXPECT_TRUE(zq::dbPhotoGet(object.photoUuid));
    EXPECT_EQ(zq::dbImportObjects(source).at(0).state.str(), "importing") << "left for the next recovery";
    EXPECT_EQ(
        m_log.count("import: could not read whether " + object.photoUuid.str() + " has its original - left as it is"),
        1u);

    zq::importRecoverInterrupted();
    EXPECT_EQ(zq::dbImportObjects(source).at(0).state.str(), "imported");
}

// A body that cannot be looked up is not recorded again: the lookup may have missed a known row.
TEST_F(ImportFailedReads, ACameraThatCannotBeLookedUpIsNotRecordedAgain)
{
    zq::ExifIdentity identity;
    identity.make = "Canon";
    identity.model = "Canon EOS R7";
    identity.serial = "0042";
    identity.found = true;
    zq::ImportCameraCache cache;
    const zq::String known = zq::importResolveCamera(cache, identity);
    ASSERT_FALSE(known.empty());

    zq::ImportCameraCache fresh;
    {
        FailingReads failing("cameras");
        EXPECT_TRUE(zq::importResolveCamera(fresh, identity).empty());
        EXPECT_GT(failing.failures(), 0u);
    }
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM cameras;"), 1);
    EXPECT_EQ(m_log.count("import: could not look up the camera \"Canon\" \"Canon EOS R7\""), 1u);
    EXPECT_EQ(zq::importResolveCamera(fresh, identity), known) << "a failed lookup is not remembered";
}

} // namespace
} // namespace zqtest
