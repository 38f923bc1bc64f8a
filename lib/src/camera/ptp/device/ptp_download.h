// One object fetched from a camera: the requests for its pieces with the maker's retries, the
// buffer that grows within the limits as bytes arrive, and the caller's piece sink, which is
// handed each piece while the rest comes. Every maker's transfer runs through it. Device thread
// only; it holds nothing between downloads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/buffer_pool.h"
#include "camera/camera_driver.h"
#include "ptp/ptp_executor.h"

namespace zq {

// What a size the camera reports may make us do: the reserve it may cause, and the largest object
// taken at all.
struct PtpDownloadLimits {
    uint64_t reserveCap = 64ull << 20;
    uint64_t maxBytes = 2ull << 30;
};

// What one request for a piece answered.
struct PtpPieceAnswer {
    std::optional<uint16_t> code; // none: no response
    bool last = false;            // the object ends with this piece, whatever size it was given
};

// Asks the camera for up to `length` bytes of the object from `offset`, handing each span that
// arrives to `keep` (false: stop taking, the transfer may end).
using PtpPieceRequest = std::function<PtpPieceAnswer(uint64_t offset, uint32_t length, const PtpPieceSink& keep)>;

struct PtpPiecedDownload {
    uint32_t handle = 0; // for the log
    // The object's size as the camera gives it: the hint for the first reserve, and, where `ends`,
    // where the requests stop; an object that stops short of it is no download.
    std::optional<uint64_t> size;
    bool ends = true;
    // Asked for at a time; 0: one request brings the whole object, however long.
    uint32_t pieceBytes = 0;
    // Requests in all, retries included; 0: bounded by the bytes alone.
    uint64_t maxRequests = 0;
    PtpDownloadLimits limits;
    // Where the object's buffer comes from and goes back to; none: a fresh one.
    BufferPool* buffers = nullptr;
    // A request that failed (its answer's code, and how many times in a row it failed before) is
    // asked again when this returns true, after the maker's own wait. None: never.
    std::function<bool(std::optional<uint16_t> code, int failedBefore)> again;
};

enum class PtpDownloadEnd : uint8_t {
    Whole,    // every byte in
    Refused,  // a request failed and was not asked again
    Stalled,  // a request answered OK and brought nothing, short of the end
    Short,    // the object ended short of its size
    TooLarge, // past the limits' maxBytes
    NoMemory, // the buffer could not grow (logged here)
};

struct PtpDownloadResult {
    PtpDownloadResult() = default;
    PtpDownloadResult(PtpDownloadResult&&) = default;
    PtpDownloadResult& operator=(PtpDownloadResult&&) = default;
    // What is still held goes back to its pool.
    ~PtpDownloadResult();

    // The data as shared bytes, which go back to the pool they came from when the last copy goes.
    Bytes takeBytes();

    PtpDownloadEnd end = PtpDownloadEnd::Refused;
    std::optional<uint16_t> code; // the last request's answer
    std::vector<uint8_t> data;    // what arrived, in order; the whole object when Whole
    BufferPool* pool = nullptr;   // where `data` came from
};

// Runs the requests until the object is in or the download fails. Each byte kept is copied once,
// from the transport into the object's own buffer, and handed to `onPiece` from there; a piece
// beyond what a request asked for is dropped. `onPiece` is told to let go (an empty piece) before
// the buffer moves and before this returns.
PtpDownloadResult ptpDownloadInPieces(const PtpPiecedDownload& plan, const PtpPieceRequest& request,
                                      const DownloadPieceSink& onPiece);

} // namespace zq
