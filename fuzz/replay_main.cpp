// Replays a fuzz target's corpus (every file under the folders given) as an ordinary test. Like
// every test, the replay fails when an ERROR line (an assertion on outside input) is logged.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::atomic<size_t> g_errorLines{0};

void observe(ZqLogLevel level, const char* text)
{
    if (level != ZQ_LOG_ERROR)
        return;
    ++g_errorLines;
    std::fprintf(stderr, "unexpected ERROR line: %s\n", text);
}

} // namespace

int main(int argc, char** argv)
{
    zq::logSetObserver(&observe);
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (!std::filesystem::is_directory(argv[i], ec)) {
            std::fprintf(stderr, "no corpus folder %s\n", argv[i]);
            return 1;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // An empty vector's data() may be null; libFuzzer never passes null.
            static const uint8_t empty = 0;
            LLVMFuzzerTestOneInput(bytes.empty() ? &empty : bytes.data(), bytes.size());
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return count > 0 && g_errorLines == 0 ? 0 : 1;
}
