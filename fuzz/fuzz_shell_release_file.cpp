// Fuzz target for the update files read from outside: the release file, the install record and
// the helper's arguments. Any bytes parse without fault; a release that is chosen is valid and
// newer than the running version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/install_record.h"
#include "shell/update_install.h"
#include "shell/update_release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool development : {false, true}) {
        auto check = quorin::parseReleaseFile(text, {1, 2, 3}, development);
        if (check.release.valid && (!check.ok || !quorin::releaseNewer(check.release, {1, 2, 3}) ||
                                    check.release.url.empty() || check.release.sha256.size() != 64))
            std::abort();
    }
    if (auto path = quorin::installRecordPath(text); path && !path->is_absolute())
        std::abort();
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start <= text.size() && arguments.size() < 10) {
        size_t end = text.find('\n', start);
        arguments.emplace_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (auto request = quorin::parseHelperArguments(arguments);
        request && quorin::parseHelperArguments(quorin::helperArguments(*request)) != request)
        std::abort();
    return 0;
}
