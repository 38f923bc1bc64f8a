// Case folding throughput on tag-like texts: ASCII, Latin with accents, Greek/Cyrillic, and CJK
// without cased letters. Single-threaded.
#include <benchmark/benchmark.h>

#include <string>

#include "db/casefold.h"

namespace {

// Appends whole pieces until the text is at least `bytes` long, so it may run past it: the 23-byte
// ASCII piece asked for 16 bytes gives 23.
std::string repeated(const std::string& piece, size_t bytes)
{
    std::string out;
    while (out.size() < bytes)
        out += piece;
    return out;
}

// Bytes processed uses the text's actual size, not the requested one, so the throughput figure
// matches what was folded.
void foldText(benchmark::State& state, const std::string& piece)
{
    const std::string text = repeated(piece, static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(zq::casefold(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_CasefoldAscii(benchmark::State& state)
{
    foldText(state, "Holiday 2024 Portraits ");
}
void BM_CasefoldLatin(benchmark::State& state)
{
    foldText(state, "Stra\u00DFe Caf\u00C9 \u00C5LESUND ");
}
void BM_CasefoldGreekCyrillic(benchmark::State& state)
{
    foldText(state, "\u039F\u0394\u039F\u03A3 \u041C\u041E\u0421\u041A\u0412\u0410 ");
}
void BM_CasefoldCjk(benchmark::State& state)
{
    foldText(state, "\u6771\u4EAC\u306E\u591C ");
}

// Each text is folded at two lengths: 16 and 4096 bytes requested.
BENCHMARK(BM_CasefoldAscii)->Arg(16)->Arg(4096);
BENCHMARK(BM_CasefoldLatin)->Arg(16)->Arg(4096);
BENCHMARK(BM_CasefoldGreekCyrillic)->Arg(16)->Arg(4096);
BENCHMARK(BM_CasefoldCjk)->Arg(16)->Arg(4096);

} // namespace
