// How this copy was installed: the install record a per-user install writes under the data folder
// and a system install under /etc, each naming the folder that holds the executable. Stateless;
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

enum class InstallKind {
    NotInstalled = 0, // a build or a copy run from where it lies: it checks for no updates
    ForThisUser = 1,
    ForEveryone = 2,
};

// $XDG_DATA_HOME/quorin/install.json; empty without a data folder.
std::filesystem::path userInstallRecord();
inline constexpr const char* SYSTEM_INSTALL_RECORD = "/etc/quorin/install.json";

// The "path" of a record's text; none when the text is not an object with a non-empty string
// "path" that is absolute.
std::optional<std::filesystem::path> installRecordPath(std::string_view text);
// The "path" of the record in that file; none when it is missing, unreadable, over 64 KiB or
// names nothing.
std::optional<std::filesystem::path> recordFolder(const std::filesystem::path& record);
// The record's text for a folder.
std::string installRecordText(const std::filesystem::path& folder);

// The same folder by file identity (device and inode after following links), not by text. A
// path that cannot be opened is different from everything.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// ForThisUser when the user record names the executable's folder, else ForEveryone when the
// system record does, else NotInstalled. Records that are missing, unreadable or over 64 KiB
// name nothing.
InstallKind installKind(const std::filesystem::path& executableFolder, const std::filesystem::path& userRecord,
                        const std::filesystem::path& systemRecord);
// The same for the running executable and the records' usual places.
InstallKind installKind();

// The effective user is root: only then may this process replace a system install.
bool isElevated();

} // namespace quorin
