// The virtual backend. Everything but interrupt runs on its backend thread; interrupt, from the
// closing thread, only touches the shared faults.
#include "transport/virtual_backend.h"

#include "base/log.h"
#include "camera/camera_engine.h"
#include "messages/request_message.h"
#include "storage/storage_paths.h"

namespace zq {

namespace {

// Marks the request as handled and carries its status as one byte; handleRequest returns a
// default-constructed result instead for any request whose body is not ControlVirtualCameras.
BackendRequestResult answer(RequestStatus status)
{
    return {static_cast<uint8_t>(status), true};
}

} // namespace

VirtualBackend::VirtualBackend() : m_faults(std::make_shared<VirtualFaults>()) {}

VirtualBackend::~VirtualBackend()
{
    // The faults outlive the backend through the slots opened from them, so they are closed here
    // as well as in interrupt.
    m_faults->close();
}

std::unique_ptr<VirtualBackend> makeVirtualBackend(uint32_t count)
{
    logFormat(ZQ_LOG_INFO, "virtual camera: {} attached - they hold no frames until one is injected", count);
    auto backend = std::make_unique<VirtualBackend>();
    // Slots past VIRTUAL_SLOT_COUNT are not attached, so a count of 100 attaches 64 while the log
    // line above still reports 100.
    for (uint32_t slot = 0; slot < count && slot < VIRTUAL_SLOT_COUNT; ++slot)
        backend->attach(slot, false);
    return backend;
}

void VirtualBackend::attach(uint32_t slot, bool sharedIdentity)
{
    // Attaching a slot that is already attached only updates its shared-identity flag; the arrival
    // itself happens on the next poll.
    m_attached.insert(slot);
    if (sharedIdentity)
        m_sharedIdentity.insert(slot);
    else
        m_sharedIdentity.erase(slot);
}

void VirtualBackend::interrupt()
{
    m_faults->close();
}

void VirtualBackend::poll(TransportBackendSink& sink)
{
    // A slot counts as reported only once the sink answers with a nonzero index; an answer of 0
    // leaves it unreported, so the next poll offers it again.
    for (const uint32_t slot : m_attached) {
        if (m_reported.contains(slot))
            continue;
        const uint32_t index = sink.deviceArrived(VIRTUAL_DEVICE_ID_BASE + slot);
        if (index != 0) {
            m_reported.insert(slot);
            m_slotIndices[slot] = index;
        }
    }
    // Second pass: reported slots that are no longer attached are withdrawn; erasing through the
    // returned iterator keeps the loop valid while m_reported shrinks.
    for (auto it = m_reported.begin(); it != m_reported.end();) {
        const uint32_t slot = *it;
        if (m_attached.contains(slot)) {
            ++it;
            continue;
        }
        // A download delay must not hold up the device thread the sink is about to join.
        if (const auto cancel = m_cancels.find(slot); cancel != m_cancels.end()) {
            m_faults->cancel(*cancel->second);
            m_cancels.erase(cancel);
        }
        sink.deviceGone(VIRTUAL_DEVICE_ID_BASE + slot);
        m_slotIndices.erase(slot);
        it = m_reported.erase(it);
    }
}

std::unique_ptr<TransportDeviceHandler> VirtualBackend::open(uint64_t deviceId)
{
    // The subtraction is unsigned, so an id below the base wraps to a huge value and fails the
    // range check just like an id past the last slot.
    const uint64_t slot64 = deviceId - VIRTUAL_DEVICE_ID_BASE;
    if (slot64 >= VIRTUAL_SLOT_COUNT)
        return nullptr;
    const uint32_t slot = static_cast<uint32_t>(slot64);
    sleepFaultDelay(*m_faults, m_faults->openDelayMs.load());
    // A refused open returns null before a cancel token is stored, so m_cancels keeps only slots
    // that really opened.
    if (VirtualFaults::consume(m_faults->failOpen)) {
        logFormat(ZQ_LOG_INFO, "virtual camera: slot {} refused to open", slot);
        return nullptr;
    }
    const String nodeUuid = m_sharedIdentity.contains(slot) ? String() : storageNodeUuid();
    auto cancel = std::make_shared<FaultDelayCancel>();
    // Reopening a slot replaces its cancel token, so poll cancels only the delay of the latest
    // open.
    m_cancels[slot] = cancel;
    auto driver =
        std::make_unique<CameraVirtualDriver>(std::make_unique<VirtualSlot>(m_faults, cancel), slot, nodeUuid);
    return std::make_unique<CameraEngine>(std::move(driver));
}

BackendRequestResult VirtualBackend::handleRequest(const uint8_t* data, size_t size)
{
    const Bytes bytes(data, size);
    const Request* request = verifyRequest(bytes);
    if (!request || request->body_type() != RequestBody::ControlVirtualCameras)
        return {};
    const ControlVirtualCameras* body = request->body_as_ControlVirtualCameras();
    if (!body)
        return answer(RequestStatus::Failed);

    switch (body->action()) {
    case VirtualCameraAction::Attach: {
        const uint32_t count = body->count();
        const bool flag = body->flag();
        std::vector<uint32_t> eligible;
        for (uint32_t slot = 0; slot < VIRTUAL_SLOT_COUNT; ++slot) {
            if (m_attached.contains(slot))
                continue;
            // A slot that is detached but not yet withdrawn by poll is eligible only if its
            // identity flag matches the request; free unreported slots are always eligible.
            // Example: slots 0 and 1 attached and a count of 2 attaches slots 2 and 3.
            if (!m_reported.contains(slot) || m_sharedIdentity.contains(slot) == flag)
                eligible.push_back(slot);
        }
        // All or nothing: no slot is attached when fewer are eligible than asked for.
        if (count > eligible.size()) {
            logFormat(ZQ_LOG_WARNING, "virtual camera: asked for {} more, room for {}", count, eligible.size());
            return answer(RequestStatus::Failed);
        }
        for (uint32_t i = 0; i < count; ++i)
            attach(eligible[i], flag);
        return answer(RequestStatus::Ok);
    }
    case VirtualCameraAction::Detach: {
        const int32_t camera = request->camera();
        // Camera 0 detaches every slot; otherwise camera is matched against the indices the sink
        // handed out at arrival. Either way the departure is reported by the next poll.
        if (camera == 0) {
            m_attached.clear();
            return answer(RequestStatus::Ok);
        }
        for (const auto& [slot, index] : m_slotIndices) {
            if (static_cast<int64_t>(index) == camera) {
                m_attached.erase(slot);
                return answer(RequestStatus::Ok);
            }
        }
        return answer(RequestStatus::Failed);
    }
    case VirtualCameraAction::SetFaults:
        // Each fault is stored on its own, so a device thread may briefly see some new values
        // beside old ones.
        m_faults->failOpen.store(body->failOpen());
        m_faults->openDelayMs.store(body->openDelayMs());
        m_faults->failDownload.store(body->failDownload());
        m_faults->downloadDelayMs.store(body->downloadDelayMs());
        return answer(RequestStatus::Ok);
    default:
        return answer(RequestStatus::Failed);
    }
}

} // namespace zq
