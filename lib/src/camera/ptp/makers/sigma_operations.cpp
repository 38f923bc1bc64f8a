// Sigma vendor operations: parameters and data phases built here, answers decoded by the dataset
// readers. Device thread only; nothing kept between calls.
#include "camera/ptp/makers/sigma_operations.h"

namespace zq {

namespace {

const SigmaGroupWidths& widthsOf(unsigned group)
{
    return SIGMA_GROUP_WIDTHS[group < SIGMA_DATA_GROUPS ? group : 0];
}

// The data phase of an OK answer, or nothing.
std::optional<std::span<const uint8_t>> dataOf(const std::optional<PtpResponse>& r)
{
    // Any non-OK code, busy included, is dropped here just like a missing answer or an empty data
    // phase, so the readers built on this cannot tell these cases apart.
    if (!r || r->code != PTP_RC_OK || !r->hasData())
        return std::nullopt;
    return r->payload();
}

// Keeps every response code, not only OK, so write callers must compare it with PTP_RC_OK
// themselves; nothing comes back only when the session gave no response at all.
std::optional<uint16_t> codeOf(const std::optional<PtpResponse>& r)
{
    return r ? std::optional<uint16_t>(r->code) : std::nullopt;
}

// Runs one read operation and passes its data phase to the decoder. The return type is the
// decoder's own, which must be an optional so that nullopt converts to it. A failed read yields
// nothing before decoding, and a decoder's empty result passes through unchanged.
template <typename Read>
auto readIn(PtpSession& session, uint16_t code, std::initializer_list<uint32_t> params, Read read)
    -> decltype(read(std::span<const uint8_t>()))
{
    const std::optional<PtpResponse> r = session.executeRead(code, params);
    const auto data = dataOf(r);
    if (!data)
        return std::nullopt;
    return read(*data);
}

// The entries are encoded before anything is sent, so an entry the encoder rejects means no
// operation reaches the body. That case returns nothing, the same as no response.
std::optional<uint16_t> writeIfd(PtpSession& session, uint16_t code, std::span<const SigmaIfdEntry> entries)
{
    PtpBuffer out;
    out.clear();
    if (!sigmaWriteIfd(out, entries))
        return std::nullopt;
    return codeOf(session.executeWrite(code, out));
}

} // namespace

SigmaIfdEntry sigmaByteEntry(uint16_t tag, uint8_t value)
{
    return SigmaIfdEntry{tag, 1, 1, {value}};
}

std::optional<SigmaDataGroup> sigmaGetDataGroup(PtpSession& session, unsigned group)
{
    // Clamped in the same way as widthsOf, so the opcode and the field widths always name the same
    // group. For example, group 9 reads DataGroup 1 with opcode 0x9012 and DataGroup 1's widths.
    const unsigned g = group < SIGMA_DATA_GROUPS ? group : 0;
    return readIn(session, SIGMA_OC_GET_DATA_GROUP[g], {},
                  [&](std::span<const uint8_t> d) { return sigmaReadDataGroup(d, widthsOf(g)); });
}

std::optional<uint16_t> sigmaSetDataGroup(PtpSession& session, unsigned group, const SigmaDataGroup& values)
{
    const unsigned g = group < SIGMA_DATA_GROUPS ? group : 0;
    PtpBuffer out;
    out.clear();
    sigmaWriteDataGroup(out, values, widthsOf(g));
    // Returns the body's raw code; whether the fields were accepted is left to the caller.
    return codeOf(session.executeWrite(SIGMA_OC_SET_DATA_GROUP[g], out));
}

std::optional<SigmaCaptStatus> sigmaGetCaptStatus(PtpSession& session, uint8_t imageId)
{
    return readIn(session, SIGMA_OC_GET_CAPT_STATUS, {imageId}, sigmaReadCaptStatus);
}

std::optional<uint16_t> sigmaSnapCommand(PtpSession& session, uint8_t mode)
{
    PtpBuffer out;
    out.clear();
    // The data phase is the mode byte followed by a 1, wrapped by sigmaWriteBlock. If wrapping
    // fails, no snap is sent.
    const uint8_t payload[2] = {mode, 1};
    if (!sigmaWriteBlock(out, payload))
        return std::nullopt;
    return codeOf(session.executeWrite(SIGMA_OC_SNAP_COMMAND, out));
}

std::optional<uint16_t> sigmaClearImageDBSingle(PtpSession& session, uint8_t imageId)
{
    PtpBuffer out;
    out.clear();
    out.appendU8(imageId);
    // The image id goes out twice, once as the operation parameter and once as the single data
    // byte.
    return codeOf(session.executeWrite(SIGMA_OC_CLEAR_IMAGE_DB_SINGLE, out, {imageId}));
}

std::optional<SigmaChunkResult> sigmaGetPictureChunk(PtpSession& session, uint32_t address, uint32_t offset,
                                                     uint32_t length, const SigmaChunkSink& sink)
{
    const std::optional<PtpResponse> r = session.executeRead(SIGMA_OC_GET_PICTURE, {address, offset, length});
    if (!r)
        return std::nullopt;
    // A non-OK answer still yields a result, with zero length, more false and the body's code, so
    // the caller can act on that code.
    if (r->code != PTP_RC_OK)
        return SigmaChunkResult{0, r->code, false};
    // OK with no data phase, or a chunk that does not decode, yields nothing, the same as no
    // response.
    if (!r->hasData())
        return std::nullopt;
    const std::optional<SigmaPictureChunk> chunk = sigmaReadPictureChunk(r->payload());
    if (!chunk)
        return std::nullopt;
    // The sink may be empty; the chunk is then only measured.
    if (sink)
        sink(chunk->data);
    // The caller advances its offset by dataLength while more is set. For example, offset 0 with
    // 65536 bytes returned gives a next offset of 65536.
    return SigmaChunkResult{static_cast<uint32_t>(chunk->data.size()), PTP_RC_OK, chunk->more};
}

std::optional<SigmaCamStatus2> sigmaGetCamStatus2(PtpSession& session)
{
    return readIn(session, SIGMA_OC_GET_CAM_STATUS2, {0, 0, 0}, sigmaReadCamStatus2);
}

std::optional<std::vector<SigmaPictFileRecord>> sigmaGetPictFileInfo2(PtpSession& session)
{
    return readIn(session, SIGMA_OC_GET_PICT_FILE_INFO2, {}, sigmaReadPictFileInfo2);
}

std::optional<uint16_t> sigmaCloseApplication(PtpSession& session)
{
    PtpBuffer out;
    out.clear();
    sigmaWriteBlock(out, {});
    return codeOf(session.executeWrite(SIGMA_OC_CLOSE_APPLICATION, out));
}

std::optional<SigmaIfd> sigmaGetIfd9030(PtpSession& session)
{
    return readIn(session, SIGMA_OC_GET_IFD_9030, {}, sigmaReadIfdBlock);
}

std::optional<SigmaIfd> sigmaGetIfd9031(PtpSession& session)
{
    return readIn(session, SIGMA_OC_GET_IFD_9031, {}, sigmaReadIfdBlock);
}

std::optional<uint16_t> sigmaSetIfd9032(PtpSession& session, std::span<const SigmaIfdEntry> entries)
{
    return writeIfd(session, SIGMA_OC_SET_IFD_9032, entries);
}

std::optional<SigmaIfd> sigmaGetStillCineMode(PtpSession& session)
{
    return readIn(session, SIGMA_OC_GET_STILL_CINE, {}, sigmaReadIfdBlock);
}

std::optional<uint16_t> sigmaSetStillCineMode(PtpSession& session, std::span<const SigmaIfdEntry> entries)
{
    return writeIfd(session, SIGMA_OC_SET_STILL_CINE, entries);
}

std::optional<SigmaConfigApi> sigmaConfigApi(PtpSession& session)
{
    return readIn(session, SIGMA_OC_CONFIG_API, {0}, sigmaReadConfigApi);
}

std::optional<uint8_t> sigmaGetCamOpPermission(PtpSession& session)
{
    const std::optional<SigmaIfd> ifd = readIn(session, SIGMA_OC_GET_CAM_OP_PERMISSION, {}, sigmaReadIfdBlock);
    if (!ifd)
        return std::nullopt;
    // The permission lives in tag 1 and must hold exactly one value; anything else yields nothing,
    // and the value is cut to 8 bits.
    const SigmaIfdEntry* e = sigmaFindIfdEntry(*ifd, 1);
    if (!e)
        return std::nullopt;
    const std::vector<int64_t> v = sigmaIfdEntryValues(*e);
    if (v.size() != 1)
        return std::nullopt;
    return static_cast<uint8_t>(v[0]);
}

std::optional<uint16_t> sigmaSetCamOpPermission(PtpSession& session, uint8_t mode)
{
    const SigmaIfdEntry entry = sigmaByteEntry(1, mode);
    // Written as a one-byte entry under the same tag 1 that the getter reads.
    return writeIfd(session, SIGMA_OC_SET_CAM_OP_PERMISSION, std::span<const SigmaIfdEntry>(&entry, 1));
}

} // namespace zq
