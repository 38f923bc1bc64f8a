// The import worker: its task queue and stop set (under the worker mutex), the scan of a card or
// folder, the import run and the import page's thumbnails. Tasks run one at a time on the worker
// thread with its own database connection; the request functions only queue and mark. The files'
// buffers are shared by the worker and its read-ahead helpers under the pool's own mutex. A run's
// groups are written by their own threads and made durable on a thread of their own; only the
// worker touches the database.
#include "import/import_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/date.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/log_text.h"
#include "base/platform.h"
#include "base/thread_owner.h"
#include "base/uuid.h"
#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_hooks.h"
#include "db/db_photos.h"
#include "db/library_codes.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "imaging/codec.h"
#include "imaging/exif.h"
#include "imaging/identity_file.h"
#include "imaging/image_size.h"
#include "imaging/make_preview.h"
#include "imaging/orientation.h"
#include "storage/photo_file_io.h"
#include "storage/renditions.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

constexpr size_t kListingBatch = 64;
constexpr uint64_t kThumbnailFirstRead = 512 * 1024;
constexpr int kThumbnailQuality = 85;
// Larger files (videos) are read in their turn: two of them at once would hold too much memory.
constexpr int64_t kReadAheadMaxBytes = 256 << 20;

struct ImportWorker {
    std::mutex mutex; // everything below
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::thread worker;
    bool started = false;
    bool stopping = false;
    std::set<String> stopSet;
    // The running worker, so that a second one running beside it is reported. Taken at its first
    // task and handed back, under the mutex, as it ends.
    ThreadOwner workerOwner;
};

ImportWorker& workerState()
{
    static ImportWorker& w = *new ImportWorker; // never destroyed: close may run from a static destructor
    return w;
}

// A run's files are written in order and made durable in groups, a group while the next is
// written; a group's photos are recorded (rows, PhotoAdded, object states), in order, only once
// its files are durable, so that a crash leaves no photo without its original. A group closes
// after this much writing or this many bytes, so that photos still arrive steadily while a large
// card imports.
constexpr auto kGroupWriting = std::chrono::milliseconds(250);
constexpr uint64_t kGroupBytes = 64ull << 20;
constexpr size_t kGroupFiles = 256; // each held open until the group's sync

// Files read ahead of the writer hold at most this much.
constexpr int64_t kAheadBytes = 128 << 20;

// Threads reading and hashing ahead of the writes, and threads writing a group's files: one
// thread copying into the page cache or hashing runs well below the disk's pace on some machines
// (a virtual machine faulting in fresh pages, cores shared with busy programs).
size_t readAheadHelpers()
{
    return std::clamp<size_t>(coresOfProcess() / 2, 2, 4);
}

size_t importWriterThreads()
{
    return std::clamp<size_t>(coresOfProcess() / 2, 1, 4);
}

// What the files of a run hold at most while it goes on, give or take the files that pass a bound
// (one over the read ahead's, one over each group's): the read ahead, the group being written and
// the one being made durable. Every buffer held beyond it would be a fresh one, faulted in page by
// page: a photographer's first import would pay for it with every file.
constexpr uint64_t kBuffersInUse = uint64_t(kAheadBytes) + 2 * kGroupBytes + (64ull << 20);

// Buffers unused for this long are freed; the worker looks as often while it waits.
constexpr auto kBuffersIdle = std::chrono::seconds(10);

// The files' buffers, reused from file to file and from run to run: a fresh buffer per file is
// faulted in page by page, slower than the disk on some machines. Kept up to what a run holds at
// most; the worker frees them once unused for kBuffersIdle, and at stop.
BufferPool& importBuffers()
{
    static BufferPool& pool = *new BufferPool(kBuffersInUse, std::chrono::microseconds(kBuffersIdle).count());
    return pool;
}

void importLoop()
{
    ImportWorker& w = workerState();
    bool ranTask = false;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(w.mutex);
            while (!w.wake.wait_for(lock, kBuffersIdle, [&] { return w.stopping || !w.tasks.empty(); })) {
                lock.unlock();
                importBuffers().releaseIdle(steadyNanos() / 1000);
                lock.lock();
            }
            if (w.stopping) {
                w.workerOwner.release();
                break;
            }
            w.workerOwner.check("import worker");
            task = std::move(w.tasks.front());
            w.tasks.pop_front();
        }
        ranTask = true;
        task();
    }
    if (ranTask) {
        dbReleaseConnection();
        imagingThreadRelease();
    }
}

void importPost(std::function<void()> task)
{
    ImportWorker& w = workerState();
    std::lock_guard lock(w.mutex);
    if (w.stopping)
        return;
    w.tasks.push_back(std::move(task));
    if (!w.started) {
        w.started = true;
        w.worker = std::thread(importLoop);
    }
    w.wake.notify_one();
}

void unmarkStopped(const String& source)
{
    ImportWorker& w = workerState();
    std::lock_guard lock(w.mutex);
    w.stopSet.erase(source);
}

void markStopped(const String& source)
{
    ImportWorker& w = workerState();
    std::lock_guard lock(w.mutex);
    w.stopSet.insert(source);
}

int64_t fileTimeMicros(fs::file_time_type time)
{
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::microseconds>(system.time_since_epoch()).count();
}

// A key names a file below its source only when it is relative and never climbs out of it.
std::optional<fs::path> pathOfKey(const String& source, const String& key)
{
    const fs::path relative = pathFromUtf8(key.view());
    if (key.empty() || relative.is_absolute())
        return std::nullopt;
    for (const fs::path& part : relative) {
        if (part == "..")
            return std::nullopt;
    }
    return pathFromUtf8(source.view()) / relative;
}

fs::path canonicalRoot()
{
    std::error_code ec;
    const String root = storageRoot();
    const fs::path absolute = root.empty() ? fs::current_path(ec) : fs::absolute(pathFromUtf8(root.view()), ec);
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute : canonical;
}

// True when the path cannot be a source.
bool refusedSource(const fs::path& given, const fs::path& root)
{
    // "link/" would name the link's target: judge the entry itself.
    const fs::path path = given.has_filename() || !given.has_relative_path() ? given : given.parent_path();
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status) || fs::is_symlink(status) || !fs::is_directory(status))
        return true;
    return isPathInside(root, path);
}

std::optional<int64_t> parseOffsetMicros(std::string_view offset)
{
    // "+HH:MM" or "-HH:MM"
    if (offset.size() < 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':')
        return std::nullopt;
    for (size_t i : {1u, 2u, 4u, 5u}) {
        if (offset[i] < '0' || offset[i] > '9')
            return std::nullopt;
    }
    const int hours = (offset[1] - '0') * 10 + (offset[2] - '0');
    const int minutes = (offset[4] - '0') * 10 + (offset[5] - '0');
    if (hours > 14 || minutes > 59)
        return std::nullopt;
    const int64_t micros = (int64_t(hours) * 3600 + minutes * 60) * 1'000'000;
    return offset[0] == '-' ? -micros : micros;
}

std::atomic<ImportScanHook> g_scanHook{nullptr};

} // namespace

void setImportScanHookForTest(ImportScanHook hook)
{
    g_scanHook.store(hook);
}

bool importStopped(const String& source)
{
    ImportWorker& w = workerState();
    std::lock_guard lock(w.mutex);
    return w.stopping || w.stopSet.count(source) != 0;
}

void importStop()
{
    ImportWorker& w = workerState();
    std::thread worker;
    {
        std::lock_guard lock(w.mutex);
        w.stopping = true;
        w.tasks.clear();
        worker = std::move(w.worker);
    }
    w.wake.notify_all();
    if (worker.joinable())
        worker.join();
    importBuffers().releaseIdle(std::numeric_limits<int64_t>::max());
    std::lock_guard lock(w.mutex);
    w.started = false;
    w.stopping = false;
    w.stopSet.clear();
}

String trimBlanks(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return String(text.substr(begin, end - begin));
}

std::pair<String, String> normalizeMaker(const String& make, const String& model)
{
    const std::string_view m = make.view();
    std::string first(m.substr(0, m.find(' ')));
    for (char& c : first)
        c = asciiLowerByte(c);
    if (first == "nikon") {
        const std::string_view mv = model.view();
        if (mv.size() >= 7 && asciiStartsWithNoCase(mv, "NIKON "))
            return {String("Nikon Corporation"), String(mv.substr(6))};
        return {String("Nikon Corporation"), model};
    }
    if (first == "canon")
        return {String("Canon.Inc"), model};
    if (first == "sony")
        return {String("Sony Corporation"), model};
    return {make, model};
}

std::optional<int64_t> exifCaptureTime(std::string_view date, std::string_view subSecond)
{
    if (date.size() < 19)
        return std::nullopt;
    std::string text;
    text.append(date.substr(0, 4)).append(date.substr(5, 2)).append(date.substr(8, 2));
    text.push_back('T');
    text.append(date.substr(11, 2)).append(date.substr(14, 2)).append(date.substr(17, 2));
    if (!subSecond.empty() && subSecond.find_first_not_of("0123456789") == std::string_view::npos) {
        text.push_back('.');
        text.append(subSecond);
    }
    return parseIsoDateTime(text);
}

int64_t wallClockToUtc(int64_t wallMicros, std::string_view offset)
{
    if (const std::optional<int64_t> shift = parseOffsetMicros(offset))
        return wallMicros - *shift;
    return localWallClockToUtc(wallMicros);
}

bool isPathInside(const fs::path& folder, const fs::path& path)
{
    if (folder.empty())
        return false;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        return false;
    auto p = canonical.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f) {
        if (f->empty())
            continue; // a trailing separator
        if (p == canonical.end() || *p != *f)
            return false;
        ++p;
    }
    return true;
}

String relativePathUtf8(const fs::path& path, const fs::path& base)
{
    std::string text = pathToUtf8(path.lexically_relative(base)).str();
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    return String(std::move(text));
}

std::optional<Bytes> readFilePrefix(const fs::path& path, uint64_t count)
{
    if (count == 0)
        return readFileBytes(pathToUtf8(path));
    FILE* file = fopenUtf8(pathToUtf8(path), "rb");
    if (!file)
        return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    bytes.resize(got);
    return Bytes(std::move(bytes));
}

String importResolveCamera(ImportCameraCache& cache, const std::optional<ExifIdentity>& identity)
{
    String make = identity ? trimBlanks(identity->make.view()) : String();
    String model = identity ? trimBlanks(identity->model.view()) : String();
    const String serial = identity ? trimBlanks(identity->serial.view()) : String();
    if (make.empty() && model.empty()) {
        make = "Unknown";
        model = "Unknown camera";
    }
    std::string cacheKey = make.str();
    cacheKey.push_back('\x1f');
    cacheKey.append(model.view());
    cacheKey.push_back('\x1f');
    cacheKey.append(serial.view());
    if (const auto it = cache.find(String(cacheKey)); it != cache.end())
        return it->second;
    String uuid;
    const DbRead<String> known = dbCameraFind(make.view(), model.view(), serial.view());
    if (!known.ok()) {
        // Recording the camera anew could make a second row of a known body. Not cached, so the
        // next file asks again.
        logFormat(ZQ_LOG_WARNING, "import: could not look up the camera \"{}\" \"{}\"", logText(make), logText(model));
        return String();
    }
    if (known.found()) {
        uuid = *known;
    } else {
        const auto [normalMake, normalModel] = normalizeMaker(make, model);
        uuid = dbCameraUpsert(CameraModelRow{String(), normalMake, normalModel}, serial).value_or(String());
    }
    cache.emplace(String(std::move(cacheKey)), uuid);
    return uuid;
}

void importScanSource(const String& source, bool card)
{
    const String kind = card ? "card" : "folder";
    std::map<String, ImportObjectRow> previous;
    for (ImportObjectRow& row : dbImportObjects(source)) {
        if (row.modifiedAt != 0)
            previous.emplace(row.key, std::move(row));
    }
    if (!dbImportSourceScanning(source, kind, String(), source, nowMicros()))
        return;

    const fs::path root = canonicalRoot();
    const fs::path sourcePath = pathFromUtf8(source.view());
    if (refusedSource(sourcePath, root)) {
        dbImportSourceSetState(source, "unsupported");
        return;
    }
    fs::path walkRoot = sourcePath;
    if (card) {
        std::error_code ec;
        const fs::path dcim = sourcePath / "DCIM";
        if (fs::is_directory(fs::symlink_status(dcim, ec)))
            walkRoot = dcim;
    } else {
        dbImportSourceSetKept(source, 1);
    }

    std::vector<ImportObjectRow> rows;
    size_t stored = 0;
    bool storeFailed = false;
    bool stopped = false;
    ImportCameraCache cameras;
    std::error_code ec;
    fs::recursive_directory_iterator it(walkRoot, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (importStopped(source)) {
            stopped = true;
            break;
        }
        const fs::directory_entry& entry = *it;
        const fs::path& path = entry.path();
        const String name = pathToUtf8(path.filename());
        std::error_code entryError;
        const bool isFolder = entry.is_directory(entryError) && !entry.is_symlink(entryError);
        if (name.view().starts_with(".")) {
            if (isFolder)
                it.disable_recursion_pending();
            continue;
        }
        if (isFolder) {
            if (isPathInside(root, path))
                it.disable_recursion_pending();
            continue;
        }
        if (!entry.is_regular_file(entryError))
            continue;
        const FileFormat format = fileFormatOfName(name);
        if (format == FileFormat::Other && !isVideoName(name))
            continue;

        ImportObjectRow row;
        row.source = source;
        row.key = relativePathUtf8(path, sourcePath);
        const String folder = relativePathUtf8(path.parent_path(), sourcePath);
        row.folder = folder.view() == "." ? String() : folder;
        row.filename = name;
        row.format = static_cast<uint8_t>(format);
        std::error_code sizeError;
        const uintmax_t size = entry.file_size(sizeError);
        row.byteSize = sizeError ? -1 : static_cast<int64_t>(size);
        std::error_code timeError;
        const fs::file_time_type written = entry.last_write_time(timeError);
        row.modifiedAt = timeError ? 0 : fileTimeMicros(written);
        row.state = "listed";

        const auto known = previous.find(row.key);
        if (known != previous.end() && known->second.byteSize == row.byteSize &&
            known->second.modifiedAt == row.modifiedAt) {
            row.cameraUuid = known->second.cameraUuid;
            row.capturedAt = known->second.capturedAt;
            row.width = known->second.width;
            row.height = known->second.height;
        } else if (format != FileFormat::Other) {
            std::optional<Bytes> bytes = readFilePrefix(path, kIdentityFirstRead);
            std::optional<ExifIdentity> identity;
            if (bytes) {
                identity = readExifIdentity(bytes->span());
                if (!identity->found)
                    identity.reset();
            }
            if (!identity || identityWantsMore(*identity)) {
                if (std::optional<Bytes> more = readFilePrefix(path, kIdentitySecondRead)) {
                    bytes = std::move(more);
                    ExifIdentity second = readExifIdentity(bytes->span());
                    identity = second.found ? std::optional<ExifIdentity>(second) : std::nullopt;
                }
            }
            row.cameraUuid = importResolveCamera(cameras, identity);
            if (identity && !identity->captureTime.empty()) {
                if (const std::optional<int64_t> wall =
                        exifCaptureTime(identity->captureTime.view(), identity->captureTimeFraction.view()))
                    row.capturedAt = wallClockToUtc(*wall, identity->captureTimeOffset.view());
            }
            if (bytes) {
                // As a photographer reads it: a portrait is taller than wide.
                const ImageSize imageSize = shownSize(probeImageSize(bytes->span()), bytes->span());
                if (imageSize.found) {
                    row.width = imageSize.width;
                    row.height = imageSize.height;
                }
            }
        }
        if (row.capturedAt == 0)
            row.capturedAt = row.modifiedAt;
        rows.push_back(std::move(row));
        if (rows.size() - stored >= kListingBatch) {
            if (!dbImportReplaceListing(std::span(rows).subspan(stored)))
                storeFailed = true;
            stored = rows.size();
        }
        if (ImportScanHook hook = g_scanHook.load(std::memory_order_relaxed))
            hook(rows.size());
    }

    bool reconciled = importReconcileListing(rows);
    // A companion whose photo lacks its file (a run cut off between a raw and its JPEG) is
    // offered again, so that an import adds it to that photo.
    for (ImportObjectRow& row : rows) {
        if (!reconciled || row.pairKey.empty() || row.state.view() != "imported")
            continue;
        const std::optional<bool> has = dbPhotoHasFileNamed(row.photoUuid, row.filename);
        if (!has) {
            logFormat(ZQ_LOG_WARNING, "import: could not read the files of photo {} - listing not stored",
                      row.photoUuid);
            reconciled = false;
        } else if (!*has) {
            row.state = "new";
            row.photoUuid = String();
        }
    }
    if (!storeFailed && reconciled && dbImportReplaceListing(rows)) {
        if (!dbImportSourceSetState(source, stopped ? "stopped" : "done"))
            dbImportSourceSetState(source, "failed");
    } else {
        dbImportSourceSetState(source, "failed");
    }
    logFormat(ZQ_LOG_INFO, "import: {} holds {} files", source, rows.size());
}

namespace {

// Reads and hashes the files that come next in a run on helper threads while the current ones are
// written, so that the source, the CPU and the disk work at the same time. Owned and called by
// the worker thread; the fields below the mutex are shared with the helpers, which touch nothing
// but the files they read.
class ReadAhead {
public:
    // `order`: the files in the order they are taken; `source`: the run's, for its stop.
    ReadAhead(std::vector<const ImportObjectRow*> order, String source)
        : m_order(std::move(order)), m_source(std::move(source)), m_slots(m_order.size())
    {
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (std::thread& helper : m_helpers)
            helper.join(); // after the reads in progress, if any
    }

    // The object's file (the one read ahead when it is this one, else read now); files before it
    // that were never taken are dropped, and the helpers move on to the files after it.
    std::optional<HashedFile> take(const ImportObjectRow& object, const std::optional<fs::path>& path)
    {
        size_t index = m_order.size();
        for (size_t i = m_next; i < m_order.size(); ++i) {
            if (m_order[i] == &object) {
                index = i;
                break;
            }
        }
        std::optional<HashedFile> read;
        bool ready = false;
        {
            std::unique_lock lock(m_mutex);
            if (index < m_order.size()) {
                for (size_t i = m_next; i < index; ++i)
                    drop(i);
                m_next = index + 1;
                Slot& slot = m_slots[index];
                m_wake.wait(lock, [&] { return slot.state != State::Reading; });
                if (slot.state == State::Done) {
                    read = std::move(slot.result);
                    ready = true;
                }
                drop(index);
            }
            if (m_helpers.empty() && m_next < m_order.size())
                startHelpers();
        }
        m_wake.notify_all();
        if (!ready)
            read = path ? readFileHashed(pathToUtf8(*path), MAX_WHOLE_FILE_BYTES, &importBuffers()) : std::nullopt;
        return read;
    }

private:
    enum class State : uint8_t { Waiting, Reading, Done, Dropped };
    struct Slot {
        State state = State::Waiting;
        std::optional<HashedFile> result;
        int64_t held = 0; // bytes counted against the window while reading or read
    };

    // Hashing runs at about the disk's pace on one core, and a core may be shared with other
    // programs: enough readers that hashing is never what the writes wait for. The window in
    // bytes bounds what they hold.
    const size_t m_helperCount = readAheadHelpers();
    const size_t m_aheadFiles = 2 * m_helperCount;

    void drop(size_t index)
    {
        Slot& slot = m_slots[index];
        m_held -= slot.held;
        slot.held = 0;
        slot.result.reset();
        if (slot.state != State::Reading)
            slot.state = State::Dropped;
    }

    void startHelpers()
    {
        for (size_t i = 0; i < m_helperCount; ++i) {
            try {
                m_helpers.emplace_back([this] { helperLoop(); });
            } catch (const std::system_error&) {
                break; // without helpers every file is read in its turn
            }
        }
    }

    // The next file a helper may read now, within the window; none to wait.
    std::optional<size_t> nextToRead() const
    {
        for (size_t i = m_next; i < m_order.size() && i < m_next + m_aheadFiles; ++i) {
            if (m_slots[i].state != State::Waiting)
                continue;
            const int64_t size = m_order[i]->byteSize;
            if (size < 0 || size > kReadAheadMaxBytes)
                continue; // read by the worker in its turn
            // One file is always allowed, so that a large one does not stop the read ahead.
            if (m_held != 0 && m_held + size > kAheadBytes)
                return std::nullopt;
            return i;
        }
        return std::nullopt;
    }

    void helperLoop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            std::optional<size_t> index;
            m_wake.wait(lock, [&] { return m_quit || (index = nextToRead()).has_value(); });
            if (m_quit)
                return;
            Slot& slot = m_slots[*index];
            slot.state = State::Reading;
            slot.held = m_order[*index]->byteSize;
            m_held += slot.held;
            const std::optional<fs::path> path = pathOfKey(m_order[*index]->source, m_order[*index]->key);
            lock.unlock();
            std::optional<HashedFile> read;
            if (path && !importStopped(m_source))
                read = readFileHashed(pathToUtf8(*path), MAX_WHOLE_FILE_BYTES, &importBuffers());
            lock.lock();
            if (*index < m_next) {
                // Passed over while it was read.
                m_held -= slot.held;
                slot.held = 0;
                slot.state = State::Dropped;
            } else {
                slot.result = std::move(read);
                slot.state = slot.result ? State::Done : State::Dropped;
            }
            m_wake.notify_all();
        }
    }

    const std::vector<const ImportObjectRow*> m_order;
    const String m_source;
    std::vector<std::thread> m_helpers;
    size_t m_next = 0;  // the first file not yet taken; written by the worker under the mutex
    std::mutex m_mutex; // guards everything below, and m_next for the helpers
    std::condition_variable m_wake;
    std::vector<Slot> m_slots;
    int64_t m_held = 0;
    bool m_quit = false;
};

// One plan entry in the open group: its files read (and, unless left in place, written to their
// temporary names), its photo not yet recorded.
struct GroupEntry {
    const ImportObjectRow* main = nullptr; // none: the companion joins a photo recorded before
    const ImportObjectRow* companion = nullptr;
    String photo;
    StoredPhotoFile mainFile;                     // its seqnum is the one the photo is recorded with
    std::optional<StoredPhotoFile> companionFile; // none: the companion could not be read or written
    std::optional<size_t> mainIndex;              // in the DurableFileGroup; none when left in place
    std::optional<size_t> companionIndex;
    String mainPath;
    String companionPath;
};

class ImportGroup {
public:
    ImportGroup(String source, String sessionUuid, PhotoOrigin origin)
        : m_source(std::move(source)),
          m_session(std::move(sessionUuid)),
          m_origin(origin),
          m_root(storageRoot()),
          m_files(std::make_unique<DurableFileGroup>(importWriterThreads()))
    {
    }
    ImportGroup(const ImportGroup&) = delete;
    ImportGroup& operator=(const ImportGroup&) = delete;
    ~ImportGroup() { finish(); }

    // Reads the entry's files and starts writing them to their temporary names; false when the
    // main file could not be read (the object is marked failed).
    bool add(const ImportObjectRow& main, const ImportObjectRow* companion, const String& photo, bool leaveInPlace,
             ReadAhead& ahead)
    {
        if (m_entries.empty())
            m_began = std::chrono::steady_clock::now();
        GroupEntry entry;
        entry.main = &main;
        entry.companion = companion;
        entry.photo = photo;
        std::optional<StoredPhotoFile> file = readFile(main, true, photo, leaveInPlace, ahead);
        // The number that names the files is taken now: the row that will hold it comes later.
        const std::optional<int64_t> seqnum =
            file ? dbCameraSeqnumNext(main.cameraUuid, main.capturedAt != 0 ? main.capturedAt : nowMicros())
                 : std::nullopt;
        if (seqnum)
            file->seqnum = *seqnum;
        if (!file || !seqnum || !place(*file, entry.mainIndex, entry.mainPath)) {
            dbImportObjectSetState(m_source, main.key, "failed", String());
            return false;
        }
        entry.mainFile = std::move(*file);
        if (companion) {
            entry.companionFile = readFile(*companion, false, photo, leaveInPlace, ahead);
            if (entry.companionFile) {
                entry.companionFile->seqnum = *seqnum;
                if (!place(*entry.companionFile, entry.companionIndex, entry.companionPath))
                    entry.companionFile.reset();
            }
        }
        m_entries.push_back(std::move(entry));
        return true;
    }

    // A companion whose photo was recorded without it (a run cut off between the two): its file
    // joins that photo.
    void attach(const ImportObjectRow& companion, const PhotoRow& photo, bool leaveInPlace, ReadAhead& ahead)
    {
        if (m_entries.empty())
            m_began = std::chrono::steady_clock::now();
        GroupEntry entry;
        entry.companion = &companion;
        entry.photo = photo.uuid;
        entry.companionFile = readFile(companion, false, photo.uuid, leaveInPlace, ahead);
        if (entry.companionFile) {
            // Named for the photo's camera, as its original is.
            entry.companionFile->cameraUuid = photo.cameraUuid;
            entry.companionFile->seqnum = photo.seqnum;
            if (!place(*entry.companionFile, entry.companionIndex, entry.companionPath))
                entry.companionFile.reset();
        }
        if (!entry.companionFile) {
            dbImportObjectSetState(m_source, companion.key, "failed", String());
            return;
        }
        m_entries.push_back(std::move(entry));
    }

    // After each entry: closes the open group when it is full, else records the closed one if
    // its files are durable already, so that its photos arrive without waiting for the next.
    void next()
    {
        const bool full =
            !m_entries.empty() && (m_files->bytes() >= kGroupBytes || m_files->files() + 2 > kGroupFiles ||
                                   std::chrono::steady_clock::now() - m_began >= kGroupWriting);
        if (full)
            commit();
        else if (m_publishing && m_publishing->done.load(std::memory_order_acquire))
            finish();
    }

    // Closes the open group: its files are made durable on a thread of their own while the next
    // group is written (the disk never waits for the writes to start again), once the group
    // before it is recorded.
    void commit()
    {
        finish();
        if (m_entries.empty() && m_files->files() == 0)
            return;
        auto publishing = std::make_unique<Publishing>();
        publishing->entries = std::move(m_entries);
        m_entries.clear();
        publishing->files = std::exchange(m_files, std::make_unique<DurableFileGroup>(importWriterThreads()));
        Publishing* p = publishing.get();
        try {
            p->thread = std::thread([p] {
                p->durable = p->files->publish();
                p->done.store(true, std::memory_order_release);
            });
        } catch (const std::system_error&) {
            p->durable = p->files->publish(); // no thread: the next group waits for this one
            p->done.store(true, std::memory_order_relaxed);
        }
        m_publishing = std::move(publishing);
    }

    // Records the closed group, waiting until its files are durable.
    void finish()
    {
        if (!m_publishing)
            return;
        if (m_publishing->thread.joinable())
            m_publishing->thread.join();
        const std::unique_ptr<Publishing> closed = std::move(m_publishing);
        record(closed->entries, closed->durable);
    }

private:
    // A closed group whose files are being made durable.
    struct Publishing {
        std::vector<GroupEntry> entries;
        std::unique_ptr<DurableFileGroup> files;
        std::vector<bool> durable; // written by the thread, read after it is joined
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // Records the group's photos in order and asks for their renditions; only files now durable
    // are recorded.
    void record(std::vector<GroupEntry>& entries, const std::vector<bool>& durable)
    {
        const auto isDurable = [&](const std::optional<size_t>& index) { return !index || durable[*index]; };
        for (const GroupEntry& entry : entries) {
            if (entry.companionFile && !isDurable(entry.companionIndex))
                logFormat(ZQ_LOG_WARNING, "camera 0: could not write photo to \"{}\"", entry.companionPath);
        }
        for (GroupEntry& entry : entries) {
            if (!entry.main) {
                const bool stored =
                    isDurable(entry.companionIndex) && recordPhotoFile(*entry.companionFile, entry.companionPath, 0);
                if (!stored && isDurable(entry.companionIndex))
                    dropWritten(entry.companionIndex, entry.companionPath);
                dbImportObjectSetState(m_source, entry.companion->key, stored ? "imported" : "failed",
                                       stored ? entry.photo : String());
                if (stored)
                    fillUnknownSize(entry.photo, {&*entry.companionFile});
                continue;
            }
            const ImportObjectRow& main = *entry.main;
            if (!isDurable(entry.mainIndex)) {
                logFormat(ZQ_LOG_WARNING, "camera 0: could not write photo to \"{}\"", entry.mainPath);
                dbImportObjectSetState(m_source, main.key, "failed", String());
                continue;
            }
            const std::optional<PhotoRow> photo = importRecordPhoto(
                main, entry.photo, m_session, m_origin, entry.companion != nullptr, 0, entry.mainFile.seqnum);
            if (!photo || !recordPhotoFile(entry.mainFile, entry.mainPath, 0)) {
                dropWritten(entry.mainIndex, entry.mainPath);
                dropWritten(entry.companionIndex, entry.companionPath);
                dbImportDiscardPhoto(entry.photo);
                dbImportObjectSetState(m_source, main.key, "failed", String());
                continue;
            }
            dbImportObjectSetState(m_source, main.key, "imported", entry.photo);
            bool companionStored = false;
            if (entry.companion) {
                companionStored = entry.companionFile && isDurable(entry.companionIndex) &&
                                  recordPhotoFile(*entry.companionFile, entry.companionPath, 0);
                if (entry.companionFile && !companionStored && isDurable(entry.companionIndex))
                    dropWritten(entry.companionIndex, entry.companionPath);
                dbImportObjectSetState(m_source, entry.companion->key, companionStored ? "imported" : "failed",
                                       entry.photo);
            }
            if (photo->width == 0 || photo->height == 0)
                fillUnknownSize(entry.photo, {&entry.mainFile, companionStored ? &*entry.companionFile : nullptr});
            // A raw's thumbnail and display copy come from the raw, from its companion only when
            // the raw gives none.
            if (!queueRenditions(*photo, m_root, 0, entry.mainFile.bytes, &*entry.mainFile.facts) && companionStored)
                queueRenditions(*photo, m_root, 0, entry.companionFile->bytes, &*entry.companionFile->facts);
        }
    }

    // A raw whose size the listing could not read takes the size its whole file gives, else its
    // companion's: a pair shows one size whichever member holds it.
    static void fillUnknownSize(const String& photo, std::initializer_list<const StoredPhotoFile*> files)
    {
        for (const StoredPhotoFile* file : files) {
            if (file && file->facts && file->facts->shown.found && file->facts->shown.width != 0 &&
                file->facts->shown.height != 0) {
                dbPhotoSetSize(photo, file->facts->shown.width, file->facts->shown.height);
                return;
            }
        }
    }

    std::optional<StoredPhotoFile> readFile(const ImportObjectRow& object, bool primary, const String& photo,
                                            bool leaveInPlace, ReadAhead& ahead)
    {
        const std::optional<fs::path> path = pathOfKey(object.source, object.key);
        const String pathText = path ? pathToUtf8(*path) : object.key;
        std::optional<HashedFile> read = ahead.take(object, path);
        if (!read || read->bytes.empty()) {
            logFormat(ZQ_LOG_WARNING, "import: \"{}\" could not be read", pathText);
            return std::nullopt;
        }
        StoredPhotoFile file;
        file.photoUuid = photo;
        file.cameraUuid = object.cameraUuid;
        file.cameraFilename = object.filename;
        file.bytes = std::move(read->bytes);
        file.isOriginal = primary;
        file.format = object.format;
        file.width = object.width;
        file.height = object.height;
        file.contentHash = read->sha256;
        file.facts = readPhotoFacts(file.bytes.span());
        if (leaveInPlace)
            file.existingPath = pathText;
        return file;
    }

    // Starts writing the file to its temporary name (nothing for a file left in place).
    bool place(const StoredPhotoFile& file, std::optional<size_t>& index, String& path)
    {
        if (!file.existingPath.empty()) {
            path = file.existingPath;
            return true;
        }
        const fs::path target = storedFilePath(file, m_root);
        path = pathToUtf8(target);
        // A write that fails shows at the commit, as a file that is not durable.
        index = m_files->addInBackground(target, file.bytes);
        return true;
    }

    // A durable file that will not be recorded: nothing may point at it, so it goes.
    static void dropWritten(const std::optional<size_t>& index, const String& path)
    {
        if (!index)
            return;
        std::error_code ec;
        fs::remove(pathFromUtf8(path.view()), ec);
    }

    const String m_source;
    const String m_session;
    const PhotoOrigin m_origin;
    const String m_root;
    std::unique_ptr<DurableFileGroup> m_files; // the open group's
    std::vector<GroupEntry> m_entries;
    std::unique_ptr<Publishing> m_publishing;
    std::chrono::steady_clock::time_point m_began;
};

} // namespace

void importRunSource(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                     const String& sessionUuid, bool leaveInPlace)
{
    const std::optional<String> state = dbImportSourceState(source);
    if (!state || (state->view() != "done" && state->view() != "stopped"))
        return;
    // The kind decides whether files are left in place: a failed read must not take a card
    // for a folder.
    const DbRead<String> kind = dbImportSourceKind(source);
    if (!kind.ok()) {
        logFormat(ZQ_LOG_WARNING, "import: could not read the kind of {} - nothing imported", source);
        return;
    }
    const bool card = kind.found() && kind->view() == "card";
    const bool inPlace = leaveInPlace && !card;
    const PhotoOrigin origin = card ? PhotoOrigin::CardReader : PhotoOrigin::Folder;
    const std::vector<ImportObjectRow> objects = dbImportObjects(source);

    std::set<String> wanted;
    const std::set<String> asked(keys.begin(), keys.end());
    for (const ImportObjectRow& object : objects) {
        if (keys.empty() || asked.count(object.key))
            wanted.insert(object.pairKey.empty() ? object.key : object.pairKey);
    }
    struct PlanEntry {
        const ImportObjectRow* main = nullptr; // none: `companion` joins `photo`
        const ImportObjectRow* companion = nullptr;
        PhotoRow photo;
    };
    std::map<String, const ImportObjectRow*> byKey;
    for (const ImportObjectRow& object : objects)
        byKey.emplace(object.key, &object);
    const auto retried = [&](std::string_view s) {
        return s == "new" || s == "failed" || (s == "deleted" && restoreDeleted);
    };
    std::vector<PlanEntry> plan;
    for (const ImportObjectRow& object : objects) {
        if (retried(object.state.view()) && wanted.count(object.key)) {
            PlanEntry entry{&object, nullptr, {}};
            for (const ImportObjectRow& other : objects) {
                if (other.pairKey == object.key)
                    entry.companion = &other;
            }
            plan.push_back(entry);
            continue;
        }
        // A companion left behind by its imported raw (a run cut off between the two, or a
        // failed store of the companion alone) joins the raw's photo.
        const auto raw = object.pairKey.empty() ? byKey.end() : byKey.find(object.pairKey);
        if (raw == byKey.end() || !wanted.count(raw->first) || raw->second->state.view() != "imported" ||
            raw->second->photoUuid.empty() || !(object.state.view() == "new" || object.state.view() == "failed"))
            continue;
        const std::optional<PhotoRow> photo = dbPhotoGet(raw->second->photoUuid);
        if (!photo || photo->deletedAt != 0 || photo->filesDeletedAt != 0)
            continue;
        const std::optional<bool> has = dbPhotoHasFileNamed(photo->uuid, object.filename);
        if (!has)
            continue;
        if (*has) // recorded, but the run ended before its state was
            dbImportObjectSetState(source, object.key, "imported", photo->uuid);
        else
            plan.push_back(PlanEntry{nullptr, &object, *photo});
    }

    // Files in the order they are taken; the ones after each are read while it is stored.
    std::vector<const ImportObjectRow*> order;
    for (const PlanEntry& entry : plan) {
        if (entry.main)
            order.push_back(entry.main);
        if (entry.companion)
            order.push_back(entry.companion);
    }
    ReadAhead ahead(std::move(order), source);

    ImportGroup group(source, sessionUuid, origin);
    for (const PlanEntry& entry : plan) {
        if (importStopped(source))
            break;
        if (!entry.main) {
            group.attach(*entry.companion, entry.photo, inPlace, ahead);
            group.next();
            continue;
        }
        const String photo = uuidV7();
        // The photo's uuid is on the object before its row exists, so a crash leaves it findable.
        if (!dbImportObjectSetState(source, entry.main->key, "importing", photo))
            continue;
        group.add(*entry.main, entry.companion, photo, inPlace, ahead);
        group.next();
    }
    group.commit();
    group.finish();
}

namespace {

// The thumbnail with the damaged-picture comment after its start marker.
Bytes markedDamaged(std::span<const uint8_t> jpeg)
{
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return Bytes(jpeg);
    const size_t length = DAMAGED_THUMBNAIL_COMMENT.size() + 2;
    std::vector<uint8_t> out;
    out.reserve(jpeg.size() + length + 2);
    out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xFE, uint8_t(length >> 8), uint8_t(length & 0xFF)});
    out.insert(out.end(), DAMAGED_THUMBNAIL_COMMENT.begin(), DAMAGED_THUMBNAIL_COMMENT.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return Bytes(std::move(out));
}

} // namespace

void importFileThumbnails(const String& source, const std::vector<String>& keys)
{
    for (const String& key : keys) {
        if (importStopped(source))
            return;
        // Only files of the listing: a key from a request must not reach any other file.
        if (!dbImportObjectGet(source, key))
            continue;
        const std::optional<fs::path> path = pathOfKey(source, key);
        if (!path)
            continue;
        PreviewImage preview;
        if (const std::optional<Bytes> head = readFilePrefix(*path, kThumbnailFirstRead))
            preview = makePreview(head->span(), PreviewPolicy::Thumbnail, kThumbnailQuality);
        // Only a decode of the whole file tells a damaged picture: a cut head is no damage.
        bool damaged = false;
        if (!preview.present) {
            if (const std::optional<Bytes> whole = readFilePrefix(*path, 0)) {
                preview = makePreview(whole->span(), PreviewPolicy::Thumbnail, kThumbnailQuality);
                damaged = preview.present && preview.damaged;
                // A file without an embedded thumbnail (a phone's or an editor's JPEG) shows its
                // picture, shrunk as it decodes: this worker never holds it at full size.
                if (!preview.present) {
                    if (std::optional<MadeJpeg> made =
                            makeRenditionJpeg(whole->span(), PreviewPolicy::Thumbnail, kThumbnailQuality)) {
                        preview.jpeg = std::move(made->jpeg);
                        preview.present = true;
                        damaged = made->damaged;
                    }
                }
            }
        }
        if (preview.present)
            dbImportObjectSetThumbnail(source, key,
                                       damaged ? markedDamaged(preview.jpeg.span()).span() : preview.jpeg.span());
    }
}

namespace {

// The photo uuid tail in a storage file name "QN_<seqnum>-<tail>[-<suffix>].<ext>"; empty for
// any other name.
std::string_view storedNameTail(std::string_view name)
{
    if (!name.starts_with("QN_"))
        return {};
    size_t at = 3;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9')
        ++at;
    if (at == 3 || at >= name.size() || name[at] != '-')
        return {};
    const size_t end = name.find_first_of("-.", at + 1);
    return end == std::string_view::npos ? std::string_view() : name.substr(at + 1, end - at - 1);
}

// Files a cut-off group wrote under the names of photos it never recorded: whole, but nothing
// points at them. Removed from the camera folders those photos would have used.
void removeUnrecordedFiles(const std::map<String, std::set<std::string>>& tailsByCamera)
{
    const String root = storageRoot();
    for (const auto& [camera, tails] : tailsByCamera) {
        std::error_code ec;
        for (fs::directory_iterator it(cameraFolderPath(camera, root), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string_view tail = storedNameTail(name);
            if (tail.empty() || !tails.count(std::string(tail)))
                continue;
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

} // namespace

void importRecoverInterrupted()
{
    std::map<String, std::set<std::string>> unrecorded; // camera uuid -> photo uuid tails
    for (const ImportObjectRow& object : dbImportObjectsImporting()) {
        if (!object.photoUuid.empty()) {
            const std::optional<bool> hasOriginal = dbPhotoHasOriginal(object.photoUuid);
            if (!hasOriginal) {
                logFormat(ZQ_LOG_WARNING, "import: could not read whether {} has its original - left as it is",
                          object.photoUuid);
                continue;
            }
            if (*hasOriginal) {
                dbImportObjectSetState(object.source, object.key, "imported", object.photoUuid);
                continue;
            }
        }
        if (!object.photoUuid.empty() && !dbImportDiscardPhoto(object.photoUuid))
            continue;
        if (!object.photoUuid.empty() && !object.cameraUuid.empty())
            unrecorded[object.cameraUuid].insert(sanitizeNamePart(uuidTail(object.photoUuid.view())).str());
        dbImportObjectSetState(object.source, object.key, "failed", String());
    }
    removeUnrecordedFiles(unrecorded);
}

bool cameraScanFiles(const String& source, bool card)
{
    unmarkStopped(source);
    importPost([source, card] { importScanSource(source, card); });
    return true;
}

bool cameraImportFiles(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                       const String& session, bool leaveInPlace)
{
    unmarkStopped(source);
    importPost([=] { importRunSource(source, keys, restoreDeleted, session, leaveInPlace); });
    return true;
}

bool cameraImportFilesThen(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                           const String& session, bool leaveInPlace, std::function<void(bool ran)> done)
{
    unmarkStopped(source);
    importPost([=, done = std::move(done)] {
        // The run itself refuses a source that is not listed; the answer says so.
        const std::optional<String> state = dbImportSourceState(source);
        const bool ready = state && (state->view() == "done" || state->view() == "stopped");
        importRunSource(source, keys, restoreDeleted, session, leaveInPlace);
        done(ready);
    });
    return true;
}

bool cameraRequestFileThumbnails(const String& source, const std::vector<String>& keys)
{
    importPost([=] { importFileThumbnails(source, keys); });
    return true;
}

void cameraStopFileSource(const String& source)
{
    markStopped(source);
}

void cameraForgetFileSource(const String& source)
{
    markStopped(source);
    importPost([source] { dbImportSourceDelete(source); });
}

} // namespace zq
