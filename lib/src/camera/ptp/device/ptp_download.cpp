// The pieced download: requests and retries, the bounded buffer and the hand-on of each piece.
// Device thread only.
#include "camera/ptp/device/ptp_download.h"

#include <algorithm>
#include <limits>
#include <new>

#include "base/large_buffer.h"
#include "base/log.h"
#include "ptp/ptp_session.h"

namespace zq {

namespace {

// Before the object's buffer goes, whatever way the download ends, the sink lets go of the pieces
// it was given.
struct LetGo {
    const DownloadPieceSink* sink;
    bool handedOn = false;
    ~LetGo()
    {
        if (!handedOn)
            return;
        try {
            (*sink)({});
        } catch (const std::bad_alloc&) {
            // The sink's own failure; the download has failed or ends here either way.
        }
    }
};

} // namespace

PtpDownloadResult::~PtpDownloadResult()
{
    if (pool && data.capacity() != 0)
        pool->give(std::move(data));
}

Bytes PtpDownloadResult::takeBytes()
{
    return pool ? pool->share(std::move(data)) : Bytes(std::move(data));
}

PtpDownloadResult ptpDownloadInPieces(const PtpPiecedDownload& plan, const PtpPieceRequest& request,
                                      const DownloadPieceSink& onPieceGiven)
{
    PtpDownloadResult result;
    result.pool = plan.buffers;
    std::vector<uint8_t>& data = result.data;
    const DownloadPieceSink* onPiece = onPieceGiven ? &onPieceGiven : nullptr;
    const uint64_t maxBytes = plan.limits.maxBytes;
    const uint64_t firstReserve =
        std::min({plan.size.value_or(std::numeric_limits<uint64_t>::max()), plan.limits.reserveCap, maxBytes});
    bool tooLarge = false;
    bool noMemory = false;
    LetGo letGo{onPiece};
    uint64_t asked = 0; // what the request under way may still bring
    const PtpPieceSink keep = [&](std::span<const uint8_t> bytes) {
        if (tooLarge || noMemory)
            return false;
        bytes = bytes.first(static_cast<size_t>(std::min<uint64_t>(bytes.size(), asked)));
        asked -= bytes.size();
        if (bytes.empty())
            return true;
        if (bytes.size() > maxBytes - std::min<uint64_t>(maxBytes, data.size())) {
            tooLarge = true;
            return false;
        }
        try {
            if (data.capacity() - data.size() < bytes.size()) {
                if (data.empty()) {
                    // The camera's size is a hint for the first reserve only, never more than the cap.
                    const size_t reserve = std::max<size_t>(bytes.size(), static_cast<size_t>(firstReserve));
                    if (plan.buffers) {
                        // A buffer whose pages an earlier object already touched, as far as it
                        // filled them.
                        data = plan.buffers->take(reserve);
                        adviseHugePages(data);
                        data.clear();
                    }
                    data.reserve(reserve);
                    if (!plan.buffers)
                        adviseHugePages(data);
                } else {
                    // The buffer is about to move: whoever holds pieces of it finishes with them first.
                    if (onPiece)
                        (*onPiece)({});
                    const uint64_t doubled = std::min<uint64_t>(2ull * data.capacity(), maxBytes);
                    data.reserve(std::max<size_t>(data.size() + bytes.size(), static_cast<size_t>(doubled)));
                    adviseHugePages(data);
                }
            }
            const size_t at = data.size();
            data.insert(data.end(), bytes.begin(), bytes.end());
            if (onPiece) {
                letGo.handedOn = true;
                (*onPiece)(std::span<const uint8_t>(data.data() + at, bytes.size()));
            }
        } catch (const std::bad_alloc&) {
            noMemory = true;
            return false;
        }
        return true;
    };

    const bool untilSize = plan.ends && plan.size.has_value();
    uint64_t requests = 0;
    int failedInARow = 0;
    for (;;) {
        const uint64_t offset = data.size();
        if (plan.pieceBytes != 0 && untilSize && offset >= *plan.size)
            break;
        if (plan.maxRequests != 0 && requests >= plan.maxRequests)
            break;
        uint32_t length = std::numeric_limits<uint32_t>::max();
        asked = std::numeric_limits<uint64_t>::max();
        if (plan.pieceBytes != 0) {
            length = untilSize ? static_cast<uint32_t>(std::min<uint64_t>(*plan.size - offset, plan.pieceBytes))
                               : plan.pieceBytes;
            asked = length;
        }
        const PtpPieceAnswer answer = request(offset, length, keep);
        ++requests;
        result.code = answer.code;
        if (tooLarge) {
            result.end = PtpDownloadEnd::TooLarge;
            return result;
        }
        if (noMemory) {
            // A photo too large for the memory left is a failed download, not a lost camera.
            logFormat(ZQ_LOG_WARNING, "ptp: object 0x{:08x} did not fit in memory - not downloaded", plan.handle);
            result.end = PtpDownloadEnd::NoMemory;
            return result;
        }
        if (answer.code != PTP_RC_OK) {
            if (plan.again && plan.again(answer.code, failedInARow)) {
                ++failedInARow;
                continue;
            }
            result.end = PtpDownloadEnd::Refused;
            return result;
        }
        failedInARow = 0;
        if (plan.pieceBytes == 0 || answer.last)
            break;
        if (data.size() == offset) {
            result.end = PtpDownloadEnd::Stalled;
            return result;
        }
    }
    result.end = untilSize && data.size() < *plan.size ? PtpDownloadEnd::Short : PtpDownloadEnd::Whole;
    return result;
}

} // namespace zq
