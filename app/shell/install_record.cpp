// The install record. Stateless.
#include "shell/install_record.h"

#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "shell/shell_paths.h"

namespace quorin {

namespace {

// Records over 64 KiB are refused as not a record.
constexpr std::streamsize kMaxRecord = 64 * 1024;

} // namespace

std::optional<std::filesystem::path> recordFolder(const std::filesystem::path& record)
{
    if (record.empty())
        return std::nullopt;
    std::ifstream in(record, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte more than the limit is read, so a record of exactly 64 KiB can be told from a
    // longer one. Example: a file of 65,537 bytes reads 65,537 bytes, which is over the limit, so
    // nothing is returned.
    std::string text(static_cast<size_t>(kMaxRecord) + 1, '\0');
    in.read(text.data(), kMaxRecord + 1);
    if (in.gcount() > kMaxRecord)
        return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return installRecordPath(text);
}

std::filesystem::path userInstallRecord()
{
    std::filesystem::path data = dataHome();
    return data.empty() ? data : data / "quorin" / "install.json";
}

std::optional<std::filesystem::path> installRecordPath(std::string_view text)
{
    // Parsing without exceptions: text that is not valid JSON comes back discarded and gives
    // nothing.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto it = json.find("path");
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    std::filesystem::path path(it->get<std::string>());
    // A relative path is refused, so the answer never depends on the current folder.
    if (path.empty() || !path.is_absolute())
        return std::nullopt;
    return path;
}

std::string installRecordText(const std::filesystem::path& folder)
{
    nlohmann::json json = {{"path", folder.string()}};
    // Indented by two spaces and ended with a newline.
    return json.dump(2) + "\n";
}

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat sa {};
    struct stat sb {};
    if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    // Both paths must stat. a must be a folder, and b then matches it by device and inode, so text
    // differences or links do not matter.
    return S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

InstallKind installKind(const std::filesystem::path& executableFolder, const std::filesystem::path& userRecord,
                        const std::filesystem::path& systemRecord)
{
    // The user record is asked first: when both records name this folder, the answer is
    // ForThisUser.
    if (auto folder = recordFolder(userRecord); folder && sameFolder(*folder, executableFolder))
        return InstallKind::ForThisUser;
    if (auto folder = recordFolder(systemRecord); folder && sameFolder(*folder, executableFolder))
        return InstallKind::ForEveryone;
    return InstallKind::NotInstalled;
}

InstallKind installKind()
{
    return installKind(executableFolder(), userInstallRecord(), SYSTEM_INSTALL_RECORD);
}

bool isElevated()
{
    return ::geteuid() == 0;
}

} // namespace quorin
