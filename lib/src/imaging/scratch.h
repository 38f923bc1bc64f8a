// The decode and resample buffers of this thread (the buffers live beside the thread's codec
// handles). A worker that decodes one photo after another (a thumbnailer worker) calls
// imagingKeepScratch once, and its buffers are reused from photo to photo: fresh pages are
// faulted in once, not per photo. It keeps at most IMAGING_SCRATCH_KEEP, enough for the streaming
// shrink of a display copy (a full decode of a large photo is freed as before), and frees them by
// imagingThreadRelease and, once unused for IMAGING_SCRATCH_IDLE_MICROS, by imagingReleaseIdle
// from its idle wait. Other threads keep none.
#pragma once

#include <cstdint>

#include "base/buffer_pool.h"

namespace zq {

inline constexpr uint64_t IMAGING_SCRATCH_KEEP = 32ull << 20;
inline constexpr int64_t IMAGING_SCRATCH_IDLE_MICROS = 10'000'000;

void imagingKeepScratch();
BufferPool& imagingScratch();
// Frees this thread's buffers given back before steadyNowMicros - IMAGING_SCRATCH_IDLE_MICROS
// (steady microseconds); the bytes freed.
uint64_t imagingReleaseIdle(int64_t steadyNowMicros);
uint64_t imagingScratchKeptBytes();

} // namespace zq
