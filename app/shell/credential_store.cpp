// The credential stores that need no desktop service: the stored form, memory and the file.
#include "shell/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/platform.h"
#include "shell/settings_store.h"
#include "shell/shell_paths.h"

namespace quorin {
namespace {

// The whole credentials file may hold at most 1 MiB; load checks both the size fstat reports and
// the bytes actually read, so a file that grows while it is being read is still refused.
constexpr uint64_t CREDENTIAL_FILE_MAX_BYTES = 1u << 20;
// Targets are "Quorin/<letter>/<account id>"; anything much longer is not one of ours.
constexpr size_t CREDENTIAL_FIELD_MAX_BYTES = 64u << 10;

// Splits at each single blank, keeping the empty pieces between two blanks next to each other, and
// stops after nine pieces. Callers only need to tell three pieces from any other count, so a long
// run of blanks is never split fully. Example: "a b c" gives three pieces, and "a  b" gives "a",
// "", "b".
std::vector<std::string_view> splitBlanks(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        size_t blank = text.find(' ');
        parts.push_back(text.substr(0, blank));
        if (blank == std::string_view::npos || parts.size() > 8)
            return parts;
        text.remove_prefix(blank + 1);
    }
}

// One escaped field: text over 64 KiB is refused before unescapeSettingText ever sees it, and
// otherwise the result is whatever unescapeSettingText gives.
std::optional<std::string> field(std::string_view escaped)
{
    if (escaped.size() > CREDENTIAL_FIELD_MAX_BYTES)
        return std::nullopt;
    return unescapeSettingText(escaped);
}

} // namespace

// Each field goes through escapeSettingText and the three are joined with single blanks, the form
// that decodeCredential splits again.
std::string encodeCredential(const Credential& credential)
{
    return escapeSettingText(credential.token) + " " + escapeSettingText(credential.accountEmail) + " " +
           escapeSettingText(credential.deviceId);
}

// Exactly three fields, each within the field limit and accepted by the unescape. Two or four
// fields, or one bad field, give nothing rather than a partial credential.
std::optional<Credential> decodeCredential(std::string_view text)
{
    std::vector<std::string_view> parts = splitBlanks(text);
    if (parts.size() != 3)
        return std::nullopt;
    auto token = field(parts[0]);
    auto email = field(parts[1]);
    auto device = field(parts[2]);
    if (!token || !email || !device)
        return std::nullopt;
    return Credential{std::move(*token), std::move(*email), std::move(*device)};
}

// Line by line: the text before a line's first blank is its target, and the rest is the
// credential. A line with no blank, an empty or bad target, or a bad credential is skipped. A
// later line for the same target replaces an earlier one.
std::map<std::string, Credential, std::less<>> parseCredentialFile(std::string_view text)
{
    std::map<std::string, Credential, std::less<>> entries;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // With no newline left, the whole rest is consumed, so a last line without a newline is
        // still read and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            continue;
        std::optional<std::string> target = field(line.substr(0, blank));
        std::optional<Credential> credential = decodeCredential(line.substr(blank + 1));
        if (target && !target->empty() && credential)
            entries[*target] = std::move(*credential);
    }
    return entries;
}

bool MemoryCredentialStore::write(const std::string& target, const Credential& credential)
{
    std::lock_guard lock(m_mutex);
    // With failWrites set, nothing is stored and the write reports failure.
    if (failWrites)
        return false;
    m_entries[target] = credential;
    return true;
}

std::optional<Credential> MemoryCredentialStore::read(const std::string& target)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(target);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

bool MemoryCredentialStore::remove(const std::string& target)
{
    std::lock_guard lock(m_mutex);
    if (failRemoves)
        return false;
    // Erasing a target that is not there still succeeds: the target holds nothing afterwards.
    m_entries.erase(target);
    return true;
}

size_t MemoryCredentialStore::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

FileCredentialStore::FileCredentialStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

// Keeps two cases apart: an empty map means there is no file yet, and nothing means the file
// exists but cannot be read. write and remove then refuse to rewrite a file they could not read,
// instead of replacing it with their single change.
std::optional<std::map<std::string, Credential, std::less<>>> FileCredentialStore::load() const
{
    // O_NOFOLLOW makes a symbolic link in the file's place fail to open instead of being followed.
    int fd = ::open(file().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::map<std::string, Credential, std::less<>>{};
        return std::nullopt;
    }
    struct stat info {};
    std::string text;
    // Only a regular file owned by the effective user and at most 1 MiB is read; anything else
    // counts as unreadable.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
              static_cast<uint64_t>(info.st_size) <= CREDENTIAL_FILE_MAX_BYTES;
    char buffer[8192];
    // A read cut short by a signal is retried; 0 bytes means end of file and success, and any
    // other error fails the load.
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (text.size() + static_cast<size_t>(n) > CREDENTIAL_FILE_MAX_BYTES)
            ok = false;
        else
            text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return parseCredentialFile(text);
}

bool FileCredentialStore::save(const std::map<std::string, Credential, std::less<>>& entries) const
{
    // When the private folder cannot be had, nothing is written.
    if (!makePrivateFolder(m_folder))
        return false;
    std::string text;
    for (const auto& [target, credential] : entries)
        text += escapeSettingText(target) + " " + encodeCredential(credential) + "\n";
    // The new text goes to a temporary file beside the real one and is then renamed over it, so a
    // reader sees either the whole old file or the whole new one. A leftover temporary file is
    // removed first, because O_EXCL would refuse to create it again.
    std::string temp = file().native() + ".new";
    ::unlink(temp.c_str());
    // Created 0600 from the start: the token is never readable by others, not even briefly.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // fsync runs before the rename so the new contents are on disk before the name points at them.
    bool ok = written == text.size() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    // close always runs, and its failure also fails the save.
    ok = ::close(fd) == 0 && ok;
    // On any failure the temporary file is removed and the old credentials file is left as it was.
    if (!ok || ::rename(temp.c_str(), file().c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Each operation loads, changes and saves the whole file under the one mutex, so two writers from
// different threads cannot lose each other's entry. An empty target is refused, because
// parseCredentialFile skips empty targets.
bool FileCredentialStore::write(const std::string& target, const Credential& credential)
{
    std::lock_guard lock(m_mutex);
    auto entries = load();
    if (!entries || target.empty())
        return false;
    (*entries)[target] = credential;
    return save(*entries);
}

std::optional<Credential> FileCredentialStore::read(const std::string& target)
{
    std::lock_guard lock(m_mutex);
    auto entries = load();
    if (!entries)
        return std::nullopt;
    auto it = entries->find(target);
    if (it == entries->end())
        return std::nullopt;
    return it->second;
}

bool FileCredentialStore::remove(const std::string& target)
{
    std::lock_guard lock(m_mutex);
    auto entries = load();
    if (!entries)
        return false;
    // Nothing was erased, so nothing is rewritten and the call still succeeds.
    if (entries->erase(target) == 0)
        return true;
    return save(*entries);
}

std::unique_ptr<CredentialStore> openCredentialStore(const std::filesystem::path& privateFolder)
{
    // The Secret Service is preferred; the file store is only the fallback.
    if (SecretServiceStore::available())
        return std::make_unique<SecretServiceStore>();
    shellLog(ZQ_LOG_WARNING, "credentials: no Secret Service answers; the account token is kept in " +
                                 (privateFolder / "credentials").string() + ", readable only by this user");
    return std::make_unique<FileCredentialStore>(privateFolder);
}

} // namespace quorin
