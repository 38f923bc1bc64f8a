// Codes the library stores and the window reads back: a photo's origin (photos.origin) and the
// kind words of its renditions (renditions.kind). Constants only; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zq {

// Where a photo came from, stored as its number.
enum class PhotoOrigin : uint8_t {
    Unknown = 0,    // recorded before origins were kept, or not told by the server
    Capture = 1,    // taken by a connected camera
    CameraCard = 2, // imported from a connected camera's card
    CardReader = 3, // imported from a card in a card reader
    Folder = 4,     // imported from a folder
};

inline constexpr uint8_t storedOrigin(PhotoOrigin origin)
{
    return static_cast<uint8_t>(origin);
}

// renditions.kind. The SQL texts that name a kind (app/queries.sql, the migrations) spell the
// same words.
inline constexpr std::string_view RENDITION_ORIGINAL = "original";
inline constexpr std::string_view RENDITION_PREVIEW = "original-preview"; // a camera's own preview file
inline constexpr std::string_view RENDITION_THUMBNAIL = "original-thumbnail";
inline constexpr std::string_view RENDITION_DISPLAY = "original-display";

// The text of a JPEG comment segment (FF FE) placed right after the start marker of an import
// object's thumbnail (import_objects.thumbnail) made from a picture that did not decode whole:
// the Import page flags the file before it is imported, and the table has no column for it.
inline constexpr std::string_view DAMAGED_THUMBNAIL_COMMENT = "zq:damaged-picture";

} // namespace zq
