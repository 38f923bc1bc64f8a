// The memo of accepted bodies against the test server's account model: one library pushed with the
// memo to one server and in full to another leaves both holding the same records. Test thread
// only; the servers answer on their own threads.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db_cameras.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "db/library_codes.h"
#include "net/http_client.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"
#include "support/test_accounts.h"
#include "support/test_server.h"
#include "sync/push_bodies.h"
#include "sync/push_memo.h"
#include "sync/push_operations.h"
#include "sync/sync_context.h"

namespace {

using zq::String;
using zq::TagTarget;
using zqtest::dbExec;
using zqtest::TestServer;

const char* const ACCOUNT = "acct-1";

class PushMemoServer : public zqtest::LibraryFixture {
protected:
    // Two cameras of two models; three sessions, one of them kept by another account on every
    // server; photos in turn on each camera and in each session (every fifth in none), each with
    // its three renditions and a histogram, every other one rated, every third tagged.
    void seedLibrary()
    {
        const std::vector<String> cameras = {zq::dbCameraUpsert({"", "Canon", "EOS R5"}, "41").value_or(String()),
                                             zq::dbCameraUpsert({"", "Nikon", "Z 8"}, "42").value_or(String())};
        for (const char* name : {"Wedding", "Studio", "Borrowed"}) {
            m_sessions.push_back(zq::dbCaptureSessionCreate({"", 0, name, "Ana", 5000, 0}).value_or(String()));
            ASSERT_FALSE(m_sessions.back().empty());
        }
        ASSERT_TRUE(zq::dbTagAdd(TagTarget::Session, m_sessions[0], "june", 5100));
        const std::string thumbnail = (m_dir / "thumb.jpg").string();
        zqtest::writeFile(thumbnail, {0xff, 0xd8, 0x01, 0x02, 0xff, 0xd9});
        for (int i = 0; i < 24; ++i) {
            zq::PhotoRow row;
            row.cameraUuid = cameras[i % 2];
            row.cameraFilename = "IMG_" + std::to_string(1000 + i) + ".CR3";
            row.capturedAt = 1'700'000'000'000'000 + i;
            row.width = 6000;
            row.height = 4000;
            const std::optional<zq::PhotoRow> recorded = zq::dbPhotoRecord(row);
            ASSERT_TRUE(recorded);
            const std::optional<String> photo = recorded->uuid;
            if (i % 5 != 0) {
                ASSERT_TRUE(zq::dbPhotoSessionSet({*photo, m_sessions[i % 3], 6000 + i}));
            }
            for (std::string_view kind : {zq::RENDITION_ORIGINAL, zq::RENDITION_THUMBNAIL, zq::RENDITION_DISPLAY}) {
                zq::RenditionRow rendition;
                rendition.photoUuid = *photo;
                rendition.kind = kind;
                rendition.byteSize = 6;
                rendition.path =
                    kind == zq::RENDITION_THUMBNAIL ? thumbnail : (m_dir / row.cameraFilename.str()).string();
                ASSERT_TRUE(zq::dbRenditionInsert(rendition));
            }
            std::vector<uint32_t> counts(zq::HISTOGRAM_BINS, 0);
            counts[i] = 1;
            ASSERT_TRUE(zq::dbHistogramRecord({*photo, 1, counts, counts, counts, counts}));
            if (i % 2 == 0) {
                ASSERT_TRUE(zq::dbRatingSet({*photo, i % 6, 7000 + i, 0, 0}));
            }
            if (i % 3 == 0) {
                ASSERT_TRUE(zq::dbTagAdd(TagTarget::Photo, *photo, "keeper", 7000 + i));
            }
        }
        m_cameras = cameras;
    }

    // A server with the account and this computer's device; the third session is another
    // account's there already.
    std::string prepare(TestServer& server)
    {
        server.accounts().addAccount(ACCOUNT);
        server.accounts().addAccount("acct-other");
        const std::string other = server.accounts().addDevice("acct-other", "0190a8e0-0000-7000-8000-0000000000e2");
        const std::unique_ptr<zq::HttpClient> client = zq::makeHttpClient();
        const String borrowed =
            zq::captureSessionJson(zq::dbCaptureSessionGet(m_sessions[2]).value(), std::vector<String>());
        const std::optional<zq::HttpResponse> claimed =
            client->postJson(server.baseUrl() + "/capture-sessions", borrowed.view(), other);
        EXPECT_TRUE(claimed && claimed->status == 200);
        return server.accounts().addDevice(ACCOUNT, "0190a8e0-0000-7000-8000-0000000000e1", "Studio");
    }

    // The whole library as an open queues it, after each camera's presence; the posts it took.
    size_t push(TestServer& server, zq::PushMemo* memo)
    {
        const std::string token = prepare(server);
        const size_t before = server.journal().size();
        const std::unique_ptr<zq::HttpClient> client = zq::makeHttpClient();
        const zq::PushContext ctx{*client, String(server.baseUrl()), String(token), {}, {}, {}, memo};
        std::vector<zq::PushItem> items;
        for (const String& camera : m_cameras)
            items.push_back({zq::PushKind::CameraPresence, camera, 0});
        for (const zq::PushItem& item : zq::readUnsent().items)
            items.push_back(item);
        for (const zq::PushItem& item : items) {
            const zq::PushOutcome outcome = zq::runPushItem(ctx, item);
            EXPECT_TRUE(outcome == zq::PushOutcome::Sent || outcome == zq::PushOutcome::HeldByOtherAccount)
                << "kind " << int(item.kind) << " " << item.uuid.view() << " row " << item.row;
        }
        // Cameras with a counter are always among the unsent work: counters carry no stamp.
        for (const zq::PushItem& item : zq::readUnsent().items)
            EXPECT_EQ(item.kind, zq::PushKind::Camera) << "a record was left unsent: kind " << int(item.kind);
        return server.journal().size() - before;
    }

    std::vector<String> m_cameras;
    std::vector<String> m_sessions;
};

TEST_F(PushMemoServer, LibraryPushedWithTheMemoLeavesTheServerAsTheFullCascadesDo)
{
    seedLibrary();
    TestServer withMemo;
    TestServer inFull;
    zq::PushMemo memo;
    const size_t memoPosts = push(withMemo, &memo);
    // Every record unsent again, as the library stood before the first push.
    for (const char* table :
         {"photos", "renditions", "capture_sessions", "photo_sessions", "tags", "ratings", "photo_histograms"})
        ASSERT_TRUE(dbExec(std::string("UPDATE ") + table + " SET synced_at = 0 WHERE true;"));
    const size_t fullPosts = push(inFull, nullptr);
    std::cout << "POSTs for the library: " << memoPosts << " with the memo, " << fullPosts << " in full\n";
    EXPECT_LE(memoPosts, fullPosts);

    zqtest::TestAccounts& a = withMemo.accounts();
    zqtest::TestAccounts& b = inFull.accounts();
    EXPECT_EQ(a.recordKeys(ACCOUNT, "/photos").size(), 24u);
    EXPECT_EQ(a.recordKeys(ACCOUNT, "/camera-seqnums").size(), 2u);
    for (const char* path :
         {"/camera-models", "/cameras", "/camera-seqnums", "/nodes", "/photos", "/photo-sessions", "/ratings",
          "/photo-histograms", "/renditions", "/rendition-releases", "/capture-sessions", "/tags"}) {
        SCOPED_TRACE(path);
        const std::vector<std::string> keys = a.recordKeys(ACCOUNT, path);
        ASSERT_EQ(keys, b.recordKeys(ACCOUNT, path));
        for (const std::string& key : keys)
            EXPECT_EQ(a.record(ACCOUNT, path, key), b.record(ACCOUNT, path, key)) << key;
    }
    for (const std::string& key : a.recordKeys(ACCOUNT, "/renditions")) {
        const std::string photo = key.substr(0, key.find('|'));
        const std::string kind = key.substr(key.find('|') + 1);
        EXPECT_EQ(a.fileBytes(ACCOUNT, photo, kind), b.fileBytes(ACCOUNT, photo, kind)) << key;
    }
}

} // namespace
