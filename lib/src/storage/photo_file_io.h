// Whole-file reads and writes of photo storage. A write goes to a temporary name in the target's
// folder and is renamed into place only when complete, so a file under its final name is never
// partial, not even after a crash. A read can hash the file as it goes. Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/buffer_pool.h"
#include "base/bytes.h"
#include "base/string.h"

namespace zq {

enum class FileDurability : uint8_t {
    // The data reaches the disk before the rename: the name never shows a partial file.
    Contents,
    // The folder entry is synced too: the file survives a crash once the call returns.
    ContentsAndName,
};

// Creates the parent folders, writes, syncs and renames over any file of that name. On failure
// nothing is left under the name or the temporary name, and `error` (when given) says why.
bool writeFileAtomic(const std::filesystem::path& path, std::span<const uint8_t> bytes, FileDurability durability,
                     std::string* error = nullptr);

// A file written piece by piece under a temporary name in its folder while its final name is not
// yet known, handed to the disk as it goes, and renamed into place only when complete; destroyed
// before that, it leaves nothing behind. Used by one thread at a time.
class StagedFile {
public:
    // A temporary file in `folder` (created when missing); none when it cannot be made.
    static std::unique_ptr<StagedFile> create(const std::filesystem::path& folder, std::string_view nameHint,
                                              std::string* error = nullptr);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // False once a write has failed; every later call is refused too.
    bool append(std::span<const uint8_t> bytes);
    uint64_t size() const { return m_written; }
    // Syncs what is written so far, so that the commit waits only for what comes after; false
    // once a write or the sync failed (the commit then fails too).
    bool sync();
    // Syncs the contents and renames the file to `path`, which lies in the same folder. On failure
    // nothing is left under either name. Spent afterwards.
    bool commit(const std::filesystem::path& path, FileDurability durability, std::string* error = nullptr);

private:
    StagedFile(int fd, std::filesystem::path temp) : m_fd(fd), m_temp(std::move(temp)) {}
    void discard();

    int m_fd = -1;
    std::filesystem::path m_temp;
    uint64_t m_written = 0;
    uint64_t m_handedOver = 0; // bytes already given to the disk's writeback
    int m_error = 0;
};

// Files written one after another and made durable together: each goes to a temporary name
// beside its target as it is added (the disk starts writing it at once), and publish syncs them
// all, renames each into place and syncs their folders once. One sync of many files costs the
// disk far less than one per file. Owned by one thread; what is not published is removed.
class DurableFileGroup {
public:
    // `writers`: threads for addInBackground, started at its first call and kept until the group
    // goes; 0 writes every file on the caller's thread.
    explicit DurableFileGroup(size_t writers = 0);
    ~DurableFileGroup();
    DurableFileGroup(const DurableFileGroup&) = delete;
    DurableFileGroup& operator=(const DurableFileGroup&) = delete;

    // Creates the parent folders and writes the bytes to a temporary name; the index of the file
    // in the group, or none (nothing left behind, `error` says why).
    std::optional<size_t> add(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                              std::string* error = nullptr);
    // As add, on one of the group's writers while the caller goes on: copying into the page cache
    // runs at a fraction of the disk's pace on one thread on some machines, and several files
    // copy at once. The group holds `bytes` until the file is written. Returns once the file is
    // under way (its first piece written, or its write failed): a caller that looks for a stop
    // between files sees one that came while this one began. A file that cannot be written is
    // reported by publish as not durable.
    size_t addInBackground(const std::filesystem::path& path, Bytes bytes);
    size_t files() const { return m_files.size(); }
    uint64_t bytes() const { return m_bytes; }
    // Waits for the writes in the background, syncs, renames and syncs the folders; for each file
    // added, whether it is now durable under its name (a file that is not is removed). The group
    // is empty afterwards.
    std::vector<bool> publish();

private:
    struct Pending {
        std::filesystem::path path;
        std::filesystem::path temp;
        int fd = -1;
    };
    struct Writers;
    // Moves the background writes' descriptors into m_files once all are done.
    void collectBackground();

    std::vector<Pending> m_files;
    uint64_t m_bytes = 0;
    const size_t m_writerCount;
    std::unique_ptr<Writers> m_writers;
};

// Removes the temporary files a crash left in the photo storage (the root and the folders in it):
// hidden ".name.pid-n.part" files of a process that is no longer running. Returns how many went.
size_t removeStaleTemporaryFiles(const std::filesystem::path& root);

// Test seam: called after every piece written to a temporary file, with the bytes written so far
// (a test ends the process there to play a crash), on the writing thread, one call at a time.
// Null: none.
using FileWriteHook = void (*)(uint64_t written);
void setFileWriteHookForTest(FileWriteHook hook);

// Files above this are not read whole: nothing downstream decodes more than 2 GiB.
inline constexpr uint64_t MAX_WHOLE_FILE_BYTES = 0x7FFFFFFF;

// A whole file; none when it cannot be opened or read, is not a regular file, or is larger than
// the limit (at most MAX_WHOLE_FILE_BYTES). A FIFO or device never blocks the caller.
std::optional<Bytes> readFileBytes(const String& path, uint64_t limit = MAX_WHOLE_FILE_BYTES);

// A regular file read piece by piece at any offset, for sending one larger than is worth holding.
// Its size is taken at opening; a file that shrinks meanwhile gives short reads. One thread at a
// time.
class FileReader {
public:
    // None when the file cannot be opened or is not a regular file (a FIFO never blocks).
    static std::unique_ptr<FileReader> open(const String& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    uint64_t size() const { return m_size; }
    // Fills `into` from `offset` on; how many bytes arrived (fewer only at the end), none on a
    // read error.
    std::optional<size_t> read(uint64_t offset, std::span<uint8_t> into);

private:
    FileReader(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    int m_fd = -1;
    uint64_t m_size = 0;
};

struct HashedFile {
    Bytes bytes;
    String sha256; // lower-case hex of exactly these bytes
};

// readFileBytes with the SHA-256 of what was read, computed piece by piece while reading (one pass
// over the file instead of a second one over the whole buffer). With a pool, the file is read into
// one of its buffers, and the bytes go back to it when their last copy goes.
std::optional<HashedFile> readFileHashed(const String& path, uint64_t limit = MAX_WHOLE_FILE_BYTES,
                                         BufferPool* pool = nullptr);

} // namespace zq
