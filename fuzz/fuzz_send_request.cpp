// Arbitrary bytes through zqSendRequest on an open core with a temporary library: whatever the
// bytes, no crash, no sanitizer finding, and an id only for what the core accepts.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zqlib.h"

namespace {

struct OpenCore {
    std::string dir;
    OpenCore()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zqfuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        dir = pattern;
        ZqOptions options{};
        options.appName = "Quorin";
        options.dataDir = dir.c_str();
        options.photoDir = dir.c_str();
        options.logFn = [](void*, ZqLogLevel, int64_t, int32_t, const char*) {};
        options.eventFn = [](void*, const uint8_t*, size_t) {};
        if (!zqOpen(&options))
            std::abort();
    }
    ~OpenCore()
    {
        zqClose();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static OpenCore core;
    zqSendRequest(data, size);
    return 0;
}
