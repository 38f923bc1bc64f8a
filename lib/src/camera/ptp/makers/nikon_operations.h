// Nikon's vendor PTP operations, one wrapper per operation over the session, the reader of the
// body's event list and the words for its answers. Device thread only; nothing here keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/string.h"
#include "ptp/ptp_profile.h"
#include "ptp/ptp_session.h"

namespace zq {

constexpr uint16_t NIKON_OC_CAPTURE_REC_IN_SDRAM = 0x90C0;
constexpr uint16_t NIKON_OC_AF_DRIVE = 0x90C1;
constexpr uint16_t NIKON_OC_CHANGE_CAMERA_MODE = 0x90C2;
constexpr uint16_t NIKON_OC_DELETE_IMAGES_IN_SDRAM = 0x90C3;
constexpr uint16_t NIKON_OC_GET_EVENT = 0x90C7;
constexpr uint16_t NIKON_OC_DEVICE_READY = 0x90C8;
constexpr uint16_t NIKON_OC_CAPTURE_REC_IN_MEDIA = 0x9207;

constexpr uint16_t NIKON_EC_OBJECT_ADDED_IN_SDRAM = 0xC101;
constexpr uint16_t NIKON_EC_CAPTURE_COMPLETE_REC_IN_SDRAM = 0xC102;

constexpr uint16_t NIKON_RC_OUT_OF_FOCUS = 0xA002;
constexpr uint16_t PTP_RC_DEVICE_BUSY = 0x2019;

constexpr uint16_t NIKON_DPC_RECORDING_MEDIA = 0xD10B;
constexpr uint16_t NIKON_DPC_APPLICATION_MODE = 0xD1F0;
constexpr uint16_t PTP_DPC_IMAGE_SIZE = 0x5003;
constexpr uint16_t PTP_DPC_COMPRESSION_SETTING = 0x5004;

// One record of the event list: its code and its one parameter.
struct PtpNikonEvent {
    uint16_t code = 0;
    uint32_t param = 0;
};

// Records of the event list's payload (after the container header): a UINT16 count, then per
// record a UINT16 code and a UINT32 parameter. Reading stops where fewer than 6 bytes remain, so
// a count larger than the data gives only the records present.
std::vector<PtpNikonEvent> nikonReadEventList(std::span<const uint8_t> payload);

std::optional<uint16_t> nikonInitiateCaptureRecInSdram(PtpSession& session);
std::optional<uint16_t> nikonAfDrive(PtpSession& session);
std::optional<uint16_t> nikonChangeCameraMode(PtpSession& session);
// `handle` 0 drops every image in the body's memory.
std::optional<uint16_t> nikonDeleteImagesInSdram(PtpSession& session, uint32_t handle);
// The event list; none unless the answer is OK with a data phase.
std::optional<std::vector<PtpNikonEvent>> nikonGetEvent(PtpSession& session);
std::optional<uint16_t> nikonDeviceReady(PtpSession& session);
std::optional<uint16_t> nikonInitiateCaptureRecInMedia(PtpSession& session, uint32_t mediaCode);

// "no answer", "OutOfFocus (0xA002)", the profile's name with the code, or the bare code.
String nikonResponseText(std::optional<uint16_t> answer, const PtpProfile& profile);

} // namespace zq
