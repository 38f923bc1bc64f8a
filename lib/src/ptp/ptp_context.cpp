// The PTP profile context: folder lookup, the one load under the profile mutex, and building a
// camera's profile from the layers read. The layers change only in the load and in ptpClose,
// which runs after every camera thread has ended, so building reads them without the lock.
#include "ptp/ptp_context.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/platform.h"

namespace zq {

namespace {

struct PtpContext {
    std::atomic<bool> opened{false};
    std::mutex profileMutex;
    bool loaded = false;
    PtpProfileLayer standard;
    std::vector<PtpProfileLayer> vendorLayers;
    std::optional<PtpDataDirs> dirsOverride;
};
PtpContext ctx;

String executableDir()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return String();
    return pathToUtf8(exe.parent_path());
}

// The whole file when it is a regular file within the cap; none otherwise.
std::optional<std::string> readProfileFile(const std::filesystem::path& path)
{
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size > PTP_PROFILE_FILE_CAP)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

void loadPtpProfiles()
{
    const PtpDataDirs dirs = ctx.dirsOverride ? *ctx.dirsOverride : ptpDataDirs();
    const String folder = findPtpDataDir(dirs);
    if (folder.empty()) {
        logFormat(
            ZQ_LOG_WARNING,
            "ptp: profile data dir not found (tried $ZQ_PTP_DATA, then {}, then {}). Set $ZQ_PTP_DATA to lib/data/ptp.",
            dirs.besideExecutable.empty() ? String("(no executable folder)") : dirs.besideExecutable, dirs.installed);
        return;
    }
    PtpStringPool pool;
    std::error_code ec;
    size_t files = 0;
    auto it = std::filesystem::recursive_directory_iterator(
        pathFromUtf8(folder.view()), std::filesystem::directory_options::skip_permission_denied, ec);
    // A walk error after the folder was found ends the walk; what was read so far is kept.
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() != ".toml" || !it->is_regular_file(ec))
            continue;
        if (++files > PTP_PROFILE_FILE_LIMIT) {
            logFormat(ZQ_LOG_WARNING, "ptp: more than {} profile files - the rest are not read",
                      PTP_PROFILE_FILE_LIMIT);
            break;
        }
        const std::optional<std::string> text = readProfileFile(path);
        if (!text) {
            logFormat(ZQ_LOG_WARNING, "ptp: profile {} is larger than {} bytes - skipped", pathToUtf8(path),
                      PTP_PROFILE_FILE_CAP);
            continue;
        }
        std::optional<PtpProfileLayer> layer = readPtpProfileLayer(*text, pool);
        if (!layer) {
            logFormat(ZQ_LOG_WARNING, "ptp: failed to parse profile {}", pathToUtf8(path));
            continue;
        }
        if (layer->name.view() == "standard")
            ctx.standard = std::move(*layer);
        else
            ctx.vendorLayers.push_back(std::move(*layer));
    }
    logFormat(ZQ_LOG_INFO, "ptp: loaded {} vendor/model profile layer(s)", ctx.vendorLayers.size());
}

} // namespace

bool ptpOpen()
{
    const bool wasOpen = ctx.opened.exchange(true);
    // Opening twice means a close was missed; the open context is kept as it is.
    zq_ASSERT(wasOpen == false);
    return !wasOpen;
}

bool ptpIsOpen()
{
    return ctx.opened;
}

void ptpClose()
{
    std::lock_guard lock(ctx.profileMutex);
    ctx.standard = PtpProfileLayer();
    ctx.vendorLayers.clear();
    ctx.loaded = false;
    ctx.opened = false;
}

PtpDataDirs ptpDataDirs()
{
    PtpDataDirs dirs;
    dirs.fromEnvironment = getEnv("ZQ_PTP_DATA");
    const String exeDir = executableDir();
    if (!exeDir.empty())
        dirs.besideExecutable = String(fmt::format("{}/ptp", exeDir));
#ifdef ZQ_PTP_INSTALL_DIR
    dirs.installed = ZQ_PTP_INSTALL_DIR;
#endif
    return dirs;
}

String findPtpDataDir(const PtpDataDirs& dirs)
{
    for (const String* dir : {&dirs.fromEnvironment, &dirs.besideExecutable, &dirs.installed}) {
        if (dir->empty())
            continue;
        std::error_code ec;
        if (std::filesystem::is_regular_file(pathFromUtf8(dir->view()) / "standard.toml", ec))
            return *dir;
    }
    return String();
}

void ptpOverrideDataDirs(std::optional<PtpDataDirs> dirs)
{
    std::lock_guard lock(ctx.profileMutex);
    ctx.dirsOverride = std::move(dirs);
}

String findPtpDataDir()
{
    return findPtpDataDir(ptpDataDirs());
}

PtpProfile ptpProfileFor(const PtpDeviceInfo& info)
{
    zq_ASSERT(ctx.opened);
    {
        std::lock_guard lock(ctx.profileMutex);
        if (!ctx.loaded) {
            loadPtpProfiles();
            // Set also when nothing was found, so a failed load is not repeated until reopened.
            ctx.loaded = true;
        }
    }
    return buildPtpProfile(ctx.standard, ctx.vendorLayers, info);
}

} // namespace zq
