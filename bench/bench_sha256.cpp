// SHA-256 throughput: in memory, and streamed from the file named by ZQ_BENCH_FILE
// (bench/compare_sha256.sh times `openssl dgst -sha256` on the same file).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/hash.h"

namespace {

void BM_Sha256Memory(benchmark::State& state)
{
    // A constant-byte buffer of range(0) bytes, built once outside the timed loop.
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state)
        benchmark::DoNotOptimize(zq::sha256(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// The sizes are 4 KiB, 1 MiB and 64 MiB.
BENCHMARK(BM_Sha256Memory)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

void BM_Sha256File(benchmark::State& state)
{
    const char* path = std::getenv("ZQ_BENCH_FILE");
    if (!path) {
        state.SkipWithError("set ZQ_BENCH_FILE");
        return;
    }
    // The 1 MiB buffer is reused. The file is reopened on each iteration, so every pass hashes it
    // from the start.
    std::vector<uint8_t> buffer(1 << 20);
    int64_t total = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(path, "rb");
        if (!f) {
            state.SkipWithError("cannot open ZQ_BENCH_FILE");
            return;
        }
        zq::Sha256 h;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
            h.update(std::span<const uint8_t>(buffer.data(), n));
            // total accumulates over all passes, so the bytes reported cover every iteration
            // rather than one file.
            total += static_cast<int64_t>(n);
        }
        std::fclose(f);
        // The digest is finalised inside the loop, so its cost counts in the time.
        benchmark::DoNotOptimize(h.hexDigest());
    }
    state.SetBytesProcessed(total);
}
// Five fixed passes keep a large file's run short.
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
