// Tags on photos and capture sessions, one per case-folded key within a target, with the check
// every tag text passes. A tag is live while created_at > deleted_at; removing and adding move the
// two stamps and never delete the row. Queries run on the calling thread's own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/string.h"
#include "request_generated.h"

namespace zq {

struct TagRow {
    TagTarget target = TagTarget::Photo; // stored as its number in tags.target
    String targetUuid;
    String tag;
    int64_t createdAt = 0;
    int64_t deletedAt = 0;
};

// Surrounding ASCII white space stripped; refuses text that is not UTF-8, holds a control
// character, is empty or is longer than 64 code points.
std::optional<String> dbTagNormalize(std::string_view text);

// A user's add: a removed tag comes back with a creation stamp after its removal. The text is
// checked with dbTagNormalize first (false when refused); a key new to the target takes the
// spelling already used for it elsewhere in the library.
bool dbTagAdd(TagTarget target, const String& targetUuid, const String& tag, int64_t at);
// An add from elsewhere: a removed tag comes back only when the add is newer than the removal.
bool dbTagAddIfNewer(TagTarget target, const String& targetUuid, const String& tag, int64_t at);
// The removal stamp always lands after the creation stamp.
bool dbTagRemove(TagTarget target, const String& targetUuid, const String& tag, int64_t at);
// A tag from the server: its spelling is taken and each stamp only moves up; a new row counts as sent.
bool dbTagMerge(const TagRow& row);
// Copies the live tags of one target onto another, leaving tags the destination has untouched.
bool dbTagCopy(TagTarget fromTarget, const String& fromUuid, TagTarget toTarget, const String& toUuid, int64_t at);
// Live tags in the order of their keys.
std::vector<String> dbTagsOf(TagTarget target, const String& targetUuid);
std::optional<TagRow> dbTagGetRow(int64_t rowid);
std::vector<int64_t> dbTagUnsyncedRows();
bool dbTagSetSyncedAt(TagTarget target, const String& targetUuid, const String& tag, int64_t syncedAt);
// True when the row exists and still has to be sent.
bool dbTagIsUnsynced(int64_t rowid);
bool dbTagResetSynced();

} // namespace zq
