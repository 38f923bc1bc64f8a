// Nikon's vendor operations and the event-list reader. Device thread only.
#include "camera/ptp/makers/nikon_operations.h"

#include "base/log.h"
#include "ptp/ptp_buffer.h"

namespace zq {

namespace {

// Bytes per record: a UINT16 code followed by a UINT32 parameter.
constexpr size_t EVENT_RECORD_BYTES = 6;

// Reduces a transaction's result to its response code, keeping "no answer" apart from every code
// so callers can tell a lost exchange from a refusal.
std::optional<uint16_t> codeOf(const std::optional<PtpResponse>& response)
{
    return response ? std::optional<uint16_t>(response->code) : std::nullopt;
}

} // namespace

std::vector<PtpNikonEvent> nikonReadEventList(std::span<const uint8_t> payload)
{
    std::vector<PtpNikonEvent> out;
    // Fewer than 2 bytes cannot hold the count, so an empty list is returned rather than reading
    // past the payload.
    if (payload.size() < 2)
        return out;
    PtpReader reader(payload);
    const uint16_t count = reader.readU16();
    // At most 65535 records of 6 bytes: the data bounds the loop and the reserve.
    out.reserve(std::min<size_t>(count, reader.remaining() / EVENT_RECORD_BYTES));
    // Both bounds hold: for example, a count of 5 with 20 bytes after the count yields 3 records,
    // and the 2 trailing bytes are ignored.
    for (uint16_t i = 0; i < count && reader.remaining() >= EVENT_RECORD_BYTES; ++i) {
        PtpNikonEvent e;
        e.code = reader.readU16();
        e.param = reader.readU32();
        out.push_back(e);
    }
    return out;
}

std::optional<uint16_t> nikonInitiateCaptureRecInSdram(PtpSession& session)
{
    return codeOf(session.execute(NIKON_OC_CAPTURE_REC_IN_SDRAM, {0xFFFFFFFFu}));
}

std::optional<uint16_t> nikonAfDrive(PtpSession& session)
{
    return codeOf(session.execute(NIKON_OC_AF_DRIVE));
}

std::optional<uint16_t> nikonChangeCameraMode(PtpSession& session)
{
    return codeOf(session.execute(NIKON_OC_CHANGE_CAMERA_MODE, {0u}));
}

std::optional<uint16_t> nikonDeleteImagesInSdram(PtpSession& session, uint32_t handle)
{
    return codeOf(session.execute(NIKON_OC_DELETE_IMAGES_IN_SDRAM, {handle}));
}

std::optional<std::vector<PtpNikonEvent>> nikonGetEvent(PtpSession& session)
{
    const std::optional<PtpResponse> response = session.executeRead(NIKON_OC_GET_EVENT);
    // A refusal, a missing data phase and no answer all give none, so a caller cannot tell them
    // apart from the result.
    if (!response || response->code != PTP_RC_OK || !response->hasData())
        return std::nullopt;
    return nikonReadEventList(response->payload());
}

std::optional<uint16_t> nikonDeviceReady(PtpSession& session)
{
    return codeOf(session.execute(NIKON_OC_DEVICE_READY));
}

std::optional<uint16_t> nikonInitiateCaptureRecInMedia(PtpSession& session, uint32_t mediaCode)
{
    // 0xFFFFFFFE: release without a focus run of the body's own.
    return codeOf(session.execute(NIKON_OC_CAPTURE_REC_IN_MEDIA, {0xFFFFFFFEu, mediaCode}));
}

String nikonResponseText(std::optional<uint16_t> answer, const PtpProfile& profile)
{
    if (!answer)
        return String("no answer");
    // Out-of-focus is named here before the profile lookup, so it reads the same whatever names
    // the profile holds.
    if (*answer == NIKON_RC_OUT_OF_FOCUS)
        return String("OutOfFocus (0xA002)");
    const String name = profile.responseName(*answer);
    if (!name.empty())
        return String(fmt::format("{} (0x{:04X})", name, *answer));
    return String(fmt::format("0x{:04X}", *answer));
}

} // namespace zq
