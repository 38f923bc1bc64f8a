// The vendor operations of Sigma bodies in Camera Control mode: one thin function per operation
// over the device's session, decoding answers with the Sigma dataset readers. No retries, no
// waits, no logs of their own. Device thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ptp/ptp_session.h"
#include "ptp/sigma_datasets.h"

namespace zq {

constexpr uint16_t SIGMA_OC_GET_DATA_GROUP[SIGMA_DATA_GROUPS] = {0x9012, 0x9013, 0x9014, 0x9023, 0x9027};
constexpr uint16_t SIGMA_OC_SET_DATA_GROUP[SIGMA_DATA_GROUPS] = {0x9016, 0x9017, 0x9018, 0x9024, 0x9028};
constexpr uint16_t SIGMA_OC_GET_CAPT_STATUS = 0x9015;
constexpr uint16_t SIGMA_OC_SNAP_COMMAND = 0x901B;
constexpr uint16_t SIGMA_OC_CLEAR_IMAGE_DB_SINGLE = 0x901C;
constexpr uint16_t SIGMA_OC_GET_PICTURE = 0x9022;
constexpr uint16_t SIGMA_OC_GET_CAM_STATUS2 = 0x902C;
constexpr uint16_t SIGMA_OC_GET_PICT_FILE_INFO2 = 0x902D;
constexpr uint16_t SIGMA_OC_CLOSE_APPLICATION = 0x902F;
constexpr uint16_t SIGMA_OC_GET_IFD_9030 = 0x9030;
constexpr uint16_t SIGMA_OC_GET_IFD_9031 = 0x9031;
constexpr uint16_t SIGMA_OC_SET_IFD_9032 = 0x9032;
constexpr uint16_t SIGMA_OC_GET_STILL_CINE = 0x9033;
constexpr uint16_t SIGMA_OC_SET_STILL_CINE = 0x9034;
constexpr uint16_t SIGMA_OC_CONFIG_API = 0x9035;
constexpr uint16_t SIGMA_OC_GET_CAM_OP_PERMISSION = 0x9039;
constexpr uint16_t SIGMA_OC_SET_CAM_OP_PERMISSION = 0x903A;

constexpr uint16_t PTP_RC_DEVICE_BUSY = 0x2019;

// A picture read: present whenever the body answered with a code, with or without data.
struct SigmaChunkResult {
    uint32_t dataLength = 0;
    uint16_t code = 0;
    bool more = false;
};

using SigmaChunkSink = std::function<void(std::span<const uint8_t>)>;

// Group index 0 to 4 is DataGroup 1 to 5; any other index is DataGroup 1.
std::optional<SigmaDataGroup> sigmaGetDataGroup(PtpSession& session, unsigned group);
std::optional<uint16_t> sigmaSetDataGroup(PtpSession& session, unsigned group, const SigmaDataGroup& values);
std::optional<SigmaCaptStatus> sigmaGetCaptStatus(PtpSession& session, uint8_t imageId);
std::optional<uint16_t> sigmaSnapCommand(PtpSession& session, uint8_t mode);
std::optional<uint16_t> sigmaClearImageDBSingle(PtpSession& session, uint8_t imageId);
std::optional<SigmaChunkResult> sigmaGetPictureChunk(PtpSession& session, uint32_t address, uint32_t offset,
                                                     uint32_t length, const SigmaChunkSink& sink);
std::optional<SigmaCamStatus2> sigmaGetCamStatus2(PtpSession& session);
std::optional<std::vector<SigmaPictFileRecord>> sigmaGetPictFileInfo2(PtpSession& session);
std::optional<uint16_t> sigmaCloseApplication(PtpSession& session);
std::optional<SigmaIfd> sigmaGetIfd9030(PtpSession& session);
std::optional<SigmaIfd> sigmaGetIfd9031(PtpSession& session);
std::optional<uint16_t> sigmaSetIfd9032(PtpSession& session, std::span<const SigmaIfdEntry> entries);
std::optional<SigmaIfd> sigmaGetStillCineMode(PtpSession& session);
std::optional<uint16_t> sigmaSetStillCineMode(PtpSession& session, std::span<const SigmaIfdEntry> entries);
std::optional<SigmaConfigApi> sigmaConfigApi(PtpSession& session);
std::optional<uint8_t> sigmaGetCamOpPermission(PtpSession& session);
std::optional<uint16_t> sigmaSetCamOpPermission(PtpSession& session, uint8_t mode);

// One entry of type 1 (a byte) with count 1, as the driver writes its single-value IFDs.
SigmaIfdEntry sigmaByteEntry(uint16_t tag, uint8_t value);

} // namespace zq
