// The package: download, digest, signature and recorded version. Stateless.
#include "shell/update_package.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/hash.h"
#include "base/mapped_file.h"
#include "net/http_client.h"
#include "net/url.h"
#include "shell/shell_paths.h"

namespace quorin {

namespace {

// write may take only part of the bytes, so the loop continues until all are written; an
// interrupted call is retried, and any other error or a zero-byte write returns false.
bool writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// "quorin_1_2_3.tar" -> {1, 2, 3}; none for any other name.
std::optional<VersionParts> packageVersion(const std::string& name)
{
    constexpr std::string_view prefix = "quorin_";
    constexpr std::string_view suffix = ".tar";
    // The name must be longer than the prefix and suffix together. A partial download ending in
    // ".tar.part" fails the suffix test here.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    for (char& c : middle)
        if (c == '_')
            c = '.';
    // Once underscores become dots, any character other than a digit or a dot refuses the name.
    if (middle.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    VersionParts parts = parseVersionParts(middle);
    // A result equal to the default parts is taken as unparsed, unless the middle is exactly
    // 0.0.0.
    if (parts == VersionParts{} && middle != "0.0.0")
        return std::nullopt;
    return parts;
}

// Compares major, then minor, then patch, and wants a strictly greater value. Equal versions give
// false, so tidyUpdates also deletes the running version's own package.
bool versionAbove(VersionParts a, VersionParts b)
{
    if (a.major != b.major)
        return a.major > b.major;
    if (a.minor != b.minor)
        return a.minor > b.minor;
    return a.patch > b.patch;
}

} // namespace

std::filesystem::path updatesFolder(const std::filesystem::path& dataHome)
{
    if (dataHome.empty() || !dataHome.is_absolute())
        return {};
    return dataHome / "quorin" / "updates";
}

std::filesystem::path packagePath(const std::filesystem::path& folder, const ReleaseRecord& release)
{
    if (folder.empty())
        return {};
    // The name is built from the release's numbers, so release 1.2.3 always gets the name that
    // packageVersion turns back into 1.2.3.
    return folder / ("quorin_" + std::to_string(release.major) + "_" + std::to_string(release.minor) + "_" +
                     std::to_string(release.patch) + ".tar");
}

void tidyUpdates(const std::filesystem::path& folder, VersionParts running)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        // A failure while stepping ends the sweep. Only regular files with a package name whose
        // version is not above the running one are removed, and errors from removing them are
        // ignored.
        auto version = packageVersion(it->path().filename().string());
        std::error_code ignored;
        if (version && !versionAbove(*version, running) && it->is_regular_file(ignored))
            std::filesystem::remove(it->path(), ignored);
    }
}

std::string sha256File(const std::filesystem::path& path)
{
    // An interrupted read is retried. Any other read error closes the file and returns the empty
    // string, as a failed open does.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    zq::Sha256 hash;
    std::vector<uint8_t> buffer(kUpdatePiece);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0)
            break;
        hash.update(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    return hash.hexDigest().str();
}

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            // A '=' is padding only in the final group, at the third or fourth place, and at the
            // third only when the fourth is '=' too. Each pad still shifts the group so the
            // remaining bits stay aligned.
            if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
                ++pad;
                group <<= 6;
                continue;
            }
            int v = value(c);
            // A real character after a pad, or any character outside the alphabet, rejects the
            // whole text.
            if (v < 0 || pad > 0)
                return std::nullopt;
            group = (group << 6) | static_cast<uint32_t>(v);
        }
        out.push_back(static_cast<uint8_t>(group >> 16));
        // Two pads leave one byte, one pad two bytes, and none three; a final group ending in "=="
        // yields 1 byte.
        if (pad < 2)
            out.push_back(static_cast<uint8_t>(group >> 8));
        if (pad < 1)
            out.push_back(static_cast<uint8_t>(group));
    }
    return out;
}

bool signatureValid(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                    std::span<const Ed25519PublicKey> keys)
{
    // Ed25519 signatures are always 64 bytes, so any other length is refused before a key is
    // tried.
    if (signature.size() != 64)
        return false;
    for (const Ed25519PublicKey& key : keys) {
        // Each key is tried in turn, and its objects are freed before the next; a key that cannot
        // be loaded is skipped, and the first match succeeds.
        EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
        if (!pkey)
            continue;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        bool good = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(pkey);
        if (good)
            return true;
    }
    return false;
}

bool downloadRelease(const UpdateNet& net, const ReleaseRecord& release, const std::filesystem::path& folder,
                     const std::function<void(uint64_t)>& progress, const std::shared_ptr<std::atomic<bool>>& cancel,
                     std::string& error)
{
    error.clear();
    const std::filesystem::path package = packagePath(folder, release);
    if (package.empty()) {
        error = DOWNLOAD_NO_FOLDER;
        return false;
    }
    auto url = zq::parseUrl(release.url);
    if (!url || url->scheme != "https") {
        error = "The update address is not an https address.";
        return false;
    }
    // The bytes go to a ".part" name and are renamed only after every check passes, so the package
    // name never holds a partial file; an earlier partial is removed first.
    const std::filesystem::path partial = package.string() + ".part";
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    std::filesystem::create_directories(folder, ec);
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = DOWNLOAD_NOT_SAVED;
        return false;
    }
    zq::HttpClientOptions options;
    options.caFile = net.caFile;
    options.abort = cancel;
    auto client = zq::makeHttpClient(options);

    std::vector<uint8_t> buffer;
    buffer.reserve(kUpdatePiece);
    uint64_t received = 0;
    bool writeFailed = false;
    // Bytes are gathered into 64 KiB pieces before writing. Once a write fails, writeFailed stays
    // set and every later flush reports failure.
    auto flush = [&] {
        if (!buffer.empty() && !writeAll(fd, buffer.data(), buffer.size()))
            writeFailed = true;
        buffer.clear();
        return !writeFailed;
    };
    auto sink = [&](std::span<const uint8_t> piece) {
        if (cancel && cancel->load())
            return false;
        while (!piece.empty()) {
            // A piece of any size is split to fill the buffer exactly. With 60,000 bytes buffered,
            // a 10,000-byte piece adds 5,536, flushes, and leaves 4,464 buffered.
            size_t take = std::min(piece.size(), kUpdatePiece - buffer.size());
            buffer.insert(buffer.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(take));
            piece = piece.subspan(take);
            if (buffer.size() == kUpdatePiece && !flush())
                return false;
        }
        return true;
    };
    auto counted = [&](std::span<const uint8_t> piece) {
        size_t size = piece.size();
        if (!sink(piece))
            return false;
        received += size;
        if (progress)
            progress(received);
        return true;
    };
    std::optional<zq::HttpStreamResponse> reply;
    if (client)
        reply = client->getToSink(release.url, "", counted, {});
    // The rest is flushed, and the file synced and closed, on every path, even when no client
    // could be made. close is attempted even when fsync fails.
    bool flushed = flush();
    bool closed = ::fsync(fd) == 0;
    closed = ::close(fd) == 0 && closed;

    bool result = false;
    // The order picks the error. A cancel wins and leaves it empty; then come local write
    // failures; then a missing reply, which counts as a save failure if bytes had arrived; then
    // the HTTP status; then a size mismatch when a size was given.
    if (cancel && cancel->load()) {
        error.clear();
    } else if (writeFailed || !flushed || !closed) {
        error = DOWNLOAD_NOT_SAVED;
    } else if (!reply) {
        error = received > 0 ? DOWNLOAD_NOT_SAVED : DOWNLOAD_UNREACHABLE;
    } else if (reply->status < 200 || reply->status > 299) {
        error = "The update server answered with status " + std::to_string(reply->status) + ".";
    } else if (release.size != 0 && received != release.size) {
        error = DOWNLOAD_NOT_COMPLETE;
    } else {
        // A failed rename returns false and leaves the error empty.
        result = ::rename(partial.c_str(), package.c_str()) == 0;
    }
    if (!result)
        std::filesystem::remove(partial, ec);
    return result;
}

bool verifyPackage(const ReleaseRecord& release, const std::filesystem::path& package,
                   std::span<const Ed25519PublicKey> keys, std::string& error)
{
    error.clear();
    std::error_code ec;
    // One mapping serves both checks, so the bytes hashed are the bytes whose signature is checked.
    zq::MappedFile file = zq::MappedFile::open(package.string());
    std::string digest;
    if (file.isOpen()) {
        zq::Sha256 hash;
        auto bytes = file.bytes();
        // Hashed in 64 KiB slices, with the last slice taking what is left, so a 100,000-byte file
        // hashes as 65,536 and then 34,464 bytes.
        for (size_t at = 0; at < bytes.size(); at += kUpdatePiece)
            hash.update(bytes.subspan(at, std::min(kUpdatePiece, bytes.size() - at)));
        digest = hash.hexDigest().str();
    }
    // A file that cannot be opened leaves the digest empty and fails like a mismatch.
    if (digest.empty() || digest != release.sha256) {
        error = DOWNLOAD_NOT_VERIFIED;
        // The mapping is released before the file is deleted, and every failing check does the
        // same.
        file = {};
        std::filesystem::remove(package, ec);
        return false;
    }
    auto signature = decodeBase64(release.sig);
    if (!signature || !signatureValid(file.bytes(), *signature, keys)) {
        error = DOWNLOAD_NOT_SIGNED;
        file = {};
        std::filesystem::remove(package, ec);
        return false;
    }
    std::string reason;
    // The archive's own reason goes only to the log, and the caller sees the fixed wrong-version
    // message. The default limits are used here.
    if (!packageHoldsRelease(file.bytes(), release, TarLimits{}, reason)) {
        shellLog(ZQ_LOG_WARNING, "quorin: the downloaded update was discarded: " + reason);
        error = DOWNLOAD_WRONG_VERSION;
        file = {};
        std::filesystem::remove(package, ec);
        return false;
    }
    return true;
}

std::optional<VersionParts> recordedVersion(std::span<const TarEntry> entries)
{
    const TarEntry* record = nullptr;
    for (const TarEntry& entry : entries) {
        if (entry.path != PACKAGE_VERSION_FILE)
            continue;
        // Two records could unpack as either: neither is believed.
        if (record || entry.type != TarEntryType::File)
            return std::nullopt;
        record = &entry;
    }
    if (!record)
        return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(record->data.data()), record->data.size());
    // Only one trailing line end is dropped; any other trailing text reaches parseExactVersion as
    // it stands.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    return parseExactVersion(text);
}

bool packageHoldsRelease(std::span<const uint8_t> archive, const ReleaseRecord& release, const TarLimits& limits,
                         std::string& reason)
{
    std::vector<TarEntry> entries;
    if (!readTar(archive, limits, entries, reason))
        return false;
    std::optional<VersionParts> recorded = recordedVersion(entries);
    if (!recorded) {
        reason = "The package does not say which version it holds.";
        return false;
    }
    const int64_t held[3] = {recorded->major, recorded->minor, recorded->patch};
    const int64_t named[3] = {release.major, release.minor, release.patch};
    if (!std::equal(held, held + 3, named)) {
        reason = "The package holds version " + std::to_string(recorded->major) + "." +
                 std::to_string(recorded->minor) + "." + std::to_string(recorded->patch) + ", not " +
                 release.versionText() + ".";
        return false;
    }
    return true;
}

bool ProgressThrottle::due(Clock::time_point now)
{
    // A report is due only once more than 199,999,999 ns have passed since the last report or the
    // start, that is, at 0.2 s or later. A report that is not due leaves the mark where it was.
    if (now - m_last <= std::chrono::nanoseconds(199'999'999))
        return false;
    m_last = now;
    return true;
}

} // namespace quorin
