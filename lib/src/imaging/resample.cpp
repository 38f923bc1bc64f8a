// The separable resampler: per output row (then column) a run of taps with integer weights that
// sum to exactly 1 << kShift, a vertical pass that accumulates whole rows into an 8-bit
// intermediate, then a horizontal pass over the rows it left; and the same two passes over one
// plane at a time for callers that stream rows. Pure functions; any thread.
#include "imaging/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/platform.h"
#include "imaging/scratch.h"

namespace zq {

namespace {

// Weights are fixed-point with 14 fraction bits, so kOne is 16384. An int16 weight can therefore
// reach almost 2.0, which leaves room for a centre weight above 1 once negative lobes are
// normalised in.
constexpr int kShift = 14;
constexpr int32_t kOne = 1 << kShift;
// Lanczos-3 reaches 3 input pixels to each side at scale 1, and kLobes times the scale when
// shrinking.
constexpr double kLobes = 3.0;
// resampleRgb rejects any side above this.
constexpr uint32_t kMaxSide = 65535;

// Returns 3·sin(πx)·sin(πx/3)/(πx)², which is 1 at 0 (the guard avoids 0/0) and 0 from |x| = 3 on;
// for example x = 0.5 gives 3·1·0.5/2.467 ≈ 0.608, and x = 1 gives 0.
double lanczos(double x)
{
    x = std::fabs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= kLobes)
        return 0.0;
    const double px = M_PI * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// Callers start each sum at kOne/2, so the shift rounds to nearest. The clamp is needed because
// negative lobes can push a sum below 0 or above 255. For example, 128·16384 + 8192 settles to
// 128.
uint8_t settle(int32_t sum)
{
    return uint8_t(std::clamp(sum >> kShift, 0, 255));
}

// Finishes columns [x0, x1) that no vector pass took: each column is the weighted sum of that
// column in each of the taps rows.
void downScalar(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t x0, size_t x1, uint8_t* out)
{
    for (size_t x = x0; x < x1; ++x) {
        int32_t sum = kOne >> 1;
        for (uint32_t k = 0; k < taps; ++k)
            sum += int32_t(rows[k][x]) * weights[k];
        out[x] = settle(sum);
    }
}

#if defined(__x86_64__)

// Two source rows interleaved byte by byte and widened to 16 bits make pairs that one
// multiply-add turns into a * w0 + b * w1 in 32 bits. Unpacking and packing both work within
// 128-bit lanes, so the columns come back in order.
size_t downSse2(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t x, size_t width, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(kOne >> 1);
    // Sixteen columns per step, starting at x; it returns the first column left undone so the
    // next, narrower pass resumes there.
    for (; x + 16 <= width; x += 16) {
        __m128i acc0 = half, acc1 = half, acc2 = half, acc3 = half;
        // Taps go two at a time; an odd last tap is paired with a zero row and a zero weight, so
        // it adds nothing extra.
        for (uint32_t k = 0; k < taps; k += 2) {
            const bool pair = k + 1 < taps;
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
            const __m128i vb = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + x)) : zero;
            const int32_t w1 = pair ? weights[k + 1] : 0;
            // Each 32-bit lane holds weights[k] in its low half and the next weight in its high
            // half, in the same order as the interleaved bytes a, b.
            const __m128i w = _mm_set1_epi32(int32_t(uint16_t(weights[k])) | int32_t(uint32_t(uint16_t(w1)) << 16));
            const __m128i lo = _mm_unpacklo_epi8(va, vb), hi = _mm_unpackhi_epi8(va, vb);
            // The four accumulators hold columns 0–3, 4–7, 8–11 and 12–15; bytes widened to at
            // most 255 times an int16 weight never overflow 32 bits for two products.
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
        }
        // The signed saturating pack to 16 bits, then the unsigned pack to 0..255, give the same
        // clamp as settle.
        const __m128i p01 = _mm_packs_epi32(_mm_srai_epi32(acc0, kShift), _mm_srai_epi32(acc1, kShift));
        const __m128i p23 = _mm_packs_epi32(_mm_srai_epi32(acc2, kShift), _mm_srai_epi32(acc3, kShift));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(p01, p23));
    }
    return x;
}

__attribute__((target("avx2"))) size_t downAvx2(const uint8_t* const* rows, const int16_t* weights, uint32_t taps,
                                                size_t x, size_t width, uint8_t* out)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(kOne >> 1);
    // Resumes at whatever column the AVX-512 pass reached and takes 32 columns per step; the SSE2
    // pass then handles what is left.
    for (; x + 32 <= width; x += 32) {
        __m256i acc0 = half, acc1 = half, acc2 = half, acc3 = half;
        for (uint32_t k = 0; k < taps; k += 2) {
            const bool pair = k + 1 < taps;
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
            const __m256i vb = pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x)) : zero;
            const int32_t w1 = pair ? weights[k + 1] : 0;
            const __m256i w = _mm256_set1_epi32(int32_t(uint16_t(weights[k])) | int32_t(uint32_t(uint16_t(w1)) << 16));
            const __m256i lo = _mm256_unpacklo_epi8(va, vb), hi = _mm256_unpackhi_epi8(va, vb);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
        }
        const __m256i p01 = _mm256_packs_epi32(_mm256_srai_epi32(acc0, kShift), _mm256_srai_epi32(acc1, kShift));
        const __m256i p23 = _mm256_packs_epi32(_mm256_srai_epi32(acc2, kShift), _mm256_srai_epi32(acc3, kShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(p01, p23));
    }
    return x;
}

// The same over 64 columns, where the processor has AVX-512's byte and word instructions.
__attribute__((target("avx512f,avx512bw"))) size_t downAvx512(const uint8_t* const* rows, const int16_t* weights,
                                                              uint32_t taps, size_t width, uint8_t* out)
{
    // The masked forms with every lane kept: g++ 12 warns that the plain forms' undefined fill
    // may be read.
    constexpr __mmask16 kAll16 = 0xFFFF;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i half = _mm512_set1_epi32(kOne >> 1);
    size_t x = 0;
    // Always starts at column 0, because it is the first pass that filterRowsDown tries.
    for (; x + 64 <= width; x += 64) {
        __m512i acc0 = half, acc1 = half, acc2 = half, acc3 = half;
        for (uint32_t k = 0; k < taps; k += 2) {
            const bool pair = k + 1 < taps;
            const __m512i va = _mm512_loadu_si512(rows[k] + x);
            const __m512i vb = pair ? _mm512_loadu_si512(rows[k + 1] + x) : zero;
            const int32_t w1 = pair ? weights[k + 1] : 0;
            const __m512i w = _mm512_set1_epi32(int32_t(uint16_t(weights[k])) | int32_t(uint32_t(uint16_t(w1)) << 16));
            const __m512i lo = _mm512_unpacklo_epi8(va, vb), hi = _mm512_unpackhi_epi8(va, vb);
            acc0 = _mm512_add_epi32(acc0, _mm512_madd_epi16(_mm512_unpacklo_epi8(lo, zero), w));
            acc1 = _mm512_add_epi32(acc1, _mm512_madd_epi16(_mm512_unpackhi_epi8(lo, zero), w));
            acc2 = _mm512_add_epi32(acc2, _mm512_madd_epi16(_mm512_unpacklo_epi8(hi, zero), w));
            acc3 = _mm512_add_epi32(acc3, _mm512_madd_epi16(_mm512_unpackhi_epi8(hi, zero), w));
        }
        const __m512i p01 = _mm512_packs_epi32(_mm512_maskz_srai_epi32(kAll16, acc0, kShift),
                                               _mm512_maskz_srai_epi32(kAll16, acc1, kShift));
        const __m512i p23 = _mm512_packs_epi32(_mm512_maskz_srai_epi32(kAll16, acc2, kShift),
                                               _mm512_maskz_srai_epi32(kAll16, acc3, kShift));
        _mm512_storeu_si512(out + x, _mm512_packus_epi16(p01, p23));
    }
    return x;
}

// Eight outputs' partial sums (a vector each) added up, rounded and stored as eight bytes: the
// sums are added pairwise and the two lanes joined.
__attribute__((target("avx2"))) inline void storeEightSums(const __m256i* sums, uint8_t* out)
{
    const __m256i s0123 = _mm256_hadd_epi32(_mm256_hadd_epi32(sums[0], sums[1]), _mm256_hadd_epi32(sums[2], sums[3]));
    const __m256i s4567 = _mm256_hadd_epi32(_mm256_hadd_epi32(sums[4], sums[5]), _mm256_hadd_epi32(sums[6], sums[7]));
    // After the two hadd levels, each 128-bit lane holds four outputs' half sums: the low lanes
    // hold one half and the high lanes the other. Adding the low-lane pair (0x20) to the high-lane
    // pair (0x31) gives outputs 0–7 in order.
    __m256i total =
        _mm256_add_epi32(_mm256_permute2x128_si256(s0123, s4567, 0x20), _mm256_permute2x128_si256(s0123, s4567, 0x31));
    // The across passes start their sums at zero, unlike the down passes, so the rounding half is
    // added here.
    total = _mm256_srai_epi32(_mm256_add_epi32(total, _mm256_set1_epi32(kOne >> 1)), kShift);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Eight outputs at a time over runs of 32 taps (a stride that is a multiple of 32), each run's
// sums folded to eight and the eight outputs reduced as the AVX2 pass does.
__attribute__((target("avx512f,avx512bw"))) size_t acrossAvx512(const uint8_t* in, const ResampleTaps& across,
                                                                uint8_t* out)
{
    constexpr __mmask8 kAll8 = 0xFF; // as in downAvx512
    const size_t count = across.first.size();
    const uint32_t stride = across.stride;
    // Returning 0 tells filterRowAcross that this pass did nothing, so the AVX2 pass runs instead.
    if (stride % 32 != 0)
        return 0;
    size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i sums[8];
        for (size_t j = 0; j < 8; ++j) {
            const uint8_t* p = in + across.first[x + j];
            const int16_t* w = across.weight.data() + (x + j) * stride;
            __m512i s = _mm512_setzero_si512();
            // Each step widens 32 bytes to 16-bit words and multiply-adds them with 32 weights
            // into 16 partial sums. Padding weights past taps are zero, so the extra bytes read
            // count for nothing.
            for (uint32_t g = 0; g < stride; g += 32) {
                const __m512i v = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + g)));
                s = _mm512_add_epi32(s, _mm512_madd_epi16(v, _mm512_loadu_si512(w + g)));
            }
            // Folds the 512-bit sums to 256 bits so that storeEightSums can reduce them exactly as
            // it does for AVX2.
            sums[j] = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(kAll8, s, 0),
                                       _mm512_maskz_extracti64x4_epi64(kAll8, s, 1));
        }
        storeEightSums(sums, out + x);
    }
    return x;
}

bool haveAvx512()
{
    // The static local runs the CPU query once per process, and its initialisation is thread-safe
    // under C++ rules.
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return have;
}

bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Eight outputs at a time: each a multiply-add of 16 taps widened to 16 bits per step, then the
// eight partial sums added pairwise and their two lanes joined.
__attribute__((target("avx2"))) size_t acrossAvx2(const uint8_t* in, const ResampleTaps& across, uint8_t* out)
{
    const size_t count = across.first.size();
    const uint32_t stride = across.stride;
    size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i sums[8];
        for (size_t j = 0; j < 8; ++j) {
            const uint8_t* p = in + across.first[x + j];
            const int16_t* w = across.weight.data() + (x + j) * stride;
            __m256i s = _mm256_setzero_si256();
            // Stride is always a multiple of 16 (resampleTaps rounds it up), so the groups of 16
            // taps cover every weight with no tail.
            for (uint32_t g = 0; g < stride; g += 16) {
                const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g)));
                const __m256i ws = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g));
                s = _mm256_add_epi32(s, _mm256_madd_epi16(v, ws));
            }
            sums[j] = s;
        }
        storeEightSums(sums, out + x);
    }
    return x;
}

// Four outputs at a time: each a multiply-add over its run of 16-tap groups, then the four
// partial sums transposed and added.
size_t acrossSse2(const uint8_t* in, const ResampleTaps& across, uint8_t* out, size_t x)
{
    const size_t count = across.first.size();
    const uint32_t stride = across.stride;
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(kOne >> 1);
    // Starts where a wider pass stopped and takes four outputs per step; the scalar loop in
    // filterRowAcross finishes the rest.
    for (; x + 4 <= count; x += 4) {
        __m128i sums[4];
        for (size_t j = 0; j < 4; ++j) {
            const uint8_t* p = in + across.first[x + j];
            const int16_t* w = across.weight.data() + (x + j) * stride;
            __m128i s = zero;
            // The low and high 8 bytes of each 16-byte group are widened separately and paired
            // with weights g..g+7 and g+8..g+15.
            for (uint32_t g = 0; g < stride; g += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g));
                const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + g));
                const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + g + 8));
                s = _mm_add_epi32(s, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w0));
                s = _mm_add_epi32(s, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w1));
            }
            sums[j] = s;
        }
        // Interleaving and adding acts as a transpose: t0 holds the pairwise sums of outputs 0 and
        // 1, and t1 those of 2 and 3. The 64-bit unpacks then line up each output's last two
        // partial sums, so total holds outputs 0–3 in order.
        const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(sums[0], sums[1]), _mm_unpackhi_epi32(sums[0], sums[1]));
        const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(sums[2], sums[3]), _mm_unpackhi_epi32(sums[2], sums[3]));
        __m128i total = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
        total = _mm_srai_epi32(_mm_add_epi32(total, half), kShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(total, zero), zero);
        // Only the low four bytes are outputs; memcpy stores exactly those without an aligned or
        // type-punned store.
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + x, &four, 4);
    }
    return x;
}

#endif

} // namespace

ResampleTaps resampleTaps(uint32_t in, uint32_t out, double scale)
{
    // With scale left at 0, the scale is in/out; a caller whose last sample covers less than the
    // others passes its own.
    if (scale <= 0)
        scale = double(in) / double(out);
    const double widen = std::max(1.0, scale); // below 1 the filter would pass what the grid cannot hold
    // For example, in = 4000 and out = 1000 give scale 4, a support of 12 input pixels each side,
    // 25 taps and a stride of 32; any enlargement gives 7 taps and a stride of 16.
    const double support = kLobes * widen;
    ResampleTaps t;
    // The cap at `in` keeps the clamp below valid, because in - taps is never negative.
    t.taps = std::min<uint32_t>(in, uint32_t(std::ceil(support)) * 2 + 1);
    t.stride = (t.taps + 15) / 16 * 16;
    t.first.resize(out);
    // Padding weights past taps stay zero from this assign, which lets the vector passes run over
    // the whole stride.
    t.weight.assign(size_t(out) * t.stride, 0);
    std::vector<double> w(t.taps);
    for (uint32_t i = 0; i < out; ++i) {
        // Output i's centre in input coordinates, with pixel centres at +0.5; for example, i = 0
        // at scale 4 gives 2.0.
        const double center = (i + 0.5) * scale;
        int64_t lo = int64_t(std::floor(center - support));
        // Near an edge the window is shifted inward rather than cut short. For example, 2.0 − 12
        // floors to −10 and clamps to 0. Taps farther than the support then get lanczos 0, because
        // weights are still measured from the true centre.
        lo = std::clamp<int64_t>(lo, 0, int64_t(in) - t.taps);
        double sum = 0;
        for (uint32_t k = 0; k < t.taps; ++k) {
            // Dividing by widen stretches the kernel, so a 4× shrink averages over 4× as many
            // inputs.
            w[k] = lanczos((double(lo + k) + 0.5 - center) / widen);
            sum += w[k];
        }
        // Rounding each weight separately can leave the total off by a few units; the loop below
        // finds the largest weight to absorb the difference, for example +1 when the total comes
        // to 16383.
        int32_t total = 0;
        uint32_t peak = 0;
        int16_t* row = t.weight.data() + size_t(i) * t.stride;
        for (uint32_t k = 0; k < t.taps; ++k) {
            row[k] = int16_t(std::lround(w[k] / sum * kOne));
            total += row[k];
            if (row[k] > row[peak])
                peak = k;
        }
        row[peak] = int16_t(row[peak] + (kOne - total)); // rounding must not brighten or darken flat areas
        t.first[i] = uint32_t(lo);
    }
    return t;
}

namespace {

// One cache slot: the size pair and scale it was built for, its last use in steady microseconds,
// and the shared taps. A caller's pointer keeps the taps alive after the slot is reused.
struct KeptTaps {
    uint32_t in = 0;
    uint32_t out = 0;
    // Compared exactly, so scale 0 and an explicit in/out are different keys.
    double scale = 0;
    int64_t usedAt = 0;
    std::shared_ptr<const ResampleTaps> taps;
};

// A display copy asks four size pairs (its two chroma planes share theirs), its thumbnail two
// more, and a thumbnail shrunk straight from the file four.
thread_local std::array<KeptTaps, 12> t_keptTaps;

} // namespace

std::shared_ptr<const ResampleTaps> keptResampleTaps(uint32_t in, uint32_t out, double scale)
{
    // Microseconds, the unit that releaseKeptResampleTaps compares against.
    const int64_t now = steadyNanos() / 1000;
    KeptTaps* slot = &t_keptTaps[0];
    // Every slot is searched for a hit. Meanwhile, slot moves to the first empty slot and then
    // stays there; if no slot is empty, it ends on the least recently used one.
    for (KeptTaps& kept : t_keptTaps) {
        if (kept.taps && kept.in == in && kept.out == out && kept.scale == scale) {
            kept.usedAt = now;
            return kept.taps;
        }
        if (slot->taps && (!kept.taps || kept.usedAt < slot->usedAt))
            slot = &kept; // an empty slot, else the one unused longest
    }
    *slot = {in, out, scale, now, std::make_shared<const ResampleTaps>(resampleTaps(in, out, scale))};
    return slot->taps;
}

void releaseKeptResampleTaps(int64_t unusedSinceMicros)
{
    // Resets every slot last used before the cutoff; taps still shared elsewhere live on until
    // their last owner lets go.
    for (KeptTaps& kept : t_keptTaps) {
        if (kept.taps && kept.usedAt < unusedSinceMicros)
            kept = {};
    }
}

// Each pass returns the first column it left undone. For a width of 150: AVX-512 does 0–127, AVX2
// none, SSE2 128–143 and scalar 144–149. SSE2 runs unconditionally because it is part of every
// x86-64 processor.
void filterRowsDown(const uint8_t* const* rows, const int16_t* weights, uint32_t taps, size_t width, uint8_t* out)
{
    size_t x = 0;
#if defined(__x86_64__)
    if (haveAvx512())
        x = downAvx512(rows, weights, taps, width, out);
    if (haveAvx2())
        x = downAvx2(rows, weights, taps, x, width, out);
    x = downSse2(rows, weights, taps, x, width, out);
#endif
    downScalar(rows, weights, taps, x, width, out);
}

void filterRowAcross(const uint8_t* in, const ResampleTaps& across, uint8_t* out)
{
    size_t x = 0;
#if defined(__x86_64__)
    // AVX-512 returns 0 when the stride is not a multiple of 32 or there are fewer than 8 outputs.
    // AVX2 runs only then, because any other result already covers every full group of 8. For 13
    // outputs with stride 32: AVX-512 does 0–7, SSE2 8–11 and scalar 12.
    if (haveAvx512())
        x = acrossAvx512(in, across, out);
    if (x == 0 && haveAvx2())
        x = acrossAvx2(in, across, out);
    x = acrossSse2(in, across, out, x);
#endif
    const uint32_t stride = across.stride;
    for (; x < across.first.size(); ++x) {
        const uint8_t* p = in + across.first[x];
        const int16_t* w = across.weight.data() + x * stride;
        int32_t sum = kOne >> 1;
        // The scalar tail reads only `taps` bytes, not the padded stride.
        for (uint32_t k = 0; k < across.taps; ++k)
            sum += int32_t(p[k]) * w[k];
        out[x] = settle(sum);
    }
}

ImageSize fitLongEdge(uint32_t width, uint32_t height, uint32_t maxLongEdge)
{
    const uint32_t longEdge = std::max(width, height);
    // No limit (0), a zero side, or a size that already fits all return the size unchanged; found
    // is false only when a side is zero.
    if (width == 0 || height == 0 || maxLongEdge == 0 || longEdge <= maxLongEdge)
        return {width, height, width != 0 && height != 0};
    // For example, 6000×4000 with a maximum of 1500 gives scale 0.25 and 1500×1000.
    const double scale = double(maxLongEdge) / double(longEdge);
    // Rounds half up, and the floor of 1 keeps thin strips visible: 10000×3 capped at 1000 gives
    // 0.3 + 0.5, truncated to 0, raised to 1.
    const uint32_t w = std::max<uint32_t>(1, uint32_t(std::trunc(double(width) * scale + 0.5)));
    const uint32_t h = std::max<uint32_t>(1, uint32_t(std::trunc(double(height) * scale + 0.5)));
    return {w, h, true};
}

Bytes resampleRgb(ByteView source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth,
                  uint32_t targetHeight)
{
    // With every side at most 65535, the byte count 65535·65535·3 fits easily in 64 bits.
    if (sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0 || sourceWidth > kMaxSide ||
        sourceHeight > kMaxSide || targetWidth > kMaxSide || targetHeight > kMaxSide ||
        source.size() < uint64_t(sourceWidth) * sourceHeight * 3)
        return {};
    // Taps are counted in pixels along each axis; the horizontal pass below scales first and the
    // tap steps by 3 for the interleaved channels, which is why it does not use filterRowAcross.
    const std::shared_ptr<const ResampleTaps> keptAcross = keptResampleTaps(sourceWidth, targetWidth);
    const std::shared_ptr<const ResampleTaps> keptDown = keptResampleTaps(sourceHeight, targetHeight);
    const ResampleTaps& across = *keptAcross;
    const ResampleTaps& down = *keptDown;

    // Down first: each output row is a weighted sum of whole source rows, a loop over contiguous
    // bytes that vectorises; across then runs on the few rows left, not on every source row.
    const size_t sourceRow = size_t(sourceWidth) * 3;
    BufferPool& scratch = imagingScratch();
    // A pooled buffer can come back with any size, hence the resize.
    std::vector<uint8_t> mid = scratch.take(sourceRow * targetHeight);
    mid.resize(sourceRow * targetHeight);
    std::vector<const uint8_t*> rows(down.taps);
    for (uint32_t y = 0; y < targetHeight; ++y) {
        for (uint32_t k = 0; k < down.taps; ++k)
            rows[k] = source.data() + size_t(down.first[y] + k) * sourceRow;
        // Down filtering treats a row as sourceWidth·3 independent bytes, because the channels do
        // not mix vertically.
        filterRowsDown(rows.data(), down.weight.data() + size_t(y) * down.stride, down.taps, sourceRow,
                       mid.data() + size_t(y) * sourceRow);
    }

    const size_t targetRow = size_t(targetWidth) * 3;
    std::vector<uint8_t> result = scratch.take(targetRow * targetHeight);
    result.resize(targetRow * targetHeight);
    for (uint32_t y = 0; y < targetHeight; ++y) {
        const uint8_t* in = mid.data() + size_t(y) * sourceRow;
        uint8_t* out = result.data() + size_t(y) * targetRow;
        for (uint32_t x = 0; x < targetWidth; ++x) {
            const int16_t* w = across.weight.data() + size_t(x) * across.stride;
            const uint8_t* p = in + size_t(across.first[x]) * 3;
            // Each channel starts at half for round-to-nearest in settle.
            int32_t r = kOne >> 1, g = kOne >> 1, b = kOne >> 1;
            for (uint32_t k = 0; k < across.taps; ++k) {
                r += p[k * 3] * w[k];
                g += p[k * 3 + 1] * w[k];
                b += p[k * 3 + 2] * w[k];
            }
            out[x * 3] = settle(r);
            out[x * 3 + 1] = settle(g);
            out[x * 3 + 2] = settle(b);
        }
    }
    // The intermediate goes back to this thread's pool; only result leaves the function.
    scratch.give(std::move(mid));
    return scratch.share(std::move(result));
}

RgbImage shrinkToFit(RgbImage image, uint32_t maxLongEdge)
{
    const ImageSize fit = fitLongEdge(image.width, image.height, maxLongEdge);
    // An undecoded image, a zero side or a size that already fits comes back untouched.
    if (!image.decoded || !fit.found || (fit.width == image.width && fit.height == image.height))
        return image;
    Bytes pixels = resampleRgb(image.pixels.span(), image.width, image.height, fit.width, fit.height);
    // A failed resample yields an empty image rather than the unshrunk one.
    if (pixels.empty())
        return {};
    // The damaged flag carries over from the source image.
    return {std::move(pixels), fit.width, fit.height, true, image.damaged};
}

} // namespace zq
