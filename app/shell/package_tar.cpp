// The package reader. Stateless.
#include "shell/package_tar.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorin {

namespace {

// Tar works in 512-byte blocks: each header is one block, and each entry's data is padded up to a
// whole number of blocks.
constexpr size_t kBlock = 512;

// Reads up to the first NUL or up to the field's full width, so a name that fills all 100 bytes
// has no terminator and is still read whole.
std::string_view field(std::span<const uint8_t> header, size_t offset, size_t length)
{
    const char* start = reinterpret_cast<const char*>(header.data() + offset);
    size_t n = 0;
    while (n < length && start[n] != '\0')
        ++n;
    return {start, n};
}

// An octal number field: spaces or NULs around the digits; base-256 numbers are refused.
bool octal(std::span<const uint8_t> header, size_t offset, size_t length, uint64_t& out)
{
    // Leading spaces are skipped, then octal digits are read, then only spaces or NULs may follow.
    // For example, "0000644\0" gives 420. A base-256 field starts with a byte that is neither a
    // space nor a digit, so it fails the trailing test.
    std::string_view text(reinterpret_cast<const char*>(header.data() + offset), length);
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i, ++digits) {
        // Refuses before the shift, because shifting a value above UINT64_MAX >> 3 left by three
        // would drop its top bits.
        if (value > (UINT64_MAX >> 3))
            return false;
        value = (value << 3) | static_cast<uint64_t>(text[i] - '0');
    }
    for (; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\0')
            return false;
    out = value;
    // A field of only spaces or NULs still writes 0 to out, but it counts as unreadable.
    return digits > 0;
}

bool checksumGood(std::span<const uint8_t> header)
{
    uint64_t stored = 0;
    // The checksum field sits at offset 148 and is 8 bytes wide.
    if (!octal(header, 148, 8, stored))
        return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == stored;
}

// A single zero block is taken as the end marker; a second one is not looked for.
bool allZero(std::span<const uint8_t> block)
{
    for (uint8_t b : block)
        if (b != 0)
            return false;
    return true;
}

// "a/./b/" -> "a/b"; false for an absolute path, "..", an empty result or a control byte.
bool normalise(std::string_view path, std::string& out)
{
    // Empty parts and "." are dropped: "a//./b/" gives "a/b", while "./" leaves nothing and is
    // refused. Any "..", even "a/../b", is refused outright.
    out.clear();
    if (path.empty() || path.front() == '/')
        return false;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return false;
        if (!out.empty())
            out += '/';
        out += part;
    }
    return !out.empty();
}

// A link may only point down from its own folder: relative, without "..". A chain of such links
// stays inside the tree whatever the links it passes through.
bool linkTargetInside(std::string_view target)
{
    // Reuses the entry-path rule: an absolute target, a ".." anywhere, or a control byte makes the
    // link fail.
    std::string normalised;
    return normalise(target, normalised);
}

// "len key=value\n" records of a pax header; false when a record is malformed.
bool readPax(std::span<const uint8_t> data, std::string& path, std::string& linkPath, std::optional<uint64_t>& size)
{
    // Each record's length counts the whole record, including its digits, the space and the
    // newline. For example, "12 path=a/b\n" is 12 bytes. Unknown keys are ignored, and a later
    // record for the same key wins.
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    while (!text.empty()) {
        size_t space = text.find(' ');
        // More than 20 length digits is refused before any number is built from them.
        if (space == std::string_view::npos || space == 0 || space > 20)
            return false;
        uint64_t length = 0;
        for (size_t i = 0; i < space; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            length = length * 10 + static_cast<uint64_t>(text[i] - '0');
        }
        // The length must reach past the space and end exactly on a newline, inside the remaining
        // text.
        if (length <= space + 1 || length > text.size() || text[length - 1] != '\n')
            return false;
        std::string_view record = text.substr(space + 1, length - space - 2);
        text.remove_prefix(length);
        size_t equals = record.find('=');
        if (equals == std::string_view::npos)
            return false;
        std::string_view key = record.substr(0, equals);
        std::string_view value = record.substr(equals + 1);
        if (key == "path")
            path = value;
        else if (key == "linkpath")
            linkPath = value;
        else if (key == "size") {
            uint64_t n = 0;
            // At most 19 decimal digits, so the value always fits in 64 bits.
            if (value.empty() || value.size() > 19)
                return false;
            for (char c : value) {
                if (c < '0' || c > '9')
                    return false;
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            size = n;
        }
    }
    return true;
}

// Always returns false, so a caller can set the message and return in one statement.
bool fail(std::string& error, std::string text)
{
    error = std::move(text);
    return false;
}

// 0, or the errno of the write that failed.
int writeAll(int fd, std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        // Writes at most 1 MiB per call. A short write advances the span, an interrupted write is
        // retried, and a zero-byte write counts as EIO so the loop cannot spin.
        ssize_t n = ::write(fd, bytes.data(), std::min<size_t>(bytes.size(), 1 << 20));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return 0;
}

// " (the system's reason)" for an errno; a full disk is told apart from a damaged package only by it.
std::string because(int cause)
{
    return cause == 0 ? std::string() : " (" + std::string(std::strerror(cause)) + ")";
}

} // namespace

bool readTar(std::span<const uint8_t> archive, const TarLimits& limits, std::vector<TarEntry>& entries,
             std::string& error)
{
    // On failure, entries keeps whatever was accepted before the bad header.
    entries.clear();
    uint64_t total = 0;
    std::string paxPath;
    std::string paxLink;
    std::optional<uint64_t> paxSize;
    bool paxPending = false;
    size_t at = 0;
    for (;;) {
        // Holds because at only moves after the bounds checks below, so at never passes the
        // archive's size.
        if (archive.size() - at < kBlock)
            return fail(error, "The package ends before its end marker.");
        std::span<const uint8_t> header = archive.subspan(at, kBlock);
        if (allZero(header)) {
            if (paxPending)
                return fail(error, "The package ends after an extended header.");
            return true;
        }
        if (!checksumGood(header))
            return fail(error, "A header of the package is damaged.");
        if (field(header, 257, 5) != "ustar")
            return fail(error, "The package is not a ustar archive.");
        uint64_t size = 0;
        if (!octal(header, 124, 12, size))
            return fail(error, "A size in the package cannot be read.");
        const char type = static_cast<char>(header[156]);
        // Extended headers are capped at 1 MiB. A pending pax size replaces the ustar size only
        // for the ordinary entry that follows.
        if (type == 'x' || type == 'g') {
            if (size > (1u << 20))
                return fail(error, "An extended header of the package is too large.");
        } else if (paxSize) {
            size = *paxSize;
        }
        at += kBlock;
        // The data is rounded up to whole blocks: a size of 1000 gives 1024, and 0 gives 0. The
        // separate size test also catches a huge size whose padded value wrapped around.
        uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
        if (size > archive.size() - at || padded > archive.size() - at)
            return fail(error, "An entry of the package runs past its end.");
        std::span<const uint8_t> data = archive.subspan(at, static_cast<size_t>(size));
        at += static_cast<size_t>(padded);

        // Global headers are skipped, and none of their records are applied.
        if (type == 'g')
            continue;
        if (type == 'x') {
            if (!readPax(data, paxPath, paxLink, paxSize))
                return fail(error, "An extended header of the package is malformed.");
            // Marks pax values as waiting for an entry, so an end marker right after this header
            // is an error.
            paxPending = true;
            continue;
        }

        TarEntry entry;
        std::string name;
        if (!paxPath.empty()) {
            name = paxPath;
        } else {
            std::string_view prefix = field(header, 345, 155);
            // Without a pax path, a non-empty ustar prefix is joined to the name with a slash.
            name = prefix.empty() ? std::string(field(header, 0, 100))
                                  : std::string(prefix) + "/" + std::string(field(header, 0, 100));
        }
        std::string link = paxLink.empty() ? std::string(field(header, 157, 100)) : paxLink;
        // Pax values apply to exactly one entry, so they are cleared before the next header.
        paxPath.clear();
        paxLink.clear();
        paxSize.reset();
        paxPending = false;

        if (!normalise(name, entry.path))
            return fail(error, "The package names a path outside its folder: " + name);
        uint64_t mode = 0;
        if (!octal(header, 100, 8, mode))
            return fail(error, "A mode in the package cannot be read.");
        // Any of the three execute bits makes the file executable.
        entry.executable = (mode & 0111) != 0;
        switch (type) {
        case '0':
        case '\0':
            entry.type = TarEntryType::File;
            if (size > limits.maxEntryBytes)
                return fail(error, "A file of the package is too large.");
            // Only regular files count toward the total; folders and links count only toward the
            // entry limit.
            total += size;
            if (total > limits.maxTotalBytes)
                return fail(error, "The package unpacks to too much.");
            entry.data = data;
            break;
        case '5':
            entry.type = TarEntryType::Folder;
            break;
        case '2':
            entry.type = TarEntryType::Link;
            if (!linkTargetInside(link))
                return fail(error, "A link of the package points outside its folder: " + entry.path);
            entry.linkTarget = link;
            break;
        default:
            return fail(error, std::string("The package holds an entry of a kind not allowed (") +
                                   (type >= 0x20 && type < 0x7f ? std::string(1, type) : std::string("?")) +
                                   "): " + entry.path);
        }
        // Checked after the entry is fully validated, so a package of exactly maxEntries entries
        // passes.
        if (entries.size() >= limits.maxEntries)
            return fail(error, "The package has too many entries.");
        entries.push_back(std::move(entry));
    }
}

bool unpackTar(std::span<const uint8_t> archive, const std::filesystem::path& folder, const TarLimits& limits,
               std::string& error, const std::function<void(const TarEntry&)>& written)
{
    std::vector<TarEntry> entries;
    // The whole package is parsed and checked before anything touches the disk, so a rejected
    // package writes nothing.
    if (!readTar(archive, limits, entries, error))
        return false;
    // mkdir fails when the folder already exists, so unpacking always starts in a folder it made
    // itself.
    if (::mkdir(folder.c_str(), 0755) != 0)
        return fail(error, "The folder for the new version cannot be made: " + std::string(std::strerror(errno)));
    int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return fail(error, "The folder for the new version cannot be opened" + because(errno) + ".");
    // Every step below goes from the folder's descriptor one component at a time and never
    // follows a link, so an entry can only ever land inside the folder.
    int cause = 0; // the errno of the step that failed
    // Starts from a duplicate of root so the caller can close what it gets back. For "a/b/c.txt"
    // it opens "a" then "b", making either if missing, and returns b with leaf "c.txt". O_NOFOLLOW
    // makes a component that is a link fail, and on failure cause holds the errno and -1 is
    // returned.
    auto openParent = [&](const std::string& path, std::string& leaf) -> int {
        int dir = ::dup(root);
        size_t start = 0;
        for (;;) {
            size_t slash = path.find('/', start);
            if (slash == std::string::npos) {
                leaf = path.substr(start);
                return dir;
            }
            std::string part = path.substr(start, slash - start);
            int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && ::mkdirat(dir, part.c_str(), 0755) == 0)
                next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                cause = errno;
            ::close(dir);
            if (next < 0)
                return -1;
            dir = next;
            start = slash + 1;
        }
    };
    bool ok = true;
    for (const TarEntry& entry : entries) {
        std::string leaf;
        int dir = openParent(entry.path, leaf);
        if (dir < 0) {
            ok = fail(error, "A folder of the package cannot be made: " + entry.path + because(cause));
            break;
        }
        // Clears the errno left by a walk that succeeded, so only this entry's own step can fail
        // it.
        cause = 0;
        switch (entry.type) {
        case TarEntryType::Folder: {
            struct stat st {};
            if (::mkdirat(dir, leaf.c_str(), 0755) != 0) {
                cause = errno;
                // An existing folder is accepted only when it is a real directory; a link to one
                // still fails.
                if (cause == EEXIST && ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode))
                    cause = 0;
            }
            break;
        }
        case TarEntryType::Link:
            // The target is written as it stands; readTar has already confined it to the entry's
            // own folder.
            if (::symlinkat(entry.linkTarget.c_str(), dir, leaf.c_str()) != 0)
                cause = errno;
            break;
        case TarEntryType::File: {
            // O_EXCL makes a path named twice, or one already taken by a link or folder, fail with
            // EEXIST instead of overwriting or following it.
            int fd = ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              entry.executable ? 0755 : 0644);
            if (fd < 0) {
                cause = errno;
                break;
            }
            // A full disk may only show at the sync or the close.
            cause = writeAll(fd, entry.data);
            if (cause == 0 && ::fsync(fd) != 0)
                cause = errno;
            if (::close(fd) != 0 && cause == 0)
                cause = errno;
            break;
        }
        }
        // Syncs the parent so the new name is durable; this sync's own result is not checked.
        if (cause == 0)
            ::fsync(dir);
        ::close(dir);
        if (cause != 0) {
            ok = fail(error, "An entry of the package cannot be written: " + entry.path + because(cause));
            break;
        }
        // Called only after an entry is fully written and its folder closed, in package order.
        if (written)
            written(entry);
    }
    // A last sync of the top folder, so the names made directly inside it are durable too.
    if (ok && ::fsync(root) != 0)
        ok = fail(error, "The new version cannot be synced" + because(errno) + ".");
    ::close(root);
    return ok;
}

} // namespace quorin
