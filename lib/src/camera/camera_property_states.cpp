// Snapshot records of a camera's settings and their replacement in camera_property_states.
// Device thread; the thread's own database connection.
#include "camera/camera_property_states.h"

#include "camera/camera_settings.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"

namespace zq {

// Turns a driver's setting descriptors into storable records and replaces a camera's stored
// records with them. snapshotSettings copies each descriptor whose kind has a key into a
// CameraPropertyStateData. saveCameraPropertyStates then deletes every row of that camera and
// inserts one encoded blob per record, all in one transaction on the calling thread's connection.
std::vector<CameraPropertyStateData> snapshotSettings(const String& cameraUuid,
                                                      const std::vector<SettingDescriptor>& descriptors)
{
    std::vector<CameraPropertyStateData> records;
    records.reserve(descriptors.size());
    for (const SettingDescriptor& descriptor : descriptors) {
        const std::string_view key = settingKindKey(descriptor.kind);
        // Unknown kinds would all share the empty key; the second would break the table's
        // uniqueness and roll back the whole save.
        if (key.empty())
            continue;
        CameraPropertyStateData record;
        record.camera = cameraUuid;
        record.setting = String(key);
        record.label = String(settingKindLabel(descriptor.kind));
        record.settable = descriptor.settable;
        record.exposure = descriptor.exposure;
        record.value = descriptor.value;
        // Options are copied in the driver's order as key, label and raw triples.
        record.choices.reserve(descriptor.options.size());
        for (const SettingOption& option : descriptor.options)
            record.choices.push_back({option.key, option.label, option.raw});
        records.push_back(std::move(record));
    }
    return records;
}

bool saveCameraPropertyStates(const String& cameraUuid, const std::vector<CameraPropertyStateData>& records)
{
    // Every early return below comes before commit, so a failed delete or insert leaves the
    // transaction uncommitted.
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;

    // The statement is thread-local to match the per-thread connection, so each thread builds its
    // own key once.
    static thread_local DbStatementKey remove("DELETE FROM camera_property_states WHERE camera_uuid = ?;");
    {
        // The block ends this cursor before any insert cursor on the same transaction is made.
        DbCursor cursor = remove.useInTransaction(transaction);
        cursor.bindText(1, cameraUuid);
        if (!stepCompleted(cursor))
            return false;
    }

    // An empty records vector still commits the delete, leaving the camera with no rows at all.
    static thread_local DbStatementKey insert(
        "INSERT INTO camera_property_states (camera_uuid, property, data) VALUES (?, ?, ?);");
    for (const CameraPropertyStateData& record : records) {
        const Bytes blob = encodeCameraPropertyState(record);
        DbCursor cursor = insert.useInTransaction(transaction);
        cursor.bindText(1, cameraUuid).bindText(2, record.setting).bindBlob(3, blob.span());
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

} // namespace zq
