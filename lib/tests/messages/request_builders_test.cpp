// The window's request builders: exact bytes of one message, and for every builder the member
// table and fields it writes, read back through the verifier.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "api/request_builders.h"
#include "base/string.h"
#include "messages/request_message.h"

namespace {

using zq::RequestBody;

// recordSend takes this lock before it appends to g_sent and advances g_nextId.
std::mutex g_mutex;
// Each message handed to the sender, copied into Bytes in send order.
std::vector<zq::Bytes> g_sent;
// The last id handed out. Reset to 0 in SetUp, so the first send of a test returns 1.
uint64_t g_nextId = 0;

// Installed as the request sender: it keeps a copy of the bytes and returns the next id, which the
// builder passes back to its caller.
uint64_t recordSend(const uint8_t* data, size_t size)
{
    std::lock_guard lock(g_mutex);
    g_sent.emplace_back(data, size);
    return ++g_nextId;
}

class RequestBuildersTest : public ::testing::Test {
protected:
    // Resets the record and installs recordSend. The sender in place before is kept, so TearDown
    // can put it back for later tests.
    void SetUp() override
    {
        g_sent.clear();
        g_nextId = 0;
        m_previous = zq::setRequestSender(recordSend);
    }
    void TearDown() override { zq::setRequestSender(m_previous); }

    // The one message sent since the last call, verified.
    const zq::Request* sent()
    {
        // Exactly one message is expected, so a builder that sends nothing or sends twice fails
        // here.
        EXPECT_EQ(g_sent.size(), 1u);
        if (g_sent.empty())
            return nullptr;
        // The bytes are kept in m_last because the returned Request points into them. They stay
        // valid until the next call replaces them.
        m_last = g_sent.back();
        // Clearing means the next call sees only messages sent after this one.
        g_sent.clear();
        // verifyRequest returns null for bytes that fail verification, which the next line flags.
        const zq::Request* r = zq::verifyRequest(m_last);
        EXPECT_TRUE(r);
        return r;
    }

    zq::RequestSender m_previous = nullptr;
    zq::Bytes m_last;
};

// Maps an absent string to "<absent>", so a comparison can tell an absent field from a present
// empty one.
std::string str(const flatbuffers::String* s)
{
    return s ? s->str() : "<absent>";
}

TEST_F(RequestBuildersTest, CaptureForCameraOneIsExactly40Bytes)
{
    // The returned id is 1 because SetUp reset the counter.
    EXPECT_EQ(zq::sendCapture(1), 1u);
    ASSERT_EQ(g_sent.size(), 1u);
    // The table starts at byte 16. Its vtable has size 10, table size 16 and field offsets 8, 7
    // and 12, which land on the camera, body_type and body offset bytes. Capture's vtable (4, 4)
    // has no fields.
    const std::vector<uint8_t> expected = {
        0x10, 0x00, 0x00, 0x00,                                     // root offset 16
        0x00, 0x00,                                                 // padding
        0x0a, 0x00, 0x10, 0x00, 0x08, 0x00, 0x07, 0x00, 0x0c, 0x00, // Request vtable
        0x0a, 0x00, 0x00, 0x00,                                     // Request: its vtable offset
        0x00, 0x00, 0x00,                                           // padding
        0x02,                                                       // body_type Capture
        0x01, 0x00, 0x00, 0x00,                                     // camera 1
        0x08, 0x00, 0x00, 0x00,                                     // body offset
        0x04, 0x00, 0x04, 0x00,                                     // Capture vtable
        0x04, 0x00, 0x00, 0x00,                                     // Capture: its vtable offset
    };
    EXPECT_EQ(std::vector<uint8_t>(g_sent[0].data(), g_sent[0].data() + g_sent[0].size()), expected);
}

TEST_F(RequestBuildersTest, CameraRequestsCarryTheirCameraOnly)
{
    struct Case {
        const char* name;
        // Each camera builder takes the camera number and returns the sender's id.
        uint64_t (*send)(int32_t);
        RequestBody type;
    };
    const Case cases[] = {
        {"capture", zq::sendCapture, RequestBody::Capture},
        {"autofocus", zq::sendAutofocus, RequestBody::Autofocus},
        {"read card", zq::sendReadCard, RequestBody::ReadCard},
        {"stop card", zq::sendStopCard, RequestBody::StopCard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Camera 3 must be written. Camera 0, sent next, is the scalar default and must be left
        // out.
        c.send(3);
        const zq::Request* r = sent();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body_type(), c.type);
        EXPECT_EQ(r->camera(), 3);
        // The body table is written even though the request has no fields.
        EXPECT_TRUE(r->body()) << "the empty member table is present";
        c.send(0);
        r = sent();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->camera(), 0);
        // The root table is read from m_last, the bytes of the last sent(), to see whether the
        // camera slot exists.
        EXPECT_EQ(
            flatbuffers::GetRoot<flatbuffers::Table>(m_last.data())->GetOptionalFieldOffset(zq::Request::VT_CAMERA), 0)
            << "camera 0 is not written";
    }
}

TEST_F(RequestBuildersTest, EveryBuilderWritesItsMemberTable)
{
    // The empty tag in the middle checks that empty entries are kept, in order.
    const std::vector<std::string> tags = {"a", "", "b"};
    const std::vector<uint32_t> handles = {7, 9};
    const std::string uuid = "0190c0de-0000-7000-8000-000000000001";

    zq::sendSetSetting(2, "aperture", "f2.8");
    const zq::Request* r = sent();
    ASSERT_TRUE(r && r->body_as_SetSetting());
    EXPECT_EQ(r->camera(), 2);
    EXPECT_EQ(str(r->body_as_SetSetting()->setting()), "aperture");
    EXPECT_EQ(str(r->body_as_SetSetting()->value()), "f2.8");
    // sendSetSetting takes only text, so no raw code is written.
    EXPECT_FALSE(r->body_as_SetSetting()->raw());

    zq::sendResync();
    r = sent();
    ASSERT_TRUE(r && r->body_as_Resync());

    // The UTF-16 path is sent as UTF-8, where each é becomes the two bytes C3 A9.
    zq::sendInjectPhoto(1, u"/photos/\u00e9t\u00e9.jpg");
    r = sent();
    ASSERT_TRUE(r && r->body_as_InjectPhoto());
    EXPECT_EQ(str(r->body_as_InjectPhoto()->path()), "/photos/\xc3\xa9t\xc3\xa9.jpg");
    EXPECT_FALSE(r->body_as_InjectPhoto()->bytes());
    EXPECT_FALSE(r->body_as_InjectPhoto()->name());
    // An empty path returns id 0 and records nothing. sent() is not called here, because it
    // expects exactly one message.
    EXPECT_EQ(zq::sendInjectPhoto(1, u""), 0u);
    EXPECT_TRUE(g_sent.empty()) << "an empty path sends nothing";

    zq::sendStartCaptureSession("Studio", tags);
    r = sent();
    ASSERT_TRUE(r && r->body_as_StartCaptureSession());
    EXPECT_EQ(str(r->body_as_StartCaptureSession()->name()), "Studio");
    EXPECT_EQ(zq::toStrings(r->body_as_StartCaptureSession()->tags()), (std::vector<zq::String>{"a", "", "b"}));
    // This builder takes no number or photographer, so number reads 0 and photographer is absent.
    EXPECT_EQ(r->body_as_StartCaptureSession()->number(), 0u);
    EXPECT_FALSE(r->body_as_StartCaptureSession()->photographer());

    struct OneString {
        const char* name;
        uint64_t (*send)(std::string_view);
        RequestBody type;
        // The field has a different name per request (photo, session or source), so each case
        // carries its own accessor.
        const flatbuffers::String* (*field)(const zq::Request*);
    };
    const OneString oneString[] = {
        {"remove photo", zq::sendRemovePhoto, RequestBody::RemovePhoto,
         [](const zq::Request* q) { return q->body_as_RemovePhoto()->photo(); }},
        {"free photo files", zq::sendFreePhotoFiles, RequestBody::FreePhotoFiles,
         [](const zq::Request* q) { return q->body_as_FreePhotoFiles()->photo(); }},
        {"delete photo files", zq::sendDeletePhotoFiles, RequestBody::DeletePhotoFiles,
         [](const zq::Request* q) { return q->body_as_DeletePhotoFiles()->photo(); }},
        {"want download", zq::sendWantDownload, RequestBody::WantDownload,
         [](const zq::Request* q) { return q->body_as_WantDownload()->photo(); }},
        {"stop downloads", zq::sendStopDownloads, RequestBody::StopDownloads,
         [](const zq::Request* q) { return q->body_as_StopDownloads()->photo(); }},
        {"check holders", zq::sendCheckPhotoHolders, RequestBody::CheckPhotoHolders,
         [](const zq::Request* q) { return q->body_as_CheckPhotoHolders()->photo(); }},
        {"current session", zq::sendSetCurrentSession, RequestBody::SetCurrentSession,
         [](const zq::Request* q) { return q->body_as_SetCurrentSession()->session(); }},
        {"stop files", zq::sendStopFiles, RequestBody::StopFiles,
         [](const zq::Request* q) { return q->body_as_StopFiles()->source(); }},
        {"forget file source", zq::sendForgetFileSource, RequestBody::ForgetFileSource,
         [](const zq::Request* q) { return q->body_as_ForgetFileSource()->source(); }},
    };
    for (const OneString& c : oneString) {
        SCOPED_TRACE(c.name);
        // Each builder runs with a uuid and with an empty string. The empty one must be present,
        // so the second expectation can compare it as "".
        for (const std::string& text : {uuid, std::string()}) {
            c.send(text);
            r = sent();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->body_type(), c.type);
            // These requests carry no camera, so the camera reads as 0.
            EXPECT_EQ(r->camera(), 0);
            ASSERT_TRUE(c.field(r)) << "an empty text is written as present and empty";
            EXPECT_EQ(c.field(r)->str(), text);
        }
    }

    struct Tag {
        const char* name;
        uint64_t (*send)(std::string_view, std::string_view);
        RequestBody type;
        zq::TagTarget target;
    };
    const Tag tagCases[] = {
        {"add photo tag", zq::sendAddPhotoTag, RequestBody::AddTag, zq::TagTarget::Photo},
        {"add session tag", zq::sendAddSessionTag, RequestBody::AddTag, zq::TagTarget::Session},
        {"remove photo tag", zq::sendRemovePhotoTag, RequestBody::RemoveTag, zq::TagTarget::Photo},
        {"remove session tag", zq::sendRemoveSessionTag, RequestBody::RemoveTag, zq::TagTarget::Session},
    };
    for (const Tag& c : tagCases) {
        SCOPED_TRACE(c.name);
        c.send(uuid, "portrait");
        r = sent();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->body_type(), c.type);
        const auto* table = static_cast<const flatbuffers::Table*>(r->body());
        // Photo is the default target and is not stored. Session is stored.
        EXPECT_EQ(table->GetOptionalFieldOffset(zq::AddTag::VT_TARGET) != 0, c.target != zq::TagTarget::Photo)
            << "the photo target is the default and is not written";
        // AddTag and RemoveTag have different accessors, so the fields are read in two branches.
        if (c.type == RequestBody::AddTag) {
            EXPECT_EQ(r->body_as_AddTag()->target(), c.target);
            EXPECT_EQ(str(r->body_as_AddTag()->target_uuid()), uuid);
            EXPECT_EQ(str(r->body_as_AddTag()->tag()), "portrait");
        } else {
            EXPECT_EQ(r->body_as_RemoveTag()->target(), c.target);
            EXPECT_EQ(str(r->body_as_RemoveTag()->target_uuid()), uuid);
            EXPECT_EQ(str(r->body_as_RemoveTag()->tag()), "portrait");
        }
    }

    // Rating 0 is left out as the default, and 6 is written unchanged, so the builder does no
    // range check.
    zq::sendSetRating(uuid, 0);
    r = sent();
    ASSERT_TRUE(r && r->body_as_SetRating());
    EXPECT_EQ(static_cast<const flatbuffers::Table*>(r->body())->GetOptionalFieldOffset(zq::SetRating::VT_RATING), 0)
        << "rating 0 is not written";
    zq::sendSetRating(uuid, 6);
    r = sent();
    EXPECT_EQ(r->body_as_SetRating()->rating(), 6) << "ranges are the core's to check";

    zq::sendSetCull(uuid, true);
    r = sent();
    ASSERT_TRUE(r && r->body_as_SetCull());
    EXPECT_TRUE(r->body_as_SetCull()->culled());

    zq::sendSetSyncLevel(3);
    r = sent();
    ASSERT_TRUE(r && r->body_as_SetSyncLevel());
    EXPECT_EQ(r->body_as_SetSyncLevel()->level(), 3);

    zq::sendWantDisplay(uuid, 30);
    r = sent();
    ASSERT_TRUE(r && r->body_as_WantDisplay());
    EXPECT_EQ(r->body_as_WantDisplay()->seconds(), 30u);

    // A negative day count is written as given.
    zq::sendSetTransferHistoryDays(-1);
    r = sent();
    ASSERT_TRUE(r && r->body_as_SetTransferHistoryDays());
    EXPECT_EQ(r->body_as_SetTransferHistoryDays()->days(), -1);

    zq::sendClearTransferHistory();
    r = sent();
    ASSERT_TRUE(r && r->body_as_ClearTransferHistory());

    zq::sendImportCardObjects(4, handles, true, uuid);
    r = sent();
    ASSERT_TRUE(r && r->body_as_ImportCardObjects());
    EXPECT_EQ(r->camera(), 4);
    EXPECT_EQ(std::vector<uint32_t>(r->body_as_ImportCardObjects()->handles()->begin(),
                                    r->body_as_ImportCardObjects()->handles()->end()),
              handles);
    EXPECT_TRUE(r->body_as_ImportCardObjects()->restoreDeleted());
    EXPECT_EQ(str(r->body_as_ImportCardObjects()->session()), uuid);

    // An empty handle list is written as a present vector of size 0, not left out.
    zq::sendRequestCardThumbnails(4, {});
    r = sent();
    ASSERT_TRUE(r && r->body_as_RequestCardThumbnails());
    ASSERT_TRUE(r->body_as_RequestCardThumbnails()->handles()) << "an empty list is written";
    EXPECT_EQ(r->body_as_RequestCardThumbnails()->handles()->size(), 0u);

    zq::sendScanFiles("/media/card", true);
    r = sent();
    ASSERT_TRUE(r && r->body_as_ScanFiles());
    EXPECT_EQ(str(r->body_as_ScanFiles()->source()), "/media/card");
    EXPECT_TRUE(r->body_as_ScanFiles()->card());

    // session "" reads back as "" and not "<absent>", so an empty session is written. The key
    // count of 3 includes the empty tag.
    zq::sendImportFiles("/photos", tags, false, "", true);
    r = sent();
    ASSERT_TRUE(r && r->body_as_ImportFiles());
    const zq::ImportFiles* import = r->body_as_ImportFiles();
    EXPECT_EQ(str(import->source()), "/photos");
    EXPECT_EQ(zq::toStrings(import->keys()).size(), 3u);
    EXPECT_FALSE(import->restoreDeleted());
    EXPECT_EQ(str(import->session()), "");
    EXPECT_TRUE(import->leaveInPlace());

    zq::sendRequestFileThumbnails("/photos", {});
    r = sent();
    ASSERT_TRUE(r && r->body_as_RequestFileThumbnails());
    // As with card thumbnails, the empty key list must be present.
    ASSERT_TRUE(r->body_as_RequestFileThumbnails()->keys());
    EXPECT_EQ(r->body_as_RequestFileThumbnails()->keys()->size(), 0u);
}

TEST_F(RequestBuildersTest, WithoutASenderNothingIsSent)
{
    // With no sender, each builder returns 0 and nothing is recorded. TearDown then restores the
    // earlier sender.
    zq::setRequestSender(nullptr);
    EXPECT_EQ(zq::sendCapture(1), 0u);
    EXPECT_EQ(zq::sendSetRating("x", 1), 0u);
    EXPECT_TRUE(g_sent.empty());
}

} // namespace
