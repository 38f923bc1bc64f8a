// Where each request type runs: the one table the dispatcher and the router both read.
// Constant data; any thread.
#pragma once

#include <array>
#include <utility>

#include "request_generated.h"

namespace zq {

enum class RequestClass : uint8_t {
    None,    // no body, or a type this core does not know: refused
    Library, // answered at once on the caller's thread
    Device,  // queued to the devices' endpoints (every device, or the one the request names)
    Backend, // queued to every backend's endpoint
};

// Every type of the request union appears exactly once (checked by a test against the schema).
inline constexpr std::array<std::pair<RequestBody, RequestClass>, 34> REQUEST_CLASSES{{
    {RequestBody::RescanDevices, RequestClass::Backend},
    {RequestBody::Capture, RequestClass::Device},
    {RequestBody::SetSetting, RequestClass::Device},
    {RequestBody::Resync, RequestClass::Library},
    {RequestBody::InjectPhoto, RequestClass::Device},
    {RequestBody::StartCaptureSession, RequestClass::Library},
    {RequestBody::RemovePhoto, RequestClass::Library},
    {RequestBody::DeleteCaptureSession, RequestClass::Library},
    {RequestBody::ForgetCamera, RequestClass::Library},
    {RequestBody::FreePhotoFiles, RequestClass::Library},
    {RequestBody::DeletePhotoFiles, RequestClass::Library},
    {RequestBody::RemoveTag, RequestClass::Library},
    {RequestBody::SetRating, RequestClass::Library},
    {RequestBody::SetCull, RequestClass::Library},
    {RequestBody::SetSyncLevel, RequestClass::Library},
    {RequestBody::WantDownload, RequestClass::Library},
    {RequestBody::ControlVirtualCameras, RequestClass::Backend},
    {RequestBody::Autofocus, RequestClass::Device},
    {RequestBody::WantDisplay, RequestClass::Library},
    {RequestBody::StopDownloads, RequestClass::Library},
    {RequestBody::SetTransferHistoryDays, RequestClass::Library},
    {RequestBody::ClearTransferHistory, RequestClass::Library},
    {RequestBody::CheckPhotoHolders, RequestClass::Library},
    {RequestBody::AddTag, RequestClass::Library},
    {RequestBody::SetCurrentSession, RequestClass::Library},
    {RequestBody::ReadCard, RequestClass::Device},
    {RequestBody::ImportCardObjects, RequestClass::Device},
    {RequestBody::RequestCardThumbnails, RequestClass::Device},
    {RequestBody::StopCard, RequestClass::Device},
    {RequestBody::ScanFiles, RequestClass::Library},
    {RequestBody::ImportFiles, RequestClass::Library},
    {RequestBody::RequestFileThumbnails, RequestClass::Library},
    {RequestBody::StopFiles, RequestClass::Library},
    {RequestBody::ForgetFileSource, RequestClass::Library},
}};

// None for NONE and for any number the table does not list.
constexpr RequestClass requestClassOf(RequestBody type)
{
    for (const auto& [listed, requestClass] : REQUEST_CLASSES) {
        if (listed == type)
            return requestClass;
    }
    return RequestClass::None;
}

} // namespace zq
