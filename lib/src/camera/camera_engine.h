// The camera engine: the transport's handler of one connected camera. It identifies and records
// the camera, answers its requests, and turns what the driver announces into photos, stored files
// and renditions. Everything runs on the camera's device thread; busySince alone is read from the
// backend thread and touches nothing but the driver.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/string.h"
#include "base/thread_owner.h"
#include "camera/camera_context.h"
#include "camera/camera_driver.h"
#include "camera/camera_property_states.h"
#include "camera/card_work.h"
#include "camera/device_handler.h"
#include "event_generated.h"
#include "storage/renditions.h"
#include "storage/storage_paths.h"

namespace zq {

struct Request;
struct ImportCardObjects;

// The id of the storage-mode setting the engine sends at connect; never reported.
constexpr uint64_t ENGINE_STORAGE_MODE_REQUEST = 0x8000000000000001ull;
// How often a camera that could not be identified is tried again.
constexpr int64_t CONNECT_RETRY_NS = 2'000'000'000;

// Driver outcome to the RequestStatus of a RequestDone; unknown outcomes are failures.
uint8_t requestStatusOf(DriverOutcome outcome);

class CameraEngine final : public TransportDeviceHandler {
public:
    // cardSliceNs: how long one turn of card work may last; tests shorten it to one step a turn.
    explicit CameraEngine(std::unique_ptr<CameraDriver> driver, int64_t cardSliceNs = CARD_SLICE_NS);
    ~CameraEngine() override;

    void start(uint32_t deviceIndex) override;
    void handleRequest(const RouterMessage& message) override;
    TransportTickResult tick(int64_t steadyNowNs) override;
    int64_t busySince() override;

private:
    std::optional<String> identify(uint32_t deviceIndex, bool retry = false);
    void retryConnect(int64_t steadyNowNs);
    void refreshSettings();
    // May mark the event's file as its shot's preview, when it completes a photo that waits.
    std::optional<PhotoRow> recordPhoto(CameraDriverEvent& event);
    std::optional<PhotoRow> photoAwaitingFile(CameraDriverEvent& event);
    void checkNamingRule(const PhotoRow& photo, const CameraDriverEvent& event);
    void download(const PhotoRow& photo, const CameraDriverEvent& event);
    bool storeObject(const PhotoRow& photo, StoredPhotoFile file, bool capture);

    // Card reading (camera_engine_card.cpp).
    void handleCardRequest(uint64_t requestId, const Request& request);
    void queueCardImport(uint64_t requestId, const ImportCardObjects* body);
    void stopCard(uint64_t requestId);
    bool cardWork(int64_t deadlineSteadyNs);
    void endCardAccess();
    void abortCardWork(uint8_t status);
    void cardListStep();
    void finishCardListing(bool ok);
    void setCardSourceState(const char* state);
    void cardImportStep();
    CardObjectStart startCardObject(uint32_t handle, bool isOriginal, const PhotoRow& photo);
    void finishCardImportJob(bool ok);
    void failCardImportJob();
    void cardThumbnailStep();
    bool cardHandleStillNames(const ImportObjectRow& row);
    String cardSource() const { return cameraSourceKey(m_cameraUuid); }
    void complete(uint64_t id, uint8_t status);
    void releaseConnectedMark();
    void post(EventKind kind, uint64_t value = 0, RequestStatus status = RequestStatus::Ok,
              DbTable detail = DbTable::None);

    // Every member below belongs to the device thread; the first entry point called takes it
    // (construction may happen on the backend thread).
    ThreadOwner m_deviceThread;
    std::unique_ptr<CameraDriver> m_driver;
    uint32_t m_cameraNumber = 0;
    String m_cameraUuid;
    String m_storageRoot;
    std::optional<CameraMark> m_connectedMark;
    bool m_givenUp = false;
    // A camera whose connect failed (switched off, busy, a failed handshake) is tried again while
    // it stays plugged in.
    bool m_identified = false;
    int64_t m_nextConnectNs = 0;
    std::set<uint64_t> m_settingRequests;
    std::set<uint64_t> m_pendingRequests;
    std::vector<RequestCompletion> m_completions;
    bool m_exifShutterCountDone = false;
    String m_lastRenditionPhoto;
    // Shot groups whose first file went to a photo waiting since a cut-off download.
    std::map<uint64_t, PhotoRow> m_groupsAwaitingFiles;

    int64_t m_cardSliceNs = CARD_SLICE_NS;
    std::unique_ptr<CardWork> m_card;
    bool m_cardAccessOpen = false;
    // Handles come from a listing made in this session: no need to check them again.
    bool m_cardListedHere = false;
};

} // namespace zq
