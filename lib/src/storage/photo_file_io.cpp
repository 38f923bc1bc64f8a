// Whole-file reads and atomic writes over POSIX calls (fsync and rename are what make the write
// safe against a crash; iostreams cannot sync). Stateless; any thread.
#include "storage/photo_file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/hash.h"
#include "base/platform.h"

namespace zq {

namespace {

std::string errnoText(int code)
{
    return std::strerror(code);
}

// Unique within the process; the pid keeps two processes on one folder apart.
std::filesystem::path temporaryName(const std::filesystem::path& folder, std::string_view hint)
{
    static std::atomic<uint64_t> counter{0};
    const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    // Hidden, and never taken for a photo file.
    return folder / fmt::format(".{}.{}-{}.part", hint, static_cast<long>(::getpid()), n);
}

// The pid of a temporary name made above; none for any other name.
std::optional<long> temporaryOwner(const std::string& name)
{
    if (name.size() < 8 || name[0] != '.' || name.compare(name.size() - 5, 5, ".part") != 0)
        return std::nullopt;
    const std::string stem = name.substr(0, name.size() - 5);
    const size_t dash = stem.rfind('-');
    const size_t dot = stem.rfind('.', dash == std::string::npos ? std::string::npos : dash);
    if (dash == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 >= dash || dash + 1 >= stem.size())
        return std::nullopt;
    const auto digits = [](std::string_view t) {
        return !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view pid = std::string_view(stem).substr(dot + 1, dash - dot - 1);
    if (!digits(pid) || !digits(std::string_view(stem).substr(dash + 1)))
        return std::nullopt;
    return std::stol(std::string(pid));
}

bool processRunning(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

std::atomic<FileWriteHook> g_writeHook{nullptr};

constexpr size_t WRITE_PIECE = 1 << 20;
// Written bytes are handed to the disk every this many, so that the fsync at the end waits only
// for the tail instead of the whole file, and the disk works while the rest is copied.
constexpr size_t WRITEBACK_STEP = 8 << 20;
constexpr size_t READ_PIECE = 4 << 20;
constexpr size_t kSyncThreads = 8;

void startWriteback(int fd, uint64_t from, uint64_t count)
{
    // Only a hint: errors surface in the fsync that follows.
    (void)::sync_file_range(fd, static_cast<off64_t>(from), static_cast<off64_t>(count), SYNC_FILE_RANGE_WRITE);
}

// Writes everything, handing what was written to the disk every WRITEBACK_STEP bytes;
// `handedOver` carries that mark from one call to the next on the same file.
bool writeAll(int fd, std::span<const uint8_t> bytes, uint64_t& written, uint64_t& handedOver)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, std::min(bytes.size() - done, WRITE_PIECE));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
        written += static_cast<uint64_t>(n);
        if (written - handedOver >= WRITEBACK_STEP) {
            startWriteback(fd, handedOver, written - handedOver);
            handedOver = written;
        }
        if (FileWriteHook hook = g_writeHook.load(std::memory_order_relaxed)) {
            // A group's files are written on several threads: the hook sees one call at a time.
            static std::mutex hookMutex;
            std::lock_guard lock(hookMutex);
            hook(written);
        }
    }
    return true;
}

// The whole regular file at `path`, hashed into `hash` piece by piece when one is given, read into
// a buffer of `pool` when one is given.
std::optional<Bytes> readWhole(const String& path, uint64_t limit, Sha256* hash, BufferPool* pool)
{
    // Non-blocking so that opening a FIFO without a writer returns at once; it is refused below.
    const int fd = ::open(pathFromUtf8(path.view()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > std::min(limit, MAX_WHOLE_FILE_BYTES)) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    if (pool) {
        out = pool->take(static_cast<size_t>(st.st_size));
        // Only growth past what the buffer held before is zeroed; every byte is read over anyway.
        out.resize(static_cast<size_t>(st.st_size));
    } else {
        out.resize(static_cast<size_t>(st.st_size));
    }
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, std::min(out.size() - done, READ_PIECE));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // shrunk meanwhile or failed: the short read is refused below
        if (hash)
            hash->update(std::span<const uint8_t>(out.data() + done, static_cast<size_t>(n)));
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != out.size()) {
        if (pool)
            pool->give(std::move(out));
        return std::nullopt;
    }
    return pool ? pool->share(std::move(out)) : Bytes(std::move(out));
}

// Writes the bytes to a new file at `temp` and hands them to the disk; its descriptor, or -errno
// (nothing left behind).
// `underWay`, when given, is called once the first piece is written, or once the write has failed.
int writeTemporary(const std::filesystem::path& temp, std::span<const uint8_t> bytes,
                   const std::function<void()>& underWay = {})
{
    bool told = false;
    const auto tell = [&] {
        if (underWay && !told) {
            told = true;
            underWay();
        }
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno != 0 ? errno : EIO;
        tell();
        return -code;
    }
    uint64_t written = 0, handedOver = 0;
    const size_t first = std::min(bytes.size(), WRITE_PIECE);
    const bool started = writeAll(fd, bytes.first(first), written, handedOver);
    if (started)
        tell();
    if (!started || !writeAll(fd, bytes.subspan(first), written, handedOver)) {
        const int code = errno != 0 ? errno : EIO;
        ::close(fd);
        ::unlink(temp.c_str());
        tell();
        return -code;
    }
    startWriteback(fd, 0, 0); // the tail too: the sync at publish then mostly waits for nothing
    return fd;
}

bool syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

void setFileWriteHookForTest(FileWriteHook hook)
{
    g_writeHook.store(hook);
}

std::unique_ptr<StagedFile> StagedFile::create(const std::filesystem::path& folder, std::string_view nameHint,
                                               std::string* error)
{
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec); // a failure shows in the open below
    std::filesystem::path temp = temporaryName(folder, nameHint);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = errnoText(errno);
        return nullptr;
    }
    return std::unique_ptr<StagedFile>(new StagedFile(fd, std::move(temp)));
}

StagedFile::~StagedFile()
{
    discard();
}

void StagedFile::discard()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    ::unlink(m_temp.c_str());
    m_fd = -1;
}

bool StagedFile::append(std::span<const uint8_t> bytes)
{
    if (m_fd < 0 || m_error != 0)
        return false;
    if (!writeAll(m_fd, bytes, m_written, m_handedOver)) {
        m_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool StagedFile::sync()
{
    if (m_fd < 0 || m_error != 0)
        return false;
    if (::fsync(m_fd) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

bool StagedFile::commit(const std::filesystem::path& path, FileDurability durability, std::string* error)
{
    auto fail = [&](int code) {
        discard();
        if (error)
            *error = errnoText(code);
        return false;
    };
    if (m_fd < 0)
        return fail(EBADF);
    if (m_error != 0)
        return fail(m_error);
    if (path.filename().empty() || path.parent_path() != m_temp.parent_path())
        return fail(EXDEV);
    if (::fsync(m_fd) != 0)
        return fail(errno);
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 || ::rename(m_temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(m_temp.c_str());
        if (error)
            *error = errnoText(code);
        return false;
    }
    if (durability == FileDurability::ContentsAndName && !syncFolder(path.parent_path())) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    return true;
}

// The group's writer threads and the files they are given; the owner's thread adds and collects.
struct DurableFileGroup::Writers {
    struct Job {
        size_t index = 0;
        std::filesystem::path temp;
        Bytes bytes;
    };

    std::mutex mutex;             // everything below but `threads`
    std::condition_variable wake; // the writers wait for a job or the end
    std::condition_variable done; // the owner waits for a job under way, or for every job written
    std::deque<Job> jobs;
    std::vector<std::pair<size_t, int>> written; // index in the group, descriptor or -errno
    size_t outstanding = 0;                      // queued or being written
    std::vector<char> underWay;                  // by index in the group: first piece written
    bool quit = false;
    std::vector<std::thread> threads; // the owner's

    // Runs until told to quit with nothing left to write.
    void loop()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return quit || !jobs.empty(); });
            if (jobs.empty())
                return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            const int fd = writeTemporary(job.temp, job.bytes.span(), [&] {
                std::lock_guard started(mutex);
                if (underWay.size() <= job.index)
                    underWay.resize(job.index + 1, 0);
                underWay[job.index] = 1;
                done.notify_all();
            });
            job.bytes = Bytes();
            lock.lock();
            written.emplace_back(job.index, fd);
            if (--outstanding == 0)
                done.notify_all();
        }
    }
};

DurableFileGroup::DurableFileGroup(size_t writers) : m_writerCount(writers) {}

DurableFileGroup::~DurableFileGroup()
{
    if (m_writers) {
        {
            std::lock_guard lock(m_writers->mutex);
            m_writers->quit = true;
        }
        m_writers->wake.notify_all();
        for (std::thread& thread : m_writers->threads)
            thread.join(); // after what is queued: each temporary file is then known and removed
        collectBackground();
    }
    for (const Pending& file : m_files) {
        if (file.fd >= 0)
            ::close(file.fd);
        ::unlink(file.temp.c_str());
    }
}

std::optional<size_t> DurableFileGroup::add(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                            std::string* error)
{
    if (path.filename().empty()) {
        if (error)
            *error = "no file name";
        return std::nullopt;
    }
    std::error_code ec;
    if (!path.parent_path().empty())
        std::filesystem::create_directories(path.parent_path(), ec); // a failure shows in the open below
    Pending file{path, temporaryName(path.parent_path(), path.filename().native()), -1};
    file.fd = writeTemporary(file.temp, bytes);
    if (file.fd < 0) {
        if (error)
            *error = errnoText(-file.fd);
        return std::nullopt;
    }
    m_files.push_back(std::move(file));
    m_bytes += bytes.size();
    return m_files.size() - 1;
}

size_t DurableFileGroup::addInBackground(const std::filesystem::path& path, Bytes bytes)
{
    std::error_code ec;
    if (!path.parent_path().empty())
        std::filesystem::create_directories(path.parent_path(), ec); // a failure shows in the open
    const size_t index = m_files.size();
    const uint64_t size = bytes.size();
    m_files.push_back(Pending{path, temporaryName(path.parent_path(), path.filename().native()), -1});
    m_bytes += size;
    if (path.filename().empty())
        return index; // never durable
    if (!m_writers && m_writerCount > 0) {
        m_writers = std::make_unique<Writers>();
        for (size_t i = 0; i < m_writerCount; ++i) {
            try {
                m_writers->threads.emplace_back([writers = m_writers.get()] { writers->loop(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    if (!m_writers || m_writers->threads.empty()) {
        // No thread to hand it to: written here.
        const int fd = writeTemporary(m_files[index].temp, bytes.span());
        m_files[index].fd = fd >= 0 ? fd : -1;
        return index;
    }
    {
        std::lock_guard lock(m_writers->mutex);
        m_writers->jobs.push_back(Writers::Job{index, m_files[index].temp, std::move(bytes)});
        ++m_writers->outstanding;
    }
    m_writers->wake.notify_one();
    std::unique_lock lock(m_writers->mutex);
    m_writers->done.wait(lock, [&] { return index < m_writers->underWay.size() && m_writers->underWay[index]; });
    return index;
}

void DurableFileGroup::collectBackground()
{
    if (!m_writers)
        return;
    std::vector<std::pair<size_t, int>> written;
    {
        std::unique_lock lock(m_writers->mutex);
        m_writers->done.wait(lock, [&] { return m_writers->outstanding == 0; });
        written.swap(m_writers->written);
        m_writers->underWay.clear(); // the indexes start again with the next files
    }
    for (const auto& [index, fd] : written)
        m_files[index].fd = fd >= 0 ? fd : -1;
}

std::vector<bool> DurableFileGroup::publish()
{
    collectBackground();
    // Syncs from several threads at once: the file system then commits its journal for many files
    // together, where one thread's syncs each wait for a commit of their own (80 small files: 30 ms
    // against 330 ms here).
    std::vector<char> synced(m_files.size(), 0);
    const auto syncEvery = [&](size_t from, size_t step) {
        for (size_t i = from; i < m_files.size(); i += step)
            synced[i] = m_files[i].fd >= 0 && ::fsync(m_files[i].fd) == 0;
    };
    const size_t lanes = std::max<size_t>(1, std::min(kSyncThreads, m_files.size()));
    std::vector<std::thread> threads;
    for (size_t lane = 1; lane < lanes; ++lane) {
        try {
            threads.emplace_back(syncEvery, lane, lanes);
        } catch (const std::system_error&) {
            syncEvery(lane, lanes); // no thread: this one syncs that share too
        }
    }
    syncEvery(0, lanes);
    for (std::thread& thread : threads)
        thread.join();

    std::vector<bool> durable(m_files.size(), false);
    std::vector<std::filesystem::path> folders;
    for (size_t i = 0; i < m_files.size(); ++i) {
        Pending& file = m_files[i];
        const bool closed = file.fd >= 0 && ::close(file.fd) == 0;
        file.fd = -1;
        if (!synced[i] || !closed || ::rename(file.temp.c_str(), file.path.c_str()) != 0) {
            ::unlink(file.temp.c_str());
            continue;
        }
        durable[i] = true;
        if (std::find(folders.begin(), folders.end(), file.path.parent_path()) == folders.end())
            folders.push_back(file.path.parent_path());
    }
    for (const std::filesystem::path& folder : folders) {
        if (syncFolder(folder))
            continue;
        // The names may not survive a crash: none of them counts as stored.
        for (size_t i = 0; i < m_files.size(); ++i) {
            if (durable[i] && m_files[i].path.parent_path() == folder) {
                ::unlink(m_files[i].path.c_str());
                durable[i] = false;
            }
        }
    }
    m_files.clear();
    m_bytes = 0;
    return durable;
}

bool writeFileAtomic(const std::filesystem::path& path, std::span<const uint8_t> bytes, FileDurability durability,
                     std::string* error)
{
    if (path.filename().empty()) {
        if (error)
            *error = "no file name";
        return false;
    }
    std::unique_ptr<StagedFile> staged = StagedFile::create(path.parent_path(), path.filename().native(), error);
    if (!staged)
        return false;
    staged->append(bytes); // a failed write is reported by the commit, which removes the file
    return staged->commit(path, durability, error);
}

std::unique_ptr<FileReader> FileReader::open(const String& path)
{
    const int fd = ::open(pathFromUtf8(path.view()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileReader>(new FileReader(fd, static_cast<uint64_t>(st.st_size)));
}

FileReader::~FileReader()
{
    ::close(m_fd);
}

std::optional<size_t> FileReader::read(uint64_t offset, std::span<uint8_t> into)
{
    size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(m_fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

std::optional<Bytes> readFileBytes(const String& path, uint64_t limit)
{
    return readWhole(path, limit, nullptr, nullptr);
}

std::optional<HashedFile> readFileHashed(const String& path, uint64_t limit, BufferPool* pool)
{
    Sha256 hash;
    std::optional<Bytes> bytes = readWhole(path, limit, &hash, pool);
    if (!bytes)
        return std::nullopt;
    return HashedFile{std::move(*bytes), hash.hexDigest()};
}

size_t removeStaleTemporaryFiles(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    constexpr int kDepth = 2; // the root and the camera folders in it
    constexpr size_t kMaxEntries = 2'000'000;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    size_t removed = 0;
    size_t seen = 0;
    for (; !ec && it != fs::recursive_directory_iterator() && ++seen <= kMaxEntries; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        if (entry.is_symlink(typeError))
            continue;
        if (entry.is_directory(typeError)) {
            if (it.depth() + 1 >= kDepth)
                it.disable_recursion_pending();
            continue;
        }
        const std::optional<long> owner = temporaryOwner(entry.path().filename().string());
        if (!owner || *owner == static_cast<long>(::getpid()) || processRunning(*owner) ||
            !entry.is_regular_file(typeError))
            continue;
        std::error_code removeError;
        if (fs::remove(entry.path(), removeError))
            ++removed;
    }
    return removed;
}

} // namespace zq
