// The numbers behind the named codes the core and the window share. They are stored in libraries
// and sent between the two, so a renumbered name would misread every message and row made before.
#include <gtest/gtest.h>

#include <string_view>

#include "db/library_codes.h"
#include "event_generated.h"
#include "request_generated.h"
#include "zqlib.h"

namespace {

// Turns any enum into unsigned, so codes of different enum types fit in one Case table next to
// plain integer constants.
template <typename E> constexpr unsigned number(E code)
{
    return static_cast<unsigned>(code);
}

TEST(NamedCodes, KeepTheNumbersStoredAndSentBefore)
{
    // value is what the name compiles to now; stored is the number that must stay fixed.
    struct Case {
        const char* name;
        unsigned value;
        unsigned stored;
    };
    using zq::DbTable;
    // Only the listed names are pinned. No close reason is checked at 2 and no tag target at 1, so
    // those numbers are not covered here.
    const Case cases[] = {
        {"close: removed", number(zq::CameraCloseReason::Removed), 0},
        {"close: stopped answering", number(zq::CameraCloseReason::StoppedAnswering), 1},
        {"close: open failed", number(zq::CameraCloseReason::OpenFailed), 3},
        {"close: handler failed", number(zq::CameraCloseReason::HandlerFailed), 4},
        {"table: none", number(DbTable::None), 0},
        {"table: camera models", number(DbTable::CameraModels), 1},
        {"table: cameras", number(DbTable::Cameras), 2},
        {"table: camera seqnums", number(DbTable::CameraSeqnums), 3},
        {"table: photos", number(DbTable::Photos), 4},
        {"table: ratings", number(DbTable::Ratings), 5},
        {"table: renditions", number(DbTable::Renditions), 6},
        {"table: camera property states", number(DbTable::CameraPropertyStates), 7},
        {"table: nodes", number(DbTable::Nodes), 8},
        {"table: capture sessions", number(DbTable::CaptureSessions), 9},
        {"table: tags", number(DbTable::Tags), 10},
        {"table: photo sessions", number(DbTable::PhotoSessions), 11},
        {"table: pull wanted", number(DbTable::PullWanted), 12},
        {"table: account devices", number(DbTable::AccountDevices), 13},
        {"table: photo histograms", number(DbTable::PhotoHistograms), 14},
        {"table: library", number(DbTable::Library), 15},
        {"table: transfers", number(DbTable::Transfers), 16},
        {"table: rendition releases", number(DbTable::RenditionReleases), 17},
        {"table: photo holders", number(DbTable::PhotoHolders), 18},
        {"table: imports", number(DbTable::Imports), 19},
        {"tag target: photo", number(zq::TagTarget::Photo), 0},
        {"tag target: session", number(zq::TagTarget::Session), 2},
        {"virtual cameras: attach", number(zq::VirtualCameraAction::Attach), 0},
        {"virtual cameras: detach", number(zq::VirtualCameraAction::Detach), 1},
        {"virtual cameras: set faults", number(zq::VirtualCameraAction::SetFaults), 2},
        {"origin: unknown", number(zq::PhotoOrigin::Unknown), 0},
        {"origin: capture", number(zq::PhotoOrigin::Capture), 1},
        {"origin: camera card", number(zq::PhotoOrigin::CameraCard), 2},
        {"origin: card reader", number(zq::PhotoOrigin::CardReader), 3},
        {"origin: folder", number(zq::PhotoOrigin::Folder), 4},
        {"transport: USB cameras", ZQ_TRANSPORT_USB, 0},
        {"transport: no backends", ZQ_TRANSPORT_NO_BACKENDS, 1},
        {"transport: virtual camera", ZQ_TRANSPORT_VIRTUAL_CAMERA, 2},
    };
    // The case name goes into the failure message, so a renumbered code reports which name moved.
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.stored) << c.name;

    // The kind words app/queries.sql and the migrations spell in SQL.
    EXPECT_EQ(zq::RENDITION_ORIGINAL, std::string_view("original"));
    // Comparing against std::string_view checks the characters, not the pointer. Three of the four
    // kind words share the "original-" prefix, so a match on the prefix alone would not be enough.
    EXPECT_EQ(zq::RENDITION_PREVIEW, std::string_view("original-preview"));
    EXPECT_EQ(zq::RENDITION_THUMBNAIL, std::string_view("original-thumbnail"));
    EXPECT_EQ(zq::RENDITION_DISPLAY, std::string_view("original-display"));
}

} // namespace
