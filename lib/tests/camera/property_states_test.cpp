// A camera's settings in camera_property_states: the snapshot records and their replacement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera_property_states.h"
#include "db/db_context.h"
#include "support/library_fixture.h"
#include "support/test_environment.h"

namespace {

using zqtest::dbRows;

zq::SettingDescriptor descriptor(uint16_t kind, const char* value, std::vector<zq::SettingOption> options = {})
{
    zq::SettingDescriptor d;
    d.kind = kind;
    d.settable = true;
    d.exposure = kind <= 3 ? 1 : 0;
    d.value = value;
    d.options = std::move(options);
    return d;
}

// "property|setting|label|value|choice values" per row of the camera, by property.
std::vector<std::string> stored(const char* camera)
{
    std::vector<std::string> out;
    zq::DbStatement statement;
    const std::string sql = std::string("SELECT property, data FROM camera_property_states WHERE camera_uuid = '") +
                            camera + "' ORDER BY property;";
    EXPECT_TRUE(statement.prepare(zq::dbConnection(), sql));
    zq::DbCursor cursor = zq::dbCursorOf(statement);
    while (cursor.step() == zq::DbStep::Row) {
        const zq::Bytes blob = cursor.columnBlob(1);
        const auto view = zq::readCameraPropertyState(blob.span());
        std::string row = cursor.columnText(0).str();
        if (!view) {
            out.push_back(row + "|<unreadable>");
            continue;
        }
        row += "|" + view->setting.str() + "|" + view->label.str() + "|" + view->value.str() + "|";
        for (const auto& choice : view->choices)
            row += choice.value.str() + (choice.raw ? "=" + std::to_string(*choice.raw) : "") + ",";
        out.push_back(row);
    }
    return out;
}

class PropertyStatesTest : public zqtest::LibraryFixture {};

TEST_F(PropertyStatesTest, ASnapshotReplacesTheCamerasRows)
{
    const std::vector<zq::SettingDescriptor> first{
        descriptor(2, "400", {{"200", "200", 0}, {"400", "400", 0x190}}),
        descriptor(10, "host", {{"card", "Card", std::nullopt}, {"host", "Host (computer)", std::nullopt}}),
    };
    ASSERT_TRUE(zq::saveCameraPropertyStates("cam-a", zq::snapshotSettings("cam-a", first)));
    ASSERT_TRUE(zq::saveCameraPropertyStates("cam-b", zq::snapshotSettings("cam-b", {descriptor(0, "5.6")})));
    const std::vector<std::string> expectA{
        "iso|iso|ISO|400|200=0,400=400,",
        "storage-mode|storage-mode|Storage Mode|host|card,host,",
    };
    EXPECT_EQ(stored("cam-a"), expectA);

    // Saving the same snapshot again leaves the same picture.
    ASSERT_TRUE(zq::saveCameraPropertyStates("cam-a", zq::snapshotSettings("cam-a", first)));
    EXPECT_EQ(stored("cam-a"), expectA);

    // A smaller snapshot drops what the camera no longer describes; other cameras keep theirs.
    ASSERT_TRUE(zq::saveCameraPropertyStates("cam-a", zq::snapshotSettings("cam-a", {descriptor(2, "800")})));
    EXPECT_EQ(stored("cam-a"), std::vector<std::string>{"iso|iso|ISO|800|"});
    EXPECT_EQ(stored("cam-b"), std::vector<std::string>{"aperture|aperture|Aperture|5.6|"});

    // No settings at all: no rows.
    ASSERT_TRUE(zq::saveCameraPropertyStates("cam-a", zq::snapshotSettings("cam-a", {})));
    EXPECT_TRUE(stored("cam-a").empty());
}

TEST_F(PropertyStatesTest, KindsOutsideTheVocabularyDoNotBreakTheSave)
{
    // Two unknown kinds used to share the empty key: the second insert broke the uniqueness and
    // every save of the camera rolled back.
    const std::vector<zq::SettingDescriptor> descriptors{
        descriptor(40, "x"),
        descriptor(2, "100"),
        descriptor(41, "y"),
    };
    const auto records = zq::snapshotSettings("cam", descriptors);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].setting.view(), "iso");
    ASSERT_TRUE(zq::saveCameraPropertyStates("cam", records));
    EXPECT_EQ(stored("cam"), std::vector<std::string>{"iso|iso|ISO|100|"});
}

TEST_F(PropertyStatesTest, AFailedInsertKeepsTheOldRows)
{
    ASSERT_TRUE(
        zq::saveCameraPropertyStates("cam", zq::snapshotSettings("cam", {descriptor(2, "100"), descriptor(0, "4")})));
    const auto before = stored("cam");
    // The same kind twice breaks the uniqueness on the second insert.
    zqtest::ExpectedErrors allow{"UNIQUE constraint failed: camera_property_states"};
    const auto broken =
        zq::snapshotSettings("cam", {descriptor(5, "auto"), descriptor(2, "200"), descriptor(2, "400")});
    EXPECT_FALSE(zq::saveCameraPropertyStates("cam", broken));
    EXPECT_EQ(stored("cam"), before);
    EXPECT_EQ(allow.seen(), 1u);
}

} // namespace
