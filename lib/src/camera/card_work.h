// Reading a connected camera's card: the work one camera engine has queued or half done (listing
// walk, imports, thumbnails) and the import-store row a card object becomes. Owned by that
// engine and used only on its device thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/string.h"
#include "camera/camera_driver.h"
#include "db/db_photos.h"
#include "import/import_store.h"

namespace zq {

// A camera answers with its own counts: past these the rest of the card is left out, so a
// confused or hostile camera cannot make the walk endless or the lists unbounded.
constexpr size_t MAX_CARD_STORAGES = 64;
constexpr size_t MAX_CARD_OBJECTS = 500'000;
constexpr size_t MAX_CARD_THUMBNAIL_QUEUE = 500'000;
// Longest piece asked of the camera in one read.
constexpr uint32_t CARD_READ_PIECE = 1'048'576;
// Rows gathered before a batch is written during the walk.
constexpr size_t CARD_LISTING_BATCH = 32;
constexpr int64_t CARD_SLICE_NS = 50'000'000;

// What became of an attempt to start reading a listed object.
enum class CardObjectStart : uint8_t { Started, Missing, Changed };

struct CardFolderJob {
    uint32_t storage = 0;
    uint32_t parent = 0; // 0: the storage's root
    String name;         // empty for a root
};

struct CardObjectJob {
    uint32_t handle = 0;
    String folder;
};

struct CardImportJob {
    uint32_t handle = 0;
    uint32_t companion = 0; // 0: none
    uint64_t requestId = 0;
    String session;
};

struct CardImportInProgress {
    ImportObjectRow row; // as it was when its import began
    bool isOriginal = true;
    std::unique_ptr<DownloadBuffer> bytes;
    std::unique_ptr<Sha256> hash;
    PhotoRow photo; // the photo the object becomes a file of; recorded once an original is read whole
};

struct CardWork {
    std::vector<uint64_t> listingRequests;
    bool storagesListed = false;
    std::deque<CardFolderJob> folderQueue;
    std::deque<CardObjectJob> objectQueue;
    std::vector<ImportObjectRow> rows;
    size_t flushedRows = 0;
    // Handles met during the listing: a folder listed twice (a cycle) or an object under two
    // parents is walked once.
    std::set<uint32_t> seenHandles;
    bool truncated = false;

    std::deque<CardImportJob> importJobs;
    std::map<uint64_t, bool> requestFailed;
    std::optional<CardImportInProgress> inProgress;

    std::deque<uint32_t> thumbnailQueue;
    std::vector<uint64_t> thumbnailRequests;

    bool listing() const { return !listingRequests.empty(); }
    bool workRemains() const
    {
        return listing() || !importJobs.empty() || inProgress.has_value() || !thumbnailQueue.empty() ||
               !thumbnailRequests.empty();
    }
    void clearListing();
};

ImportObjectRow cardObjectRow(const String& source, const String& cameraUuid, const CardObjectInfo& info,
                              const String& folder);
String cardKeyOf(uint32_t handle);
// The handle a key names: its leading decimal digits; 0 when there are none or they overflow.
uint32_t cardHandleOfKey(std::string_view key);
// Whether a handle still names the object a listing recorded under it: handles are not stable
// across sessions on many cameras.
bool cardObjectMatches(const ImportObjectRow& row, const CardObjectInfo& info);

} // namespace zq
