// The window's places on this computer and its log line.
#include "shell/shell_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/platform.h"

namespace quorin {
namespace {

// Gives the variable as a path only when it is set and begins with '/'. An unset, empty or
// relative value gives an empty path, which every caller here reads as "no such place".
std::filesystem::path absoluteEnv(const char* name)
{
    zq::String value = zq::getEnv(name);
    if (value.empty() || value.view().front() != '/')
        return {};
    return zq::pathFromUtf8(value.view());
}

std::filesystem::path homeFolder()
{
    return absoluteEnv("HOME");
}

// One XDG_PICTURES_DIR="..." line of user-dirs.dirs; "$HOME/" at the start stands for the home.
std::filesystem::path picturesFromUserDirs(const std::filesystem::path& home)
{
    std::filesystem::path config = configHome();
    if (config.empty())
        return {};
    FILE* file = std::fopen((config / "user-dirs.dirs").c_str(), "rb");
    if (file == nullptr)
        return {};
    // Each matching line overwrites found, so the last XDG_PICTURES_DIR line in the file wins; a
    // value that starts with neither "$HOME/" nor '/' leaves the earlier one in place.
    std::filesystem::path found;
    char buffer[4096];
    // The file is small; a line longer than the buffer is skipped in pieces and never matches.
    for (int lines = 0; lines < 1000 && std::fgets(buffer, sizeof buffer, file) != nullptr; ++lines) {
        std::string_view line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
        if (!line.starts_with(key) || !line.ends_with('"'))
            continue;
        // The key and the closing quote are cut off. For XDG_PICTURES_DIR="$HOME/Photos" the value
        // is $HOME/Photos, and substr(6) leaves Photos, giving home/Photos.
        std::string_view value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME/") && !home.empty())
            found = home / zq::pathFromUtf8(value.substr(6));
        else if (value.starts_with('/'))
            found = zq::pathFromUtf8(value);
    }
    std::fclose(file);
    // "$HOME/" alone would name the home itself: photos do not go there.
    if (found == home)
        return {};
    return found;
}

} // namespace

std::filesystem::path executableFolder()
{
    std::error_code error;
    // The error_code overload reports a failure in error instead of throwing, so an unreadable
    // link ends as an empty path.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty())
        return {};
    return exe.parent_path();
}

std::filesystem::path dataHome()
{
    std::filesystem::path path = absoluteEnv("XDG_DATA_HOME");
    if (!path.empty())
        return path;
    std::filesystem::path home = homeFolder();
    return home.empty() ? home : home / ".local" / "share";
}

std::filesystem::path configHome()
{
    std::filesystem::path path = absoluteEnv("XDG_CONFIG_HOME");
    if (!path.empty())
        return path;
    std::filesystem::path home = homeFolder();
    return home.empty() ? home : home / ".config";
}

std::filesystem::path picturesHome()
{
    std::filesystem::path home = homeFolder();
    // An absolute path from user-dirs.dirs is used even without a home; only the $HOME/Pictures
    // fallback needs one.
    std::filesystem::path fromFile = picturesFromUserDirs(home);
    if (!fromFile.empty())
        return fromFile;
    return home.empty() ? home : home / "Pictures";
}

std::filesystem::path runtimeHome()
{
    return absoluteEnv("XDG_RUNTIME_DIR");
}

bool makePrivateFolder(const std::filesystem::path& folder)
{
    if (folder.empty())
        return false;
    std::error_code error;
    // Errors here are ignored on purpose: the lstat below decides. It also covers a folder that
    // already exists.
    std::filesystem::create_directories(folder, error);
    struct stat info {};
    // lstat does not follow a final symlink, so a link to a folder reads as not a folder and fails
    // here.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // chmod runs only when group or other bits are set. For example, 0755 & 077 is 055, so the
    // folder is set to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

void shellLog(ZqLogLevel level, std::string_view text)
{
    // Writes a line such as "[<level name>] text" to standard error first, then hands the bare
    // text to the core's log.
    std::string line = "[";
    line += zq::logLevelName(level);
    line += "] ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    zq::log(level, zq::String(text));
}

} // namespace quorin
